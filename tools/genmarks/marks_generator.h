// Writes a realistic marks data packet (marks.sml) from a seed and a row count. The
// output depends on nothing but those two numbers: a private PRNG, integer coordinates
// and locale-free number formatting give the same bytes on every machine, so that a
// benchmark figure always refers to the same file.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane::genmarks {

// About 40 MB with the default seed.
inline constexpr int64_t kDefaultRows = 31400;
inline constexpr uint64_t kDefaultSeed = 1;

struct MarksSettings {
  int64_t rows = kDefaultRows;
  uint64_t seed = kDefaultSeed;
};

// The small, fast generator behind everything random in the file (xoshiro256**
// seeded through splitmix64). Public so that tests can pin its sequence.
class Random {
 public:
  explicit Random(uint64_t seed);
  uint64_t Next();
  // Uniform in [0, bound); bound > 0.
  uint64_t Below(uint64_t bound);
  // Uniform in [low, high].
  int64_t Between(int64_t low, int64_t high);
  // True with the probability percent / 100.
  bool Percent(int percent) { return Below(100) < static_cast<uint64_t>(percent); }

 private:
  uint64_t state_[4];
};

// Produces the file piece by piece so that big files never sit in memory whole.
class MarksGenerator {
 public:
  explicit MarksGenerator(const MarksSettings& settings);

  // Appends the next part of the file to out: the header first, then rows until out
  // has grown by at least min_bytes, and the closing tags after the last row.
  // Returns false (appending nothing) once the whole file has been produced.
  bool Next(std::string& out, size_t min_bytes);

  int64_t RowsWritten() const { return rows_written_; }
  int64_t RowCount() const { return settings_.rows; }

 private:
  void AppendHeader(std::string& out);
  void AppendRow(std::string& out);

  MarksSettings settings_;
  Random random_;
  bool header_written_ = false;
  bool finished_ = false;
  int64_t rows_written_ = 0;
  // Scratch buffers reused for every row.
  std::string text_;
  std::string points_;
};

// The whole file in one string.
std::string GenerateMarks(const MarksSettings& settings);

// The row count that makes a file of about target_bytes with this seed (measured on a
// sample of the seed's own rows).
int64_t RowsForSize(int64_t target_bytes, uint64_t seed = kDefaultSeed);

}  // namespace tolvane::genmarks

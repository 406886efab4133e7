/*
 * Checks that the generated marks text depends only on its row count and seed, and that a separate
 * XML parser accepts it. Text comes whole from GenerateMarks or in pieces from MarksGenerator, and
 * is compared with another run, with a pinned size and hash, or with a wanted size. For the rest
 * it is written to a temporary folder and judged by a Python script through its exit code. Those
 * tests need python3 to be found by env and the script's path in TOLVANE_CHECK_MARKS_PY.
 */
#include "genmarks/marks_generator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "child_process.h"

namespace tolvane::genmarks {
namespace {

using tolvane::testing::ChildResult;
using tolvane::testing::RunChild;
using tolvane::testing::TempFolder;
using tolvane::testing::WriteWholeFile;

uint64_t Fnv1a(const std::string& data) {
  uint64_t hash = 0xCBF29CE484222325ULL;
  // The bytes must be unsigned: a signed char from 0x80 up would be sign-extended and change the
  // upper bits of the hash. The product wraps modulo 2^64, as FNV-1a expects.
  for (unsigned char c : data) hash = (hash ^ c) * 0x100000001B3ULL;
  return hash;
}

// Runs the independent checker (Python's XML parser) on the text.
ChildResult CheckWithPython(const std::string& text, int64_t rows, bool variety) {
  TempFolder folder;
  WriteWholeFile(folder.File("marks.sml"), text);
  std::vector<std::string> argv = {"/usr/bin/env", "python3", TOLVANE_CHECK_MARKS_PY,
                                   folder.File("marks.sml"), std::to_string(rows)};
  if (variety) argv.push_back("--variety");
  return RunChild(argv, folder.Path());
}

TEST(MarksGeneratorTest, SameSeedAndRowsGiveTheSameBytes) {
  EXPECT_EQ(GenerateMarks({300, 7}), GenerateMarks({300, 7}));
  EXPECT_NE(GenerateMarks({300, 7}), GenerateMarks({300, 8}));
}

// The bytes are pinned: a change of the PRNG, of the number formatting or anything that
// depends on the machine or its locale shows here before it moves benchmark figures.
TEST(MarksGeneratorTest, OutputIsPinned) {
  const std::string text = GenerateMarks({500, 1});
  // An intended change of the output has to update the size and the hash together.
  EXPECT_EQ(text.size(), size_t{672848});
  EXPECT_EQ(Fnv1a(text), 0xA5E3AE9C98E0B1F4ULL);
}

TEST(MarksGeneratorTest, PiecesJoinToTheWholeFile) {
  const MarksSettings settings{400, 3};
  const std::string whole = GenerateMarks(settings);
  // One byte is the smallest request; 1 MiB is more than the whole file, about 540 KB for 400
  // rows.
  for (size_t piece : {size_t{1}, size_t{4096}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    MarksGenerator generator(settings);
    std::string joined;
    int calls = 0;
    while (generator.Next(joined, piece)) ++calls;
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(generator.RowsWritten(), 400);
    if (piece == 1) {
      // More calls than rows shows that small pieces are not bundled into larger ones.
      EXPECT_GT(calls, 400);
    }
  }
}

TEST(MarksGeneratorTest, RowsForSizeHitsTheSizeClosely) {
  for (int64_t target : {int64_t{1} << 20, int64_t{4} << 20}) {
    SCOPED_TRACE(target);
    // For 1 MiB, 1048576 bytes, the size must lie between 891289 and 1205862.
    const int64_t size = static_cast<int64_t>(GenerateMarks({RowsForSize(target), 1}).size());
    EXPECT_GT(size, target * 85 / 100);
    EXPECT_LT(size, target * 115 / 100);
  }
}

TEST(MarksGeneratorTest, PythonReadsAWellFormedRealisticPacket) {
  const ChildResult result = CheckWithPython(GenerateMarks({3000, 5}), 3000, true);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "ok\n");
}

TEST(MarksGeneratorTest, PythonReadsAPacketWithoutRows) {
  const ChildResult result = CheckWithPython(GenerateMarks({0, 1}), 0, false);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}

// The checker itself must be able to fail, or the test above proves nothing.
TEST(MarksGeneratorTest, PythonCheckerRejectsDamagedFiles) {
  const std::string good = GenerateMarks({50, 2});
  auto replace_first = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    // Reports a pattern that the generator no longer writes, and the check below keeps replace
    // from throwing on npos.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // Only the cut and the bad reference break the XML itself; the other three stay well-formed, so
  // the checker has to look at the values. AUTOINCVALUE is one more than the row count, 51 for 50
  // rows.
  struct Case {
    const char* desc;
    std::string text;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"bounding box off", replace_first(" LonL=\"", " LonL=\"1")},
      {"attribute missing", replace_first(" Color2=\"", " Colour2=\"")},
      {"bad reference", replace_first("&amp;", "&amp")},
      {"row count", replace_first("AUTOINCVALUE=\"51\"", "AUTOINCVALUE=\"50\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    const ChildResult result = CheckWithPython(c.text, 50, false);
    // Exactly 1, because env ends with 127 when python3 is not found, and that must not count as a
    // rejection.
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  }
}

}  // namespace
}  // namespace tolvane::genmarks

// What tolvane-compare knows about a reader: a name, what kind of reader it is, and a
// factory of one-shot runs. A run parses the in-memory file once (the timed part) and
// then, untimed, tells what it found, so that a reader that stops early or skips
// elements is caught instead of looking fast.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::compare {

// What a reader found in the file. A count a reader cannot tell stays empty and is not
// compared; any number it does give is, so that a reader reporting -1 fails instead of
// passing unchecked. Elements and attributes are those of elements only (no declaration).
struct Counts {
  std::optional<int64_t> elements;
  std::optional<int64_t> attributes;
  std::optional<int64_t> rows;  // ROW elements (the dataset readers know only these)
};

class ReaderRun {
 public:
  virtual ~ReaderRun() = default;
  // The timed part: everything the reader's own figure stands for. Throws on failure.
  virtual void Parse(std::string_view data) = 0;
  // Untimed, after Parse, while the result is still alive. A reader whose timed part
  // has no handler to count with may parse again here with one.
  virtual Counts Count(std::string_view data) = 0;
};

enum class ReaderKind {
  kReference,  // physical limits (memchr, memcpy); not checked, no result
  kPeer,       // other libraries
  kTolvane,    // ours
};

struct ReaderEntry {
  std::string name;
  ReaderKind kind;
  std::function<std::unique_ptr<ReaderRun>()> create;
};

using ReaderList = std::vector<ReaderEntry>;

// memchr and memcpy, the peers, and our readers (whichever of our libraries are built).
void AddReferenceReaders(ReaderList& list);
void AddPeerReaders(ReaderList& list);
void AddTolvaneReaders(ReaderList& list);

// Counts elements, attributes and ROW elements with expat, independently of every
// reader under test; throws when expat rejects the file.
Counts ReferenceCounts(std::string_view data);

// The entry of a reader whose run class has a default constructor.
template <typename Run>
ReaderEntry Entry(std::string name, ReaderKind kind) {
  return {std::move(name), kind, [] { return std::make_unique<Run>(); }};
}

}  // namespace tolvane::compare

// Every reader of tolvane-compare, peers and ours, on a generated marks file: each must
// find what expat finds, and none may pass a damaged file off as read.
#include <gtest/gtest.h>

#include "genmarks/marks_generator.h"
#include "harness.h"
#include "reader.h"

namespace tolvane::compare {
namespace {

constexpr int64_t kRows = 1500;

ReaderList CheckedReaders() {
  ReaderList all, checked;
  AddPeerReaders(all);
  AddTolvaneReaders(all);
  for (ReaderEntry& entry : all) {
    if (entry.kind != ReaderKind::kReference) checked.push_back(std::move(entry));
  }
  return checked;
}

TEST(CompareReadersTest, ReferenceCountsTheMarksPacket) {
  const std::string text = genmarks::GenerateMarks({kRows, 4});
  const Counts counts = ReferenceCounts(text);
  // 20 elements and 38 attributes of the packet around the rows, 15 attributes per row.
  EXPECT_EQ(counts.elements, kRows + 20);
  EXPECT_EQ(counts.attributes, 15 * kRows + 38);
  EXPECT_EQ(counts.rows, kRows);
  EXPECT_THROW(ReferenceCounts(text.substr(0, text.size() - 40)), std::runtime_error);
}

TEST(CompareReadersTest, EveryReaderFindsWhatExpatFinds) {
  const std::string text = genmarks::GenerateMarks({kRows, 4});
  const Counts expected = ReferenceCounts(text);
  for (const ReaderEntry& entry : CheckedReaders()) {
    SCOPED_TRACE(entry.name);
    const Result r = Measure(entry, text, expected, 1, {});
    EXPECT_FALSE(r.failed) << r.failure;
    EXPECT_TRUE(r.counts.elements >= 0 || r.counts.rows >= 0) << "the reader checks nothing";
  }
}

TEST(CompareReadersTest, NoReaderPassesADamagedFile) {
  const std::string text = genmarks::GenerateMarks({kRows, 4});
  const Counts expected = ReferenceCounts(text);
  // Still well-formed, but one row short of what the counts say: a reader that skipped
  // a row would look like this.
  std::string row_removed = text;
  const size_t row = row_removed.find("<ROW id=\"7\"");
  row_removed.erase(row, row_removed.find('\n', row) + 1 - row);
  struct Case {
    const char* desc;
    std::string text;
  } cases[] = {
      {"cut in the rows", text.substr(0, text.size() / 2)},
      {"cut before the last end tag", text.substr(0, text.rfind("</DATAPACKET>"))},
      {"one row fewer", row_removed},
  };
  for (const Case& c : cases) {
    for (const ReaderEntry& entry : CheckedReaders()) {
      SCOPED_TRACE(std::string(c.desc) + ": " + entry.name);
      EXPECT_TRUE(Measure(entry, c.text, expected, 1, {}).failed);
    }
  }
}

}  // namespace
}  // namespace tolvane::compare

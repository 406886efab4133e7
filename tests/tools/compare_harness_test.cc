// The measuring loop of tolvane-compare with readers made up here: a reader that throws
// or disagrees with the expected counts is FAILED and never timed; figures and the
// heap reading come out as the two output formats promise.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "harness.h"

namespace tolvane::compare {
namespace {

// Call counters kept outside the reader, because Measure works with a reader made by the entry's
// factory and the test never holds that object.
struct Calls {
  int parses = 0;
  int counts = 0;
};

// A reader that reports fixed counts and, when asked, throws or "allocates".
class FakeRun : public ReaderRun {
 public:
  FakeRun(Calls& calls, Counts counts, bool throws, int64_t* heap, int64_t allocates)
      : calls_(calls), counts_(counts), throws_(throws), heap_(heap), allocates_(allocates) {}
  void Parse(std::string_view) override {
    ++calls_.parses;
    // The call is counted before the throw, so a failing reader still shows its one attempt.
    if (throws_) throw std::runtime_error("broken at line 3");
    // Each parse adds to the simulated heap and nothing takes it away, so a reading taken after
    // further parses would be too large.
    if (heap_ != nullptr) *heap_ += allocates_;
  }
  Counts Count(std::string_view) override {
    ++calls_.counts;
    return counts_;
  }

 private:
  // A reference to the test's own counters, which must outlive the reader.
  Calls& calls_;
  Counts counts_;
  bool throws_;
  int64_t* heap_;
  int64_t allocates_;
};

// Builds an entry whose factory makes a FakeRun on demand. Counts are captured by value, but calls
// and heap refer to the caller's variables, which must live until Measure has returned.
ReaderEntry FakeEntry(Calls& calls, Counts counts, bool throws = false,
                      ReaderKind kind = ReaderKind::kPeer, int64_t* heap = nullptr,
                      int64_t allocates = 0) {
  return {"fake", kind, [&calls, counts, throws, heap, allocates] {
            return std::make_unique<FakeRun>(calls, counts, throws, heap, allocates);
          }};
}

// Elements, attributes and rows, in that order; the failure messages below name them the same way.
const Counts kExpected{20, 300, 5};

TEST(CompareHarnessTest, AgreeingReaderIsTimedRunsTimesAfterOneWarmUp) {
  Calls calls;
  // Five timed runs and one warm-up make six parses, while counting happens once. The empty probe
  // leaves held_bytes at -1, which is distinct from a measured zero.
  const Result r = Measure(FakeEntry(calls, kExpected), "data", kExpected, 5, {});
  EXPECT_FALSE(r.failed) << r.failure;
  EXPECT_EQ(calls.parses, 6);
  EXPECT_EQ(calls.counts, 1);
  EXPECT_GE(r.median_s, r.best_s);
  EXPECT_EQ(r.held_bytes, -1) << "no probe, no memory figure";
}

TEST(CompareHarnessTest, DisagreeingOrThrowingReaderIsFailedAndNotTimed) {
  // The expected failure is the exact message, so the wording and the order of the mismatches are
  // part of the check.
  struct Case {
    const char* desc;
    Counts counts;
    bool throws;
    ReaderKind kind;
    bool failed;
    const char* failure;
  } cases[] = {
      {"one element short",
       {19, 300, 5},
       false,
       ReaderKind::kPeer,
       true,
       "found 19 elements instead of 20"},
      {"attributes and rows off",
       {20, 299, 4},
       false,
       ReaderKind::kTolvane,
       true,
       "found 299 attributes instead of 300, 4 rows instead of 5"},
      {"throws", kExpected, true, ReaderKind::kPeer, true, "broken at line 3"},
      {"counts it cannot tell are not compared",
       {std::nullopt, std::nullopt, 5},
       false,
       ReaderKind::kTolvane,
       false,
       ""},
      {"a negative count is a count, and wrong",
       {-1, 300, -1},
       false,
       ReaderKind::kTolvane,
       true,
       "found -1 elements instead of 20, -1 rows instead of 5"},
      {"a reference is not checked", {1, 2, 3}, false, ReaderKind::kReference, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    Calls calls;
    const Result r = Measure(FakeEntry(calls, c.counts, c.throws, c.kind), "d", kExpected, 3, {});
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.failure, c.failure);
    if (c.failed) {
      // The single parse is the warm-up: an exception or a wrong count ends the measurement before
      // the timed runs, and the best time stays zero.
      EXPECT_EQ(calls.parses, 1) << "a failed reader is not timed";
      EXPECT_EQ(r.best_s, 0);
    }
  }
}

TEST(CompareHarnessTest, HeapIsReadAroundTheWarmUpParseOnly) {
  Calls calls;
  // A start other than zero shows that the result is a difference: 5096 after the warm-up minus
  // 1000 before gives 4096.
  int64_t heap = 1000;
  int switched_on = 0;
  bool counting = false;
  // The first function switches counting on or off and the second reads the heap. Adding the bool
  // counts only the switches to on.
  MemoryProbe probe{[&](bool on) {
                      counting = on;
                      switched_on += on;
                    },
                    [&] { return heap; }};
  // The warm-up and four timed parses raise the heap to 21480, so a reading at the end would give
  // 20480 instead of 4096.
  const Result r = Measure(FakeEntry(calls, kExpected, false, ReaderKind::kPeer, &heap, 4096), "d",
                           kExpected, 4, probe);
  EXPECT_FALSE(r.failed) << r.failure;
  EXPECT_EQ(r.held_bytes, 4096);
  EXPECT_EQ(switched_on, 1);
  EXPECT_FALSE(counting) << "the timed runs run with counting off";
}

// A reader whose every parse touches fresh pages: the timed runs must show them as faults.
class FreshPagesRun : public ReaderRun {
 public:
  static constexpr size_t kPages = 64;
  void Parse(std::string_view) override {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Private anonymous pages get memory only when first touched, so a new mapping in each parse
    // brings new faults.
    void* block = mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::runtime_error("no memory");
    // One write per page is enough to fault it in. Through volatile the compiler must keep the
    // writes, although nobody reads them.
    for (size_t i = 0; i < kPages; ++i) static_cast<volatile char*>(block)[i * page] = 1;
    // Unmapping gives the pages back; a block kept and reused would fault only in the warm-up.
    munmap(block, kPages * page);
  }
  // Matching counts are needed for the reader to pass the check and reach the timed runs.
  Counts Count(std::string_view) override { return kExpected; }
};

TEST(CompareHarnessTest, FaultsAreThoseOfTheTimedParse) {
  const Result fresh = Measure(Entry<FreshPagesRun>("fresh", ReaderKind::kPeer), "d", kExpected,
                               3, {});
  ASSERT_FALSE(fresh.failed) << fresh.failure;
  // Each of the 64 pages is touched once per parse, so a timed parse shows at least 64 faults;
  // other activity may add more.
  EXPECT_GE(fresh.faults, static_cast<int64_t>(FreshPagesRun::kPages));
  Calls calls;
  // A reader that maps nothing must stay below that number, which shows that the faults come from
  // the parse and not from the measuring loop.
  const Result quiet = Measure(FakeEntry(calls, kExpected), "d", kExpected, 3, {});
  EXPECT_GE(quiet.faults, 0);
  EXPECT_LT(quiet.faults, static_cast<int64_t>(FreshPagesRun::kPages));
}

TEST(CompareHarnessTest, MedianOfOddAndEvenCounts) {
  // The input need not be sorted. An even count gives the mean of the middle two, here 2 and 3,
  // and an empty list gives 0.
  EXPECT_EQ(MedianOf({3, 1, 2}), 2);
  EXPECT_EQ(MedianOf({4, 1, 3, 2}), 2.5);
  EXPECT_EQ(MedianOf({}), 0);
}

// Results for the printing tests, with times chosen for round figures. The order matters: the
// output keeps it, and a later test reaches pugixml by index 1.
std::vector<Result> SampleResults() {
  Result pugixml{"pugixml-dom", ReaderKind::kPeer, false, "", 0.5, 0.6, 3145728, {}};
  Result fast{"compact-sax", ReaderKind::kTolvane, false, "", 0.25, 0.3, 0, {}};
  Result broken{
      "tokenizer-dom", ReaderKind::kTolvane, true, "found 1 elements instead of 2", 0, 0, -1, {}};
  Result memcpy_ref{"memcpy", ReaderKind::kReference, false, "", 0.01, 0.01, 0, {}};
  return {memcpy_ref, pugixml, fast, broken};
}

// The size is 10 times 1048576 bytes, so a best time of 0.5 s gives 20 MB per second.
const FileInfo kFile{"marks.sml", 10485760, {20, 300, 5}, 7};

TEST(CompareHarnessTest, TsvHasTheHeaderAndOneLinePerReader) {
  std::ostringstream out;
  PrintTsv(out, kFile, SampleResults());
  // Speed and ratio use the best time: compact-sax takes 0.25 s against 0.5 s for pugixml, hence
  // 2.0000. The memory column shows a dash for the reference but 0 for a reader that held nothing,
  // and a failed reader has FAILED in place of each figure.
  EXPECT_EQ(out.str(),
            "reader\tbest_s\tmedian_s\tmb_per_s\tratio_pugixml\tpeak_bytes\n"
            "memcpy\t0.010000000\t0.010000000\t1000.000\t50.0000\t-\n"
            "pugixml-dom\t0.500000000\t0.600000000\t20.000\t1.0000\t3145728\n"
            "compact-sax\t0.250000000\t0.300000000\t40.000\t2.0000\t0\n"
            "tokenizer-dom\tFAILED\tFAILED\tFAILED\tFAILED\tFAILED\n");
}

TEST(CompareHarnessTest, TableMarksFailedReadersWithTheirReason) {
  std::ostringstream out;
  PrintTable(out, kFile, SampleResults());
  const std::string text = out.str();
  EXPECT_NE(text.find("20 elements, 300 attributes, 5 ROW elements"), std::string::npos);
  // The newlines around the searched text pin the whole row, while the headings stay free to
  // change.
  EXPECT_NE(text.find("\ntokenizer-dom  FAILED: found 1 elements instead of 2\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\npugixml-dom      0.500000   0.600000      20.0       1.00      3.0 MB\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\ncompact-sax      0.250000   0.300000      40.0       2.00      0.0 MB\n"),
            std::string::npos)
      << text;
}

TEST(CompareHarnessTest, FaultsColumnOnlyWhenAskedFor) {
  std::vector<Result> results = SampleResults();
  // Only this reader gets a fault count; the other readers that did not fail show a dash in that
  // column.
  results[1].faults = 12345;  // pugixml
  FileInfo file = kFile;
  file.faults = true;
  std::ostringstream tsv, table, plain;
  PrintTsv(tsv, file, results);
  PrintTable(table, file, results);
  // The same results with the flag unset: the file's flag decides on the column, not the presence
  // of a count.
  PrintTable(plain, kFile, results);
  EXPECT_EQ(tsv.str(),
            "reader\tbest_s\tmedian_s\tmb_per_s\tratio_pugixml\tpeak_bytes\tfaults\n"
            "memcpy\t0.010000000\t0.010000000\t1000.000\t50.0000\t-\t-\n"
            "pugixml-dom\t0.500000000\t0.600000000\t20.000\t1.0000\t3145728\t12345\n"
            "compact-sax\t0.250000000\t0.300000000\t40.000\t2.0000\t0\t-\n"
            "tokenizer-dom\tFAILED\tFAILED\tFAILED\tFAILED\tFAILED\tFAILED\n");
  EXPECT_NE(table.str().find("\npugixml-dom      0.500000   0.600000      20.0       1.00      "
                             "3.0 MB     12345\n"),
            std::string::npos)
      << table.str();
  EXPECT_EQ(plain.str().find("faults"), std::string::npos) << plain.str();
}

TEST(CompareHarnessTest, ScalingShowsMbPerSecondPerSizeAndTheirRatio) {
  // Makes a one-reader result whose best and median times are equal.
  auto at = [](double seconds) {
    return Result{"pugixml-dom", ReaderKind::kPeer, false, "", seconds, seconds, 0, {}};
  };
  // 1 MB in 0.01 s and 4 MB in 0.08 s: half the speed at four times the size.
  const std::vector<ScalingPoint> points = {{1048576, "1 MB", {at(0.01)}},
                                            {4194304, "4 MB", {at(0.08)}}};
  std::ostringstream table, tsv;
  // The last argument selects the tab-separated form. The table puts the sizes side by side and
  // ends with last speed over first, 50 / 100 = 0.50; the other form has one line per size and no
  // ratio.
  PrintScaling(table, points, 3, false);
  PrintScaling(tsv, points, 3, true);
  EXPECT_NE(table.str().find("pugixml-dom       100.0      50.0        0.50\n"), std::string::npos)
      << table.str();
  EXPECT_EQ(tsv.str(),
            "reader\tsize_bytes\tbest_s\tmb_per_s\n"
            "pugixml-dom\t1048576\t0.010000000\t100.000\n"
            "pugixml-dom\t4194304\t0.080000000\t50.000\n");
}

}  // namespace
}  // namespace tolvane::compare

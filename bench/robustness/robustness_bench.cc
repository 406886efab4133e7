// Time of every reader on the inputs of the resource-limit tests, at three sizes four times
// apart: deep nesting, many attributes in one tag, a long value, many siblings and long
// names, plus data packets with many rows and many fields for the dataset engine. A
// reader that is linear on an input shows about the same bytes per second at every size
// (the first size may still fit the caches); a quadratic one drops by four per step. Each run's result is checked after the timed loop.
// The run fails (exit 1) when a reader's time grows faster than linearly: from the middle
// to the largest size (past the caches) the time may grow at most by size^kLimitExponent,
// which a linear reader meets with room for noise and a quadratic one misses by far.
// Errors are checked too: a mismatch of long names gives a message that stays short.
//
//   tolvane-bench-robustness [benchmark flags]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dataset/engine/table.h"
#include "platform/memory_policy.h"
#include "dataset/engine/xml_packet_reader.h"
#include "reader_summary.h"

namespace {

using tolvane::robustness::Summary;

std::string Repeat(std::string_view piece, int64_t count) {
  std::string s;
  s.reserve(piece.size() * static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) s.append(piece);
  return s;
}

struct Input {
  const char* name;
  int64_t base;  // the smaller size; the larger is four times this
  std::function<std::string(int64_t)> make;
  std::function<int64_t(const Summary&)> measure;  // must equal n
};

const Input kInputs[] = {
    {"deep", 100'000,
     [](int64_t n) { return Repeat("<a>", n) + "x" + Repeat("</a>", n); },
     [](const Summary& s) { return s.max_depth; }},
    {"attributes", 25'000,
     [](int64_t n) {
       std::string doc = "<r";
       for (int64_t i = 0; i < n; ++i) doc += " a" + std::to_string(i) + "=\"v\"";
       return doc + "/>";
     },
     [](const Summary& s) { return s.max_attributes; }},
    {"long_value", 8 << 20,
     [](int64_t n) {
       const std::string v(static_cast<size_t>(n), 'v');
       return "<r a=\"" + v + "\">" + v + "</r>";
     },
     [](const Summary& s) { return s.longest_value; }},
    {"siblings", 500'000, [](int64_t n) { return "<r>" + Repeat("<a/>", n) + "</r>"; },
     [](const Summary& s) { return s.elements - 1; }},
    // From 4 MB on: below that a name's copies still sit in the caches and the heap's
    // reused blocks, so the step to the first size beyond them looked super-linear.
    {"long_names", 4 << 20,
     [](int64_t n) {
       const std::string e(static_cast<size_t>(n), 'e');
       return "<" + e + " " + std::string(static_cast<size_t>(n), 'n') + "=\"v\"></" + e + ">";
     },
     [](const Summary& s) { return s.longest_name; }},
};

// An end tag that does not match, on names of n bytes: every reader reports it, and the
// message holds the names cut short (not two copies of n bytes).
void RunMismatch(benchmark::State& state, const tolvane::robustness::Reader& reader) {
  const int64_t n = state.range(0);
  const std::string name(static_cast<size_t>(n), 'e');
  const std::string doc = "<" + name + "></" + name + "x>";
  Summary last;
  for (auto _ : state) {
    last = reader.read(doc);
    benchmark::DoNotOptimize(last.elements);
  }
  if (last.ok || last.error.empty() || last.error.size() > 2048) {
    state.SkipWithError("no error, or an error message of the names' size");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(doc.size()));
}

void RunReader(benchmark::State& state, const tolvane::robustness::Reader& reader,
               const Input& input) {
  const int64_t n = state.range(0);
  const std::string doc = input.make(n);
  Summary last;
  for (auto _ : state) {
    last = reader.read(doc);
    benchmark::DoNotOptimize(last.elements);
  }
  if (!last.ok || input.measure(last) != n) state.SkipWithError("wrong result");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(doc.size()));
}

std::string Packet(const std::string& fields, const std::string& rows) {
  return "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields +
         "</FIELDS></METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
}

void RunPacket(benchmark::State& state, bool many_fields) {
  const int64_t n = state.range(0);
  std::string packet;
  if (many_fields) {
    std::string fields, row = "<ROW";
    for (int64_t i = 0; i < n; ++i) {
      fields += "<FIELD attrname=\"f" + std::to_string(i) + "\" fieldtype=\"i4\"/>";
    }
    for (int64_t i = n - 1; i >= 0; --i) row += " f" + std::to_string(i) + "=\"1\"";
    packet = Packet(fields, row + "/>");
  } else {
    packet = Packet("<FIELD attrname=\"a\" fieldtype=\"i4\"/>", Repeat("<ROW a=\"7\"/>", n));
  }
  size_t got = 0;
  for (auto _ : state) {
    tolvane::dataset::engine::Table table;
    tolvane::dataset::engine::ReadXmlPacket(packet.data(), packet.size(), table);
    got = many_fields ? table.FieldCount() : table.RowCount();
  }
  if (got != static_cast<size_t>(n)) state.SkipWithError("wrong result");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(packet.size()));
}

// Each size first runs untimed for this long, so that no timed run pays for the first
// touch of blocks that the smaller sizes, run many times, touch only once.
constexpr double kWarmUpSeconds = 0.2;

const bool kRegistered = [] {
  for (const Input& input : kInputs) {
    for (const auto& reader : tolvane::robustness::XmlReaders()) {
      std::string name = std::string(input.name) + "/" + reader.name;
      for (char& c : name) c = c == ' ' ? '_' : c;
      benchmark::RegisterBenchmark(name.c_str(), [&reader, &input](benchmark::State& state) {
        RunReader(state, reader, input);
      })->Arg(input.base)->Arg(input.base * 4)->Arg(input.base * 16)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUpSeconds);
    }
  }
  for (const auto& reader : tolvane::robustness::XmlReaders()) {
    std::string name = std::string("name_mismatch/") + reader.name;
    for (char& c : name) c = c == ' ' ? '_' : c;
    benchmark::RegisterBenchmark(name.c_str(), [&reader](benchmark::State& state) {
      RunMismatch(state, reader);
    })->Arg(4 << 20)->Arg(16 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUpSeconds);
  }
  benchmark::RegisterBenchmark("rows/dataset", [](benchmark::State& s) { RunPacket(s, false); })
      ->Arg(1'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUpSeconds);
  benchmark::RegisterBenchmark("fields/dataset", [](benchmark::State& s) { RunPacket(s, true); })
      ->Arg(2'000)->Arg(8'000)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUpSeconds);
  return true;
}();

// Growth exponent allowed between the two largest sizes: 1 is linear, 2 quadratic.
constexpr double kLimitExponent = 1.5;

// Collects every run's time per benchmark family ("deep/SAX_parser") and size, printing
// through the console reporter as usual.
class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) ++errors_;
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // The family is the registered name, the size its one argument (the full name also
      // carries settings such as the warm-up time).
      if (run.run_name.args.empty()) continue;
      const double size = std::stod(run.run_name.args);
      times_[run.run_name.function_name][size] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Families whose time grew faster than allowed; prints each with its exponent.
  int Errors() const { return errors_; }
  int SuperLinear() const {
    int failed = 0;
    for (const auto& [family, by_size] : times_) {
      if (by_size.size() < 2) continue;
      auto largest = std::prev(by_size.end());
      auto middle = std::prev(largest);
      const double exponent = std::log(largest->second / middle->second) /
                              std::log(largest->first / middle->first);
      if (exponent > kLimitExponent) {
        std::fprintf(stderr, "super-linear: %s grows with size^%.2f from %.0f to %.0f\n",
                     family.c_str(), exponent, middle->first, largest->first);
        ++failed;
      }
    }
    return failed;
  }

 private:
  std::map<std::string, std::map<double, double>> times_;
  int errors_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The report's allocator settings: every block, however large, comes back from the heap
  // for the next iteration. Without them blocks from 32 MB on are mapped afresh for each
  // one, and the page faults of that step made linear readers look super-linear there.
  tolvane::platform::ApplyLargeBlockPolicy();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const int failed = reporter.SuperLinear();
  if (failed > 0) std::fprintf(stderr, "%d reader(s) grow faster than linearly\n", failed);
  if (reporter.Errors() > 0) std::fprintf(stderr, "%d run(s) gave a wrong result\n", reporter.Errors());
  return failed > 0 || reporter.Errors() > 0 ? 1 : 0;
}

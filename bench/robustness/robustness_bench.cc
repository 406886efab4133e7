// Time of every reader on the inputs of the resource-limit tests, at three sizes four times
// apart: deep nesting, many attributes in one tag, a long value, many siblings and long
// names, plus data packets with many rows and many fields for the dataset engine. A
// reader that is linear on an input shows about the same bytes per second at every size
// (the first size may still fit the caches); a quadratic one drops by four per step. Each run's result is checked after the timed loop.
//
//   tolvane-bench-robustness [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dataset/engine/table.h"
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
    {"long_names", 1 << 20,
     [](int64_t n) {
       const std::string e(static_cast<size_t>(n), 'e');
       return "<" + e + " " + std::string(static_cast<size_t>(n), 'n') + "=\"v\"></" + e + ">";
     },
     [](const Summary& s) { return s.longest_name; }},
};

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

const bool kRegistered = [] {
  for (const Input& input : kInputs) {
    for (const auto& reader : tolvane::robustness::XmlReaders()) {
      std::string name = std::string(input.name) + "/" + reader.name;
      for (char& c : name) c = c == ' ' ? '_' : c;
      benchmark::RegisterBenchmark(name.c_str(), [&reader, &input](benchmark::State& state) {
        RunReader(state, reader, input);
      })->Arg(input.base)->Arg(input.base * 4)->Arg(input.base * 16)->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("rows/dataset", [](benchmark::State& s) { RunPacket(s, false); })
      ->Arg(1'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("fields/dataset", [](benchmark::State& s) { RunPacket(s, true); })
      ->Arg(2'000)->Arg(8'000)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();

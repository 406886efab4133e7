// Speed of the text input layer over one marks file held in memory: decoding it block by
// block as UTF-8, and delivering every code unit through the text reader, one at a time
// and by runs. Figures are bytes of the UTF-8 file per second.
//
//   tolvane-bench-text [marks-file] [benchmark flags]
// The file is the first argument that is not a flag, else $TOLVANE_MARKS, else
// run/marks.sml.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "marks_arguments.h"
#include "platform/code_pages.h"
#include "platform/stream.h"
#include "tokenizer/text/buffered_streams.h"
#include "tokenizer/text/encodings.h"
#include "tokenizer/text/text_reader.h"
#include "tokenizer/text/xml_chars.h"

namespace {

using tolvane::text::Encoding;
using tolvane::text::TextReader;
using tolvane::text::VirtualMemoryStream;

constexpr int32_t kBlock = 16384;  // the tokenizer's block size

std::string g_file;
// What the benchmarks must deliver, counted once beforehand: the decoded code units of
// the whole file, and those the reader delivers (a BOM is not delivered).
int64_t g_decoded_units = 0;
int64_t g_code_units = 0;

void CheckCount(benchmark::State& state, int64_t delivered, int64_t expected) {
  if (delivered != expected) {
    state.SkipWithError("wrong number of code units delivered");
  }
}

void BM_DecodeUtf8Blocks(benchmark::State& state) {
  const Encoding* utf8 = Encoding::UTF8();
  std::u16string block;
  int64_t units = 0;
  for (auto _ : state) {
    units = 0;
    size_t at = 0;
    while (at < g_file.size()) {
      // A block ends where a character starts, as the reader completes a cut sequence.
      size_t end = std::min(g_file.size(), at + kBlock);
      while (end < g_file.size() && (static_cast<uint8_t>(g_file[end]) & 0xC0) == 0x80) ++end;
      utf8->Decode(std::string_view(g_file).substr(at, end - at), block);
      units += static_cast<int64_t>(block.size());
      benchmark::DoNotOptimize(block.data());
      at = end;
    }
  }
  CheckCount(state, units, g_decoded_units);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_file.size()));
}

void BM_ReadNextChar(benchmark::State& state) {
  TextReader reader(kBlock);
  VirtualMemoryStream view;
  view.SetString_UTF8(g_file);
  int64_t units = 0;
  uint32_t sum = 0;
  for (auto _ : state) {
    view.SetPosition(0);
    reader.InitStream(view, Encoding::UTF8());
    char16_t c;
    while (reader.ReadNextChar(c)) sum += c;
    units = reader.FilePosition();
  }
  benchmark::DoNotOptimize(sum);
  CheckCount(state, units, g_code_units);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_file.size()));
}

// The way a tokenizer takes text: whole runs of ordinary characters from the decoded block,
// single reads for everything else.
void BM_ReadRuns(benchmark::State& state) {
  TextReader reader(kBlock);
  VirtualMemoryStream view;
  view.SetString_UTF8(g_file);
  int64_t units = 0;
  uint64_t runs = 0;
  for (auto _ : state) {
    view.SetPosition(0);
    reader.InitStream(view, Encoding::UTF8());
    char16_t c;
    for (;;) {
      const size_t n = tolvane::text::ScanContentRun(reader.RemainingBlock());
      if (n > 0) {
        reader.Consume(n);
        ++runs;
        continue;
      }
      if (!reader.ReadNextChar(c)) break;
    }
    units = reader.FilePosition();
  }
  benchmark::DoNotOptimize(runs);
  CheckCount(state, units, g_code_units);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_file.size()));
}

BENCHMARK(BM_DecodeUtf8Blocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNextChar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRuns)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tolvane::bench::MarksArguments parsed = tolvane::bench::ParseMarksArguments(argc, argv);
  const std::string& path = parsed.path;
  std::vector<char*>& args = parsed.benchmark_args;
  try {
    tolvane::platform::MemoryStream file;
    file.LoadFromFile(path);
    g_file.assign(file.Memory() ? file.Memory() : "", static_cast<size_t>(file.Size()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolvane-bench-text: %s\n", e.what());
    return 1;
  }
  // The reference count of code units, through the platform's independent decoder.
  std::u16string all;
  tolvane::platform::AppendUtf8ToUtf16(g_file, all);
  g_decoded_units = static_cast<int64_t>(all.size());
  g_code_units = g_decoded_units;
  if (g_file.size() >= 3 && g_file.compare(0, 3, "\xEF\xBB\xBF") == 0) --g_code_units;
  std::printf("file: %s, %zu bytes, %lld code units\n", path.c_str(), g_file.size(),
              static_cast<long long>(g_code_units));

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

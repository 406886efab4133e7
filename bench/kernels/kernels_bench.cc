// Speed of the byte kernels at each instruction-set level the processor supports: UTF-8 to
// UTF-16 decoding of texts of one script each and of the start of a marks file, and Base64
// encoding and decoding of random bytes. Figures are input bytes per second; the scalar
// reference (DecodeUtf8Scalar, EncodeBase64Scalar, DecodeBase64Scalar) runs as "reference".
//
//   tolvane-bench-kernels [marks-file] [benchmark flags]
// The file is the first argument that is not a flag, else $TOLVANE_MARKS, else
// run/marks.sml; without one the marks input is left out.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "marks_arguments.h"
#include "platform/base64.h"
#include "platform/cpu_dispatch.h"
#include "platform/stream.h"
#include "platform/utf8.h"

namespace {

using namespace tolvane::platform;

// 1,048,576 bytes. Every decoding text is cut to at most this length, and the random input falls
// one byte short of it.
constexpr size_t kSize = 1 << 20;

// Sample text repeated to kSize bytes, cut where a character starts.
std::string Repeat(const std::string& sample) {
  std::string text;
  while (text.size() < kSize) text += sample;
  // Reading text[end] is valid even when the text is exactly kSize long, since a std::string gives
  // '\0' at its size. Bytes of the form 10xxxxxx continue a character, so the cut steps back over
  // them: if a three-byte character starts at kSize - 1, text[kSize] is its second byte, end moves
  // to kSize - 1 and the whole character is dropped.
  size_t end = kSize;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Times one decoder on one text. A negative level calls the scalar decoder directly and leaves the
// SIMD level alone; any other level is set first and DecodeUtf8 is called. The text is held by
// pointer, so it must outlive the run.
void Utf8(benchmark::State& state, const std::string* text, int level) {
  if (level >= 0) SetSimdLevel(static_cast<SimdLevel>(level));
  // One unit per input byte is enough room: a four-byte character gives two units, and shorter
  // ones give one. Allocated outside the loop, so that it is not timed.
  std::u16string out(text->size(), u'\0');
  size_t written = 0;
  for (auto _ : state) {
    const Utf8DecodeResult r =
        level < 0 ? DecodeUtf8Scalar(text->data(), text->size(), out.data(), Utf8Errors::kReplace)
                  : DecodeUtf8(text->data(), text->size(), out.data(), Utf8Errors::kReplace);
    written = r.written;
    benchmark::DoNotOptimize(out.data());
  }
  // Every path must give the reference's units; a wrong one is no figure.
  std::u16string want(text->size(), u'\0');
  want.resize(DecodeUtf8Scalar(text->data(), text->size(), want.data(), Utf8Errors::kReplace).written);
  // out keeps its full allocated length, so the count is compared first and then only the units
  // written.
  if (written != want.size() || out.compare(0, written, want) != 0) {
    state.SkipWithError("the decoded text differs from the reference's");
  }
  // The level outlives this call, so it is put back for the next benchmark. SkipWithError does not
  // return from the function, so a mismatch gets here too.
  SetSimdLevel(DetectedSimdLevel());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text->size()));
}

// Filled in main before any benchmark runs, then only read. g_encoded is both the expected output
// of encoding and the input of decoding.
std::string g_binary;
std::string g_encoded;

void Base64Encode(benchmark::State& state, int level) {
  if (level >= 0) SetSimdLevel(static_cast<SimdLevel>(level));
  std::string out(Base64EncodedSize(g_binary.size()), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(g_binary.data());
  for (auto _ : state) {
    if (level < 0) {
      EncodeBase64Scalar(in, g_binary.size(), out.data());
    } else {
      EncodeBase64(in, g_binary.size(), out.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  // out was sized to the exact encoded length, so the whole strings can be compared.
  if (out != g_encoded) state.SkipWithError("the encoded text differs from the reference's");
  SetSimdLevel(DetectedSimdLevel());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_binary.size()));
}

void Base64Decode(benchmark::State& state, int level) {
  if (level >= 0) SetSimdLevel(static_cast<SimdLevel>(level));
  // The bound may exceed the decoded length, so the check below takes the length from n and
  // compares only that prefix.
  std::string out(Base64DecodedBound(g_encoded.size()), '\0');
  ptrdiff_t n = 0;
  for (auto _ : state) {
    n = level < 0 ? DecodeBase64Scalar(g_encoded.data(), g_encoded.size(), out.data(),
                                       Base64Policy::kStrict)
                  : DecodeBase64(g_encoded.data(), g_encoded.size(), out.data(), Base64Policy::kStrict);
    benchmark::DoNotOptimize(out.data());
  }
  if (n != static_cast<ptrdiff_t>(g_binary.size()) || out.compare(0, g_binary.size(), g_binary) != 0) {
    state.SkipWithError("the decoded bytes differ from the input");
  }
  SetSimdLevel(DetectedSimdLevel());
  // Counts the Base64 characters read, not the bytes produced: 1,398,100 for each pass, against
  // 1,048,575 when encoding.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_encoded.size()));
}

}  // namespace

int main(int argc, char** argv) {
  tolvane::bench::MarksArguments parsed = tolvane::bench::ParseMarksArguments(argc, argv);
  const std::string& path = parsed.path;
  std::vector<char*>& args = parsed.benchmark_args;

  // Registered benchmarks keep pointers to these strings, so the vector must not grow once
  // registration starts; the marks text is added before that. Some letters are written as escapes,
  // such as \x65 for e, because a plain hex digit after an escape would be read as part of it.
  static std::vector<std::pair<std::string, std::string>> texts = {
      {"ascii", Repeat("<ROW id=\"1042\" name=\"Harbour view\" lat=\"59.91\" lon=\"10.75\"/>\n")},
      {"latin", Repeat("Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65, gro\xC3\x9F\x65 Stra\xC3\x9F\x65, "
                       "\xC3\xA5r \xC3\xB8l \xC3\xA6" "ble, na\xC3\xAFve fa\xC3\xA7\x61\x64\x65. ")},
      {"cyrillic", Repeat("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80, "
                          "\xD0\xB3\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4 \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA"
                          "\xD0\xB2\xD0\xB0. ")},
      {"cjk", Repeat("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3"
                     "\x80\x82\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6\xEF\xBC\x8C\xED\x95"
                     "\x9C\xEA\xB5\xAD\xEC\x96\xB4 ")},
      {"emoji", Repeat("ok \xF0\x9F\x98\x80 \xF0\x9F\x91\x8D fine \xE2\x9C\x85 ")},
  };
  try {
    MemoryStream file;
    file.LoadFromFile(path);
    std::string marks(file.Memory() ? file.Memory() : "", static_cast<size_t>(file.Size()));
    // The four extra bytes let Repeat see what follows the cut. With only kSize bytes it would
    // find the terminator there and could leave half a character at the end.
    texts.emplace_back("marks", Repeat(marks.substr(0, kSize + 4)));
    std::printf("marks: the first %zu bytes of %s\n", texts.back().second.size(), path.c_str());
  } catch (const std::exception& e) {
    std::printf("marks: left out (%s)\n", e.what());
  }

  // A fixed seed gives the same bytes on every run, so figures can be compared between runs.
  std::mt19937 random(5);
  // A multiple of three, 1,048,575 bytes, so the encoded text ends without padding.
  g_binary.resize(kSize - kSize % 3);
  for (char& c : g_binary) c = static_cast<char>(random());
  g_encoded.resize(Base64EncodedSize(g_binary.size()));
  EncodeBase64Scalar(reinterpret_cast<const unsigned char*>(g_binary.data()), g_binary.size(),
                     g_encoded.data());

  // -1 is the reference; then each level the processor supports.
  std::vector<std::pair<std::string, int>> paths = {{"reference", -1}};
  // The enum value travels as an int so that -1 can share the parameter.
  for (SimdLevel level : SupportedSimdLevels()) paths.emplace_back(SimdLevelName(level), static_cast<int>(level));
  for (const auto& [name, text] : texts) {
    for (const auto& [path_name, level] : paths) {
      // Names read like utf8/cjk/reference, so a benchmark filter can pick one kernel, text or
      // path.
      benchmark::RegisterBenchmark(("utf8/" + name + "/" + path_name).c_str(), Utf8, &text, level);
    }
  }
  for (const auto& [path_name, level] : paths) {
    benchmark::RegisterBenchmark(("base64-encode/" + path_name).c_str(), Base64Encode, level);
  }
  for (const auto& [path_name, level] : paths) {
    benchmark::RegisterBenchmark(("base64-decode/" + path_name).c_str(), Base64Decode, level);
  }

  int count = static_cast<int>(args.size());
  // Initialize takes out the flags it recognises and lowers count, which is why it gets a pointer
  // to a local copy.
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The byte kernels on any bytes, at every instruction-set level the machine supports: UTF-8
// decoding under both policies (counts, stopping subpart and code units), Base64 encoding,
// and Base64 decoding of narrow and wide text under both policies all give exactly what the
// scalar reference gives; so do the delimiter searches that note a third unit and the UTF-8
// encoding of UTF-16 up to a stop unit. The first byte picks where the input is cut into the pieces that
// are decoded one after another, as the text reader does with its blocks.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/base64.h"
#include "platform/cpu_dispatch.h"
#include "platform/find_any.h"
#include "platform/utf8.h"

namespace {

using namespace tolvane::platform;
using tolvane::fuzz::Check;

struct Utf8Outcome {
  Utf8DecodeResult result;
  std::u16string units;
};

Utf8Outcome DecodeAt(std::string_view bytes, Utf8Errors errors, bool scalar) {
  std::u16string out(bytes.size(), u'\x7f');
  const Utf8DecodeResult r = scalar
                                 ? DecodeUtf8Scalar(bytes.data(), bytes.size(), out.data(), errors)
                                 : DecodeUtf8(bytes.data(), bytes.size(), out.data(), errors);
  Check(r.written <= bytes.size() && r.read <= bytes.size(), "a decode stays in its room");
  out.resize(r.written);
  return {r, out};
}

void CheckUtf8(std::string_view bytes) {
  for (Utf8Errors errors : {Utf8Errors::kReplace, Utf8Errors::kStop}) {
    const Utf8Outcome want = DecodeAt(bytes, errors, true);
    const Utf8Outcome got = DecodeAt(bytes, errors, false);
    Check(got.result.read == want.result.read && got.result.written == want.result.written &&
              got.result.invalid == want.result.invalid,
          "the UTF-8 path stops where the scalar decoder stops", SimdLevelName(ActiveSimdLevel()));
    Check(got.units == want.units, "the UTF-8 path gives the scalar code units",
          SimdLevelName(ActiveSimdLevel()));
  }
}

template <typename CharT>
void CheckBase64Decode(const std::basic_string<CharT>& text) {
  for (Base64Policy policy : {Base64Policy::kStrict, Base64Policy::kSkipForeign}) {
    std::string want(Base64DecodedBound(text.size()), '\x7f');
    std::string got(want);
    const ptrdiff_t n_want = DecodeBase64Scalar(text.data(), text.size(), want.data(), policy);
    const ptrdiff_t n_got = DecodeBase64(text.data(), text.size(), got.data(), policy);
    Check(n_got == n_want, "the Base64 path fails or counts as the scalar decoder does",
          SimdLevelName(ActiveSimdLevel()));
    if (n_want > 0) {
      Check(std::memcmp(want.data(), got.data(), static_cast<size_t>(n_want)) == 0,
            "the Base64 path gives the scalar bytes", SimdLevelName(ActiveSimdLevel()));
    }
  }
}

void CheckBase64(std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string want(Base64EncodedSize(bytes.size()) + 1, '#');
  std::string got(want);
  EncodeBase64Scalar(in, bytes.size(), want.data());
  EncodeBase64(in, bytes.size(), got.data());
  Check(got == want, "the Base64 encoding path writes the scalar bytes",
        SimdLevelName(ActiveSimdLevel()));
  // Encoded text (with a little of the input spliced in, so that it is not always clean),
  // and the input itself as text.
  std::string text = want.substr(0, want.size() - 1);
  if (!bytes.empty()) text.insert(text.size() * (static_cast<uint8_t>(bytes[0]) % 8) / 8, bytes.substr(0, 2));
  for (const std::string& t : {text, std::string(bytes)}) {
    CheckBase64Decode(t);
    std::u16string wide;
    for (size_t i = 0; i < t.size(); ++i) {
      // Now and then a unit above 0xFF, which no alphabet character is.
      const char16_t high = (static_cast<uint8_t>(t[i]) == 0xA7) ? 0x100 : 0;
      wide.push_back(static_cast<char16_t>(static_cast<uint8_t>(t[i]) | high));
    }
    CheckBase64Decode(wide);
  }
}

template <typename CharT>
void CheckFind(const CharT* p, size_t n, CharT a, CharT b, CharT c) {
  // Every start, so that each lands at another offset from the vector blocks.
  for (size_t from = 0; from < n && from < 70; ++from) {
    bool want_noted = true, got_noted = false;
    const CharT* want = FindAnyOf2NotingScalar(p + from, p + n, a, b, c, &want_noted);
    const CharT* got = FindAnyOf2Noting(p + from, p + n, a, b, c, &got_noted);
    Check(got == want && got_noted == want_noted,
          "the delimiter search stops and notes where the scalar search does",
          SimdLevelName(ActiveSimdLevel()));
  }
}

void CheckFindAndEncode(std::string_view bytes) {
  CheckFind(bytes.data(), bytes.size(), '"', '<', '&');
  // Pairs of bytes as code units, so that any unit appears; the needles from the input too.
  std::u16string wide;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wide.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                         static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  CheckFind(wide.data(), wide.size(), u'\'', u'<', u'&');
  if (wide.size() >= 3) CheckFind(wide.data() + 3, wide.size() - 3, wide[0], wide[1], wide[2]);
  // Mostly below U+0800, with the stop unit from the input: every block kind of the
  // encoder, and stops and surrogates between them.
  for (char16_t& u : wide) {
    if ((u & 0x7) != 0x7) u &= (u & 0x8) ? 0x7FF : 0x7F;
  }
  const char16_t stop = wide.empty() ? u'&' : static_cast<char16_t>(wide[0] & 0x7F);
  for (size_t from = 0; from < wide.size() && from < 40; ++from) {
    const size_t n = wide.size() - from;
    std::string want(3 * n, '#'), got(3 * n, '#');
    size_t want_read = 0, got_read = 0;
    const char* want_end =
        EncodeUtf8UntilScalar(wide.data() + from, n, want.data(), stop, &want_read);
    const char* got_end = EncodeUtf8Until(wide.data() + from, n, got.data(), stop, &got_read);
    Check(got_read == want_read && got_end - got.data() == want_end - want.data() &&
              got.compare(0, static_cast<size_t>(got_end - got.data()), want, 0,
                          static_cast<size_t>(want_end - want.data())) == 0,
          "the UTF-8 encoding stops and writes where the scalar encoder does",
          SimdLevelName(ActiveSimdLevel()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvane::fuzz::FuzzInput input(data, size);
  const size_t piece = 1 + input.TakeIndex(128);
  const std::string_view bytes = input.Rest();
  for (SimdLevel level : SupportedSimdLevels()) {
    SetSimdLevel(level);
    CheckUtf8(bytes);
    for (size_t at = 0; at < bytes.size(); at += piece) CheckUtf8(bytes.substr(at, piece));
    CheckBase64(bytes);
    CheckFindAndEncode(bytes);
  }
  SetSimdLevel(DetectedSimdLevel());
  return 0;
}

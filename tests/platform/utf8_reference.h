// A UTF-8 decoder for tests, built from the encoder's side: a sequence is well-formed when
// it is the encoding of a Unicode scalar value, and a maximal subpart is the longest start
// of one that is the start of such an encoding. Slow and plain on purpose; the decoders of
// the project must give exactly its results.
#pragma once

#include <string>
#include <vector>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::platform::testing {

inline std::string EncodeScalar(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

class ReferenceUtf8 {
 public:
  ReferenceUtf8() : prefix2_(1 << 16), prefix3_(1 << 24) {
    // Every start of the encoding of every scalar value.
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const std::string s = EncodeScalar(cp);
      const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
      prefix1_[b(0)] = true;
      if (s.size() > 2) prefix2_[b(0) << 8 | b(1)] = true;
      if (s.size() > 3) prefix3_[b(0) << 16 | b(1) << 8 | b(2)] = true;
    }
  }

  // The length of the well-formed sequence at i, or 0; its scalar value in out_cp.
  size_t WellFormed(const std::string& s, size_t i, char32_t& out_cp) const {
    for (size_t length = 1; length <= 4 && i + length <= s.size(); ++length) {
      const unsigned lead = static_cast<unsigned char>(s[i]);
      char32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
      for (size_t k = 1; k < length; ++k) cp = cp << 6 | (s[i + k] & 0x3F);
      if (cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) &&
          EncodeScalar(cp) == s.substr(i, length)) {
        out_cp = cp;
        return length;
      }
    }
    return 0;
  }

  // The length of the maximal subpart at i (where no well-formed sequence starts).
  size_t MaximalSubpart(const std::string& s, size_t i) const {
    const auto b = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(s[k])); };
    size_t length = 1;
    if (prefix1_[b(i)] && i + 1 < s.size()) {
      if (prefix2_[b(i) << 8 | b(i + 1)]) {
        length = 2;
        if (i + 2 < s.size() && prefix3_[b(i) << 16 | b(i + 1) << 8 | b(i + 2)]) length = 3;
      }
    }
    return length;
  }

  std::u16string Decode(const std::string& s) const {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
      char32_t cp;
      if (const size_t length = WellFormed(s, i, cp)) {
        if (cp >= 0x10000) {
          out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
          out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
          out += static_cast<char16_t>(cp);
        }
        i += length;
      } else {
        out += u'\uFFFD';
        i += MaximalSubpart(s, i);
      }
    }
    return out;
  }

  static const ReferenceUtf8& Get() {
    static const ReferenceUtf8 instance;
    return instance;
  }

 private:
  bool prefix1_[256] = {};
  std::vector<bool> prefix2_;
  std::vector<bool> prefix3_;
};

}  // namespace tolvane::platform::testing

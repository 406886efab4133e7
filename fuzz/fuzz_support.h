// Helpers shared by the fuzz targets: taking settings from the front of an input, and
// stopping the run loudly when an invariant breaks, so that libFuzzer keeps the input and
// the corpus replay in CTest fails on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tolvane::fuzz {

// A cursor over the fuzzer's bytes. Settings are taken from the front; what remains is the
// document. Taking from an exhausted input gives zeros, so every input is usable.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t TakeByte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  // A value in [0, count).
  uint32_t TakeIndex(uint32_t count) {
    uint32_t value = TakeByte();
    if (count > 256) value = value << 8 | TakeByte();
    return count == 0 ? 0 : value % count;
  }
  bool TakeBool() { return (TakeByte() & 1) != 0; }
  std::string_view Rest() const {
    return {reinterpret_cast<const char*>(data_), size_};
  }
  size_t Remaining() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz invariant broken: %s", what);
  if (!detail.empty()) std::fprintf(stderr, " (%.*s)", static_cast<int>(detail.size()),
                                    detail.data());
  std::fprintf(stderr, "\n");
  std::abort();
}

inline void Check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) Fail(what, detail);
}

// Whether text holds a surrogate code unit that is not part of a pair.
inline bool HasLoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return true;
  }
  return false;
}

// Where two texts first differ, with some context of each, for failure messages.
inline std::string FirstDifference(std::string_view a, std::string_view b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  size_t from = i > 40 ? i - 40 : 0;
  return "at " + std::to_string(i) + ": [" + std::string(a.substr(from, 80)) + "] vs [" +
         std::string(b.substr(from, 80)) + "]";
}

// Printable UTF-8 of UTF-16 text for failure messages (non-ASCII as \uXXXX).
inline std::string Printable(std::u16string_view text) {
  std::string out;
  for (char16_t c : text.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out;
}

inline std::string FirstDifference(std::u16string_view a, std::u16string_view b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  size_t from = i > 40 ? i - 40 : 0;
  return "at " + std::to_string(i) + ": [" + Printable(a.substr(from, 80)) + "] vs [" +
         Printable(b.substr(from, 80)) + "]";
}

}  // namespace tolvane::fuzz

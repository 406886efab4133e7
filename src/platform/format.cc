/*
 * Builds message strings from a format, outside text and numbers. Substitution is a single pass
 * over the format in which each argument appends itself, so inserted text is not scanned for
 * placeholders. Escaping and fixed-point conversion are separate steps whose results can be passed
 * in as arguments.
 */
#include "platform/format.h"

#include <cstdio>

namespace TOLVANE_NAMESPACE::platform {

// The cast back to uint64_t undoes the signed storage: 2^64 - 1 is held as -1 and still prints as
// 18446744073709551615.
void FormatArg::AppendTo(std::string& out) const {
  if (is_number_) {
    out += is_unsigned_ ? std::to_string(static_cast<uint64_t>(number_)) : std::to_string(number_);
  } else {
    out.append(text_);
  }
}

std::string MessageText(std::string_view text, size_t limit) {
  std::string out;
  bool cut = false;
  if (text.size() > limit) {
    // The limit counts input bytes, so escapes and the dots can make the result longer. With limit
    // 2, "a" plus a two-byte character has a continuation byte at index 2, so end drops to 1 and
    // only "a" stays.
    size_t end = limit;
    // Never inside a UTF-8 sequence: back up to the start of the character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
    cut = true;
  }
  out.reserve(text.size() + (cut ? 3 : 0));
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      out.push_back(ch);
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        out.append(escape, 4);
      }
    }
  }
  if (cut) out += "...";
  return out;
}

std::string FormatArgs(std::string_view format, const FormatArg* args, size_t count) {
  std::string out;
  out.reserve(format.size() + 16 * count);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char spec = format[i + 1];
      if (spec == '%') {
        out += '%';
        ++i;
        continue;
      }
      // Both letters act alike, since the argument knows its own type; surplus arguments are
      // ignored.
      if (spec == 's' || spec == 'd') {
        // A missing argument leaves the placeholder as it is, so a wrong call is visible
        // in the message instead of reading past the list.
        if (next < count) {
          args[next++].AppendTo(out);
        } else {
          out.append(format.substr(i, 2));
        }
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string FormatFixed(long double value, int decimals) {
  char buffer[128];
  int n = std::snprintf(buffer, sizeof buffer, "%.*Lf", decimals, value);
  if (n < 0) return std::string();
  // n excludes the terminating zero, so n equal to the buffer size already means a cut result.
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, n);
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*Lf", decimals, value);
  big.resize(n);
  return big;
}

}  // namespace tolvane::platform

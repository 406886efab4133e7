#include "tokenizer/text/xml_chars.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane::text {

template <bool kStopAtQuotes>
size_t internal::ScanLongRun(const char16_t* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i below_space = _mm_set1_epi16(0x1F);
  const __m128i tab = _mm_set1_epi16(0x09);
  const __m128i lt = _mm_set1_epi16(u'<'), gt = _mm_set1_epi16(u'>');
  const __m128i amp = _mm_set1_epi16(u'&'), bracket = _mm_set1_epi16(u']');
  const __m128i quot = _mm_set1_epi16(u'"'), apos = _mm_set1_epi16(u'\'');
  const __m128i ones = _mm_set1_epi16(1), all = _mm_set1_epi16(-1);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Control characters except TAB; then the markup characters; then FFFE and FFFF.
    __m128i stop = _mm_andnot_si128(_mm_cmpeq_epi16(v, tab),
                                    _mm_cmpeq_epi16(_mm_subs_epu16(v, below_space), zero));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(v, lt), _mm_cmpeq_epi16(v, gt)));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(v, amp), _mm_cmpeq_epi16(v, bracket)));
    if constexpr (kStopAtQuotes) {
      stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(v, quot), _mm_cmpeq_epi16(v, apos)));
    }
    stop = _mm_or_si128(stop, _mm_cmpeq_epi16(_mm_or_si128(v, ones), all));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
  }
#endif
  constexpr uint8_t kPlain = kStopAtQuotes ? kFlagPlainText : kFlagPlainContent;
  for (; i < n; ++i) {
    const char16_t c = p[i];
    if (c < 0x80 ? !(kAscii.flags[c] & kPlain) : c >= 0xFFFE) break;
  }
  return i;
}

template size_t internal::ScanLongRun<true>(const char16_t* p, size_t n);
template size_t internal::ScanLongRun<false>(const char16_t* p, size_t n);

bool IsAllWhiteSpace(std::u16string_view text) {
  for (char16_t c : text) {
    if (!IsWhiteSpaceChar(c)) return false;
  }
  return true;
}

bool IsAllXmlChars(std::u16string_view text) {
  for (char16_t c : text) {
    if (!IsXmlChar(c)) return false;
  }
  return true;
}

bool IsValidXmlName(std::u16string_view text) {
  if (text.empty() || !IsNameStartChar(text[0])) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    if (!IsNameChar(text[i])) return false;
  }
  return true;
}

bool IsValidEntityName(std::u16string_view text) {
  if (text.empty()) return false;
  if (text.size() == 1) return IsNameStartChar(text[0]);
  if (text[0] == u'#') {
    if (text[1] == u'x') {
      for (size_t i = 2; i < text.size(); ++i) {
        if (!IsHexDigit(text[i])) return false;
      }
      return true;
    }
    for (size_t i = 1; i < text.size(); ++i) {
      if (!IsDecimalDigit(text[i])) return false;
    }
    return true;
  }
  return IsValidXmlName(text);
}

bool IsNumber(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (IsDecimalDigit(c) || (i == 0 && IsSignChar(c))) continue;
    return false;
  }
  return true;
}

bool HasExtraWhiteSpace(std::u16string_view text) {
  if (text.empty()) return false;
  if (IsWhiteSpaceChar(text.front()) || IsWhiteSpaceChar(text.back())) return true;
  // The first and the last code unit are not white space, so the walk starts and ends
  // after and before a non-space.
  bool previous_space = false;
  const size_t last = text.size() - 1;
  for (size_t i = 1; i < last; ++i) {
    char16_t c = text[i];
    if (c == u'\r' && text[i + 1] == u'\n') {
      ++i;  // CR LF counts as one line break
      c = u'\n';
    }
    bool space = IsWhiteSpaceChar(c);
    if (space && previous_space) return true;
    previous_space = space;
  }
  return false;
}

bool IsValidCDataText(std::u16string_view text) {
  return text.find(u"]]>") == std::u16string_view::npos;
}

bool IsValidCommentText(std::u16string_view text) {
  if (text.empty()) return true;
  return text.find(u"--") == std::u16string_view::npos && text.back() != u'-';
}

bool IsValidPIContent(std::u16string_view text) {
  return text.find(u"?>") == std::u16string_view::npos;
}

XMLPreserveWhiteSpace PreserveWhiteSpaceFromText(std::u16string_view text) {
  if (!text.empty() && (text[0] == u'p' || text[0] == u'P')) {
    return XMLPreserveWhiteSpace::kPreserve;
  }
  return XMLPreserveWhiteSpace::kDefault;
}

std::u16string PreserveWhiteSpaceToText(XMLPreserveWhiteSpace value) {
  return value == XMLPreserveWhiteSpace::kPreserve ? u"preserve" : u"default";
}

void SplitQualifiedName(std::u16string_view name, std::u16string& out_prefix,
                        std::u16string& out_local_name) {
  size_t colon = name.find(u':');
  if (colon == std::u16string_view::npos) {
    out_prefix.clear();
    out_local_name.assign(name);
    return;
  }
  out_prefix.assign(name.substr(0, colon));
  out_local_name.assign(name.substr(colon + 1));
}

bool LocalNameForPrefix(std::u16string_view name, std::u16string_view prefix,
                        std::u16string& out_local_name) {
  if (name.size() <= prefix.size() || name[prefix.size()] != u':' ||
      name.substr(0, prefix.size()) != prefix) {
    return false;
  }
  out_local_name.assign(name.substr(prefix.size() + 1));
  return true;
}

std::u16string JoinQualifiedName(std::u16string_view prefix, std::u16string_view local_name) {
  if (!prefix.empty() && !local_name.empty()) {
    std::u16string name;
    name.reserve(prefix.size() + 1 + local_name.size());
    name.append(prefix).append(1, u':').append(local_name);
    return name;
  }
  return std::u16string(prefix.empty() ? local_name : prefix);
}

void SplitByDelimiter(std::u16string_view text, char16_t delimiter,
                      std::vector<std::u16string>& list, bool consider_quotes) {
  list.clear();
  if (text.empty()) return;
  size_t part_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (consider_quotes && (c == u'"' || c == u'\'')) {
      size_t close = text.find(c, i + 1);
      i = close == std::u16string_view::npos ? text.size() - 1 : close;
      continue;
    }
    if (c == delimiter) {
      list.emplace_back(text.substr(part_start, i - part_start));
      part_start = i + 1;
    }
  }
  list.emplace_back(text.substr(part_start));
}

}  // namespace tolvane::text

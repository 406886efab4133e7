/*
 * Tests, splits and joins XML names and text one UTF-16 code unit at a time, using the inline
 * character tests of the header. The checks stop at the first unit that breaks the rule and keep
 * no state between calls. Results go back by value or into strings and lists that the caller
 * supplies. The long-run scan behind the header's run scanners is handed to the platform here.
 */
#include "tokenizer/text/xml_chars.h"

#include "platform/scan.h"

namespace TOLVANE_NAMESPACE::text {

// The platform's scan, at the vector level chosen for this processor; its classes are
// those of kFlagPlainText and kFlagPlainContent.
template <bool kStopAtQuotes>
size_t internal::ScanLongRun(const char16_t* p, size_t n) {
  return platform::ScanPlainRun16(p, n, kStopAtQuotes);
}

// The header declares both instantiations extern, so these two lines supply the code its inline
// scanners link to.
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

// A colon passes as a name character, even in first place, so "a:b" is accepted whole.
bool IsValidXmlName(std::u16string_view text) {
  if (text.empty() || !IsNameStartChar(text[0])) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    if (!IsNameChar(text[i])) return false;
  }
  return true;
}

bool IsValidEntityName(std::u16string_view text) {
  if (text.empty()) return false;
  // Handling one unit here also makes the read of text[1] below stay in range.
  if (text.size() == 1) return IsNameStartChar(text[0]);
  // Numeric form, as in "#31" or "#x1F". Only a lower-case x selects hex; "#X1F" fails because X
  // is no decimal digit.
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
    // A sign counts only at index 0: "-12" passes, "1-2" does not.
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
    // Reading i + 1 is in range because i stays below last. "a\r\nb" therefore holds one space,
    // while "a\n\nb" holds two and returns true.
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

// A final hyphen is refused because it would run into the closing "-->" and form "--".
bool IsValidCommentText(std::u16string_view text) {
  if (text.empty()) return true;
  return text.find(u"--") == std::u16string_view::npos && text.back() != u'-';
}

bool IsValidPIContent(std::u16string_view text) {
  return text.find(u"?>") == std::u16string_view::npos;
}

// Only the first letter decides, in either case; the result is never kInherit.
XMLPreserveWhiteSpace PreserveWhiteSpaceFromText(std::u16string_view text) {
  if (!text.empty() && (text[0] == u'p' || text[0] == u'P')) {
    return XMLPreserveWhiteSpace::kPreserve;
  }
  return XMLPreserveWhiteSpace::kDefault;
}

// kInherit has no text of its own and comes out as "default".
std::u16string PreserveWhiteSpaceToText(XMLPreserveWhiteSpace value) {
  return value == XMLPreserveWhiteSpace::kPreserve ? u"preserve" : u"default";
}

// Later colons stay in the local name: "a:b:c" gives "a" and "b:c".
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
  // The size test comes first so that the index is valid. With prefix "xml", "xml:space" yields
  // "space", but "xmlns:a" fails since its unit 3 is "n".
  if (name.size() <= prefix.size() || name[prefix.size()] != u':' ||
      name.substr(0, prefix.size()) != prefix) {
    return false;
  }
  out_local_name.assign(name.substr(prefix.size() + 1));
  return true;
}

// The colon is added only between two non-empty parts; otherwise the non-empty one is returned
// alone.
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
  // Empty text leaves an empty list, not a list with one empty part.
  if (text.empty()) return;
  size_t part_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (consider_quotes && (c == u'"' || c == u'\'')) {
      size_t close = text.find(c, i + 1);
      // Jumps to the closing quote, or to the end if there is none, making the rest one part.
      // Quotes are kept: a,'b,c',d gives a, 'b,c' and d.
      i = close == std::u16string_view::npos ? text.size() - 1 : close;
      continue;
    }
    if (c == delimiter) {
      list.emplace_back(text.substr(part_start, i - part_start));
      part_start = i + 1;
    }
  }
  // The last part has no delimiter after it; "a," ends with an empty part here.
  list.emplace_back(text.substr(part_start));
}

}  // namespace tolvane::text

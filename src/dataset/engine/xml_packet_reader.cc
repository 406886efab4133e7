/*
 * Reads an XML data packet into a Table in one forward pass, without building a tree. The two
 * public functions settle the encoding: UTF-8 is parsed as bytes, while other encodings are first
 * turned into UTF-16, and one parser template serves both widths. Metadata must come before the
 * rows, because each row attribute is matched to a field and converted by that field's type while
 * it is scanned. Elements outside the row path go through a shared attribute list that the next
 * tag overwrites, so a handler has to use it before it reads on. Any failure throws with a
 * position in the input, and since parsing fills a fresh table that is swapped in at the end, the
 * caller's table then keeps its old contents.
 */
#include "dataset/engine/xml_packet_reader.h"

#include <cstring>
#include <limits>
#include <unordered_map>
#include <string>
#include <string_view>

#include "dataset/engine/value_text.h"
#include "platform/code_pages.h"
#include "platform/find_any.h"
#include "platform/format.h"
#include "platform/keyed_hash.h"
#include "platform/scan.h"


namespace tolvane::dataset::engine {

using platform::Format;

namespace {

// Returns end, not nullptr, when the unit is missing, so a caller can use the result as the limit
// of a copy or compare it with end.
template <typename CharT>
const CharT* FindUnit(const CharT* p, const CharT* end, CharT c) {
  if constexpr (sizeof(CharT) == 1) {
    const void* hit = std::memchr(p, static_cast<unsigned char>(c), end - p);
    return hit ? static_cast<const CharT*>(hit) : end;
  } else {
    return platform::FindUnit16(p, end, c);
  }
}

// The four characters XML counts as white space; no other Unicode blank separates attributes.
template <typename CharT>
bool IsSpace(CharT c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// What ends an attribute name.
template <typename CharT>
bool EndsName(CharT c) {
  return IsSpace(c) || c == '=' || c == '>' || c == '/' || c == '<';
}

// The length is compared first, so p may be close to end, or at it. Bytes of word go through
// unsigned char so that those above 0x7F, as in the byte order mark, are not sign-extended.
template <typename CharT>
bool StartsWith(const CharT* p, const CharT* end, std::string_view word) {
  if (static_cast<size_t>(end - p) < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (p[i] != static_cast<CharT>(static_cast<unsigned char>(word[i]))) return false;
  }
  return true;
}

// Equal length is part of the match: "ROW" does not match the span "ROWDATA".
template <typename CharT>
bool SpanIs(const CharT* p, size_t n, std::string_view word) {
  return n == word.size() && StartsWith(p, p + n, word);
}

// ASCII only and independent of the locale; enough for the encoding names it is used on.
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Writes one to four bytes and trusts cp to be a real character: DecodeTo turns away surrogates
// and values beyond U+10FFFF before it calls this. U+20AC, for example, becomes E2 82 AC.
char* WriteUtf8(uint32_t cp, char* w) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

// A span of the input.
template <typename CharT>
struct Span {
  // Points into the input and owns nothing, so a span is good for as long as the caller's buffer
  // is.
  const CharT* p = nullptr;
  size_t n = 0;
};

// One object parses one packet: p_ runs from begin_ to end_, and the have_ flags are not reset.
// CharT is char for UTF-8 input and char16_t for UTF-16.
template <typename CharT>
class PacketParser {
 public:
  PacketParser(const CharT* begin, const CharT* end, const char* unit, Table& table)
      : begin_(begin), p_(begin), end_(end), unit_(unit), t_(table) {}

  void Parse();

 private:
  // Both spans are raw input: references are still encoded, and in UTF-8 input the bytes have not
  // been checked yet. DecodeInto does both.
  struct Attribute {
    Span<CharT> name;
    Span<CharT> value;
  };
  // kStart is <a>, which still needs its end tag; kEmpty is <a/>, which has none; kEnd is </a>.
  enum class TagKind { kStart, kEmpty, kEnd };

  // Does not return, so callers go on without an else branch. what is built by the caller and may
  // quote input, which should pass through Name or MessageText first.
  [[noreturn]] void Fail(const CharT* at, const std::string& what) const {
    throw EngineError(kTvDsPacketError,
                      Format("Data packet: %s at %s %d", what, unit_, Offset(at)));
  }
  // Counts code units from begin_, so a byte order mark the parser itself skips is included in the
  // position.
  int64_t Offset(const CharT* at) const { return static_cast<int64_t>(at - begin_); }

  std::string Name(Span<CharT> s) const;
  void SkipMisc();
  TagKind ReadTag(Span<CharT>* name);
  void ExpectEnd(std::string_view name, const CharT* opened);
  void SkipElementEnd(TagKind kind, std::string_view name, const CharT* opened);
  // Writes the value with its references decoded, and UTF-16 narrowed to UTF-8, to w and
  // returns the end: at most as many bytes as the value has bytes, or three per UTF-16
  // code unit (no unit and no reference gives more). UTF-8 input must have been checked.
  char* DecodeTo(Span<CharT> value, char* w);
  // checked: the caller has already checked the raw span for UTF-8.
  void DecodeInto(Span<CharT> value, Str& out, bool checked = false);
  // Finds the quote that closes the value starting at p_; has_reference tells whether an
  // '&' comes before it. The failures of a missing quote and of a '<' in the value are the
  // caller's: at is then the end of the input or the '<'.
  const CharT* FindValueEnd(CharT quote, bool* has_reference) const;
  // In this group, opened is the "<" of the element's own start tag. It is reported when the input
  // ends inside the element, since the end of the input would not tell the user which element is
  // open.
  void ReadMetadata(const CharT* opened);
  void ReadField(const CharT* opened);
  void ReadParams(TagKind kind, const CharT* opened);
  void ReadRowData(const CharT* opened);
  void ReadRowAttributes(Cell* row, size_t row_number, const CharT* row_start, uint8_t* state);
  void StoreValue(const FieldDef& def, Cell& cell, Span<CharT> raw, bool has_reference,
                  size_t row_number);
  // Returns the field index, or -1 when no field has the name. hint is the index to try first and
  // may equal the field count.
  int LookUpField(Span<CharT> name, size_t hint);

  const CharT* begin_;
  const CharT* p_;
  const CharT* end_;
  // The word for a position in messages, "byte" or "character"; the pointer is kept, not the text.
  const char* unit_;
  Table& t_;
  // Filled by ReadTag and cleared by the next ReadTag, including the one that reads an end tag.
  // Reusing it saves an allocation per tag.
  Vec<Attribute> attributes_;
  // Holds a decoded attribute name, or a text value too large to reserve for in the table. The two
  // uses do not overlap: the name is finished with before its value is stored.
  Str scratch_;
  // The decoded text of a number, boolean or Base64 value that contains references.
  Str scratch2_;
  std::basic_string<CharT> names_;  // the field names in the input's code units, back to back
  // Has one entry more than there are fields, so field i spans name_starts_[i] to name_starts_[i +
  // 1]. For "ID" and "CITY", names_ is "IDCITY" and the starts are 0, 2, 6.
  Vec<size_t> name_starts_;
  // Per field: its name holds nothing that ends a name and no '&', so input that starts with
  // it and ends the name right there names this field and no other.
  Vec<uint8_t> plain_names_;
  // From a few dozen fields on, the names (and, made on first need, their ASCII-folded
  // forms) in hash maps, so that a ROW naming its fields out of order costs no scan; on the
  // keyed hash, since the names come from the packet.
  using NameMap = std::unordered_map<std::basic_string_view<CharT>, int, platform::KeyedHasher,
                                     std::equal_to<std::basic_string_view<CharT>>,
                                     EngineAllocator<std::pair<const std::basic_string_view<CharT>, int>>>;
  // The keys are views into names_, so names_ must not change while the map is in use.
  NameMap name_index_;
  // Folding keeps the length, so name_starts_ applies to this string as well. The keys of
  // folded_index_ point into it.
  std::basic_string<CharT> folded_names_;
  NameMap folded_index_;
  // A reused buffer for the folded form of the name being looked up.
  std::basic_string<CharT> folded_scratch_;
  // These two let each section appear once and keep ROWDATA from coming before METADATA.
  bool have_metadata_ = false;
  bool have_rowdata_ = false;
};

template <typename CharT>
std::string PacketParser<CharT>::Name(Span<CharT> s) const {
  // Only messages show names: shortened, control characters escaped.
  if constexpr (sizeof(CharT) == 1) {
    return platform::MessageText(std::string_view(s.p, s.n));
  } else {
    return platform::MessageText(platform::Utf16ToUtf8(std::u16string_view(s.p, s.n)));
  }
}

// White space, comments and processing instructions between elements.
template <typename CharT>
void PacketParser<CharT>::SkipMisc() {
  // Goes round until none of the three is found, since they may follow each other in any order.
  // The XML declaration passes as a processing instruction. Other markup starting with "<!", such
  // as a DOCTYPE, stays unread and fails in the caller as an ordinary tag.
  for (;;) {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
    if (p_ + 1 < end_ && p_[0] == '<' && p_[1] == '?') {
      const CharT* at = p_;
      for (p_ += 2;; ++p_) {
        p_ = FindUnit(p_, end_, CharT('?'));
        if (p_ + 1 >= end_) Fail(at, "unterminated processing instruction");
        if (p_[1] == '>') break;
      }
      p_ += 2;
    } else if (StartsWith(p_, end_, "<!--")) {
      const CharT* at = p_;
      // The search starts behind all four units of the opening, so its own dashes cannot count
      // towards the closing: "<!-->" does not end a comment.
      for (p_ += 4;; ++p_) {
        p_ = FindUnit(p_, end_, CharT('-'));
        // A '-' with fewer than two units after it cannot begin "-->"; the test also keeps the two
        // reads below inside the input.
        if (p_ + 2 >= end_) Fail(at, "unterminated comment");
        if (p_[1] == '-' && p_[2] == '>') break;
      }
      p_ += 3;
    } else {
      return;
    }
  }
}

// Reads one tag from p_ (which is at "<"), filling attributes_; p_ ends after ">".
template <typename CharT>
typename PacketParser<CharT>::TagKind PacketParser<CharT>::ReadTag(Span<CharT>* name) {
  const CharT* at = p_;
  ++p_;
  bool end_tag = p_ < end_ && *p_ == '/';
  if (end_tag) ++p_;
  const CharT* name_start = p_;
  while (p_ < end_ && !IsSpace(*p_) && *p_ != '>' && *p_ != '/' && *p_ != '<' && *p_ != '=') ++p_;
  // The name points into the input and so stays good after attributes_ is reused.
  name->p = name_start;
  name->n = p_ - name_start;
  if (name->n == 0) Fail(at, "a tag without a name");
  attributes_.clear();
  for (;;) {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
    if (p_ >= end_) Fail(at, Format("unterminated tag <%s>", Name(*name)));
    if (*p_ == '>') {
      ++p_;
      return end_tag ? TagKind::kEnd : TagKind::kStart;
    }
    // In an end tag '/' is not taken here and falls through to the failure below: "</a/>" is
    // refused.
    if (*p_ == '/' && !end_tag) {
      if (p_ + 1 >= end_ || p_[1] != '>') Fail(p_, Format("'/' not followed by '>' in <%s>", Name(*name)));
      p_ += 2;
      return TagKind::kEmpty;
    }
    if (end_tag) Fail(p_, Format("unexpected text in end tag </%s>", Name(*name)));
    Attribute a;
    a.name.p = p_;
    while (p_ < end_ && !IsSpace(*p_) && *p_ != '=' && *p_ != '>' && *p_ != '/' && *p_ != '<') ++p_;
    a.name.n = p_ - a.name.p;
    // Reached when '=' or '<' stands where a name should begin. Without this check the loop would
    // report a nameless attribute instead.
    if (a.name.n == 0) Fail(p_, Format("unexpected character in tag <%s>", Name(*name)));
    while (p_ < end_ && IsSpace(*p_)) ++p_;
    if (p_ >= end_ || *p_ != '=') {
      Fail(p_, Format("attribute '%s' without a value in <%s>", Name(a.name), Name(*name)));
    }
    ++p_;
    while (p_ < end_ && IsSpace(*p_)) ++p_;
    if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) {
      Fail(p_, Format("attribute '%s' in <%s> has no quoted value", Name(a.name), Name(*name)));
    }
    CharT quote = *p_++;
    // Looks for the same quote that opened the value, so the other kind may appear inside it.
    const CharT* close = FindUnit(p_, end_, quote);
    if (close == end_) {
      Fail(a.name.p, Format("unterminated value of attribute '%s' in <%s>", Name(a.name), Name(*name)));
    }
    // The quote is looked for first, so a value that never closes is reported as unterminated even
    // if it runs into the next tag's '<'.
    if (FindUnit(p_, close, CharT('<')) != close) {
      Fail(FindUnit(p_, close, CharT('<')),
           Format("'<' in the value of attribute '%s' in <%s>", Name(a.name), Name(*name)));
    }
    a.value.p = p_;
    a.value.n = close - p_;
    p_ = close + 1;
    attributes_.push_back(a);
  }
}

// Accepts white space, comments and processing instructions before the end tag, and nothing else.
// It calls ReadTag, so the attributes of the opening tag must have been used by then.
template <typename CharT>
void PacketParser<CharT>::ExpectEnd(std::string_view name, const CharT* opened) {
  SkipMisc();
  if (p_ >= end_) Fail(opened, Format("unclosed element <%s> (the input ends)", name));
  if (*p_ != '<') Fail(p_, Format("text in <%s>", name));
  Span<CharT> tag;
  const CharT* at = p_;
  TagKind kind = ReadTag(&tag);
  if (kind != TagKind::kEnd) {
    Fail(at, Format("unexpected element <%s> in <%s>", Name(tag), name));
  }
  if (!SpanIs(tag.p, tag.n, name)) {
    Fail(at, Format("end tag </%s> does not match <%s>", Name(tag), name));
  }
}

// An empty element was closed by its own tag; waiting for an end tag there would consume the next
// element.
template <typename CharT>
void PacketParser<CharT>::SkipElementEnd(TagKind kind, std::string_view name,
                                         const CharT* opened) {
  if (kind == TagKind::kStart) ExpectEnd(name, opened);
}

// Sizes out for the worst case, decodes, then cuts it to the length written. value must not lie
// inside out, which may be reallocated here.
template <typename CharT>
void PacketParser<CharT>::DecodeInto(Span<CharT> value, Str& out, bool checked) {
  if constexpr (sizeof(CharT) == 1) {
    // Checking the raw bytes is enough: the references decoded later yield complete UTF-8
    // sequences, so the result stays valid.
    if (!checked && !IsValidUtf8(value.p, value.n)) Fail(value.p, "text that is not UTF-8");
    out.resize(value.n);
  } else {
    // A unit below U+10000 takes up to three bytes; a surrogate pair takes four for two units,
    // well within the six reserved.
    out.resize(3 * value.n);
  }
  out.resize(static_cast<size_t>(DecodeTo(value, out.data()) - out.data()));
}

template <typename CharT>
const CharT* PacketParser<CharT>::FindValueEnd(CharT quote, bool* has_reference) const {
  // One scan stops at whichever comes first, the closing quote or '<', and notes any '&' on the
  // way. A result other than end_ must therefore still be compared with the quote.
  return platform::FindAnyOf2Noting(p_, end_, quote, CharT('<'), CharT('&'), has_reference);
}

// Alternates between copying a plain run up to the next '&' and decoding one reference: "a &lt; b"
// is written as "a ", then "<", then " b". Nothing is bounds-checked against the output, so w must
// have the room promised at the declaration.
template <typename CharT>
char* PacketParser<CharT>::DecodeTo(Span<CharT> value, char* w) {
  const CharT* p = value.p;
  const CharT* end = value.p + value.n;
  while (p < end) {
    if constexpr (sizeof(CharT) == 1) {
      const CharT* amp = FindUnit(p, end, CharT('&'));
      std::memcpy(w, p, static_cast<size_t>(amp - p));
      w += amp - p;
      p = amp;
    } else {
      // Up to the next '&' in one pass, on the vector path where the processor has one;
      // it also stops in front of a surrogate without its other half.
      size_t read;
      w = platform::EncodeUtf8Until(p, static_cast<size_t>(end - p), w, u'&', &read);
      p += read;
      // The encoder stops early for just two reasons, so a stop at anything but '&' is a surrogate
      // without its partner.
      if (p < end && *p != '&') Fail(p, "a lone surrogate in UTF-16 text");
    }
    if (p == end) break;
    // The references text is full of, spelt out: what the search below would find.
    if (end - p >= 4 && p[2] == 't' && p[3] == ';' && (p[1] == 'l' || p[1] == 'g')) {
      *w++ = p[1] == 'l' ? '<' : '>';
      p += 4;
      continue;
    }
    // As in the test above, the length comes first so that a value ending in "&am" is not read
    // past its end.
    if (end - p >= 5 && p[1] == 'a' && p[2] == 'm' && p[3] == 'p' && p[4] == ';') {
      *w++ = '&';
      p += 5;
      continue;
    }
    // A reference is a dozen units at most: a plain loop finds its ';' sooner than a call.
    const CharT* limit = end - p > 12 ? p + 12 : end;
    // The ';' must be among the first twelve units, counting the '&'. The longest usual form,
    // "&#x10FFFF;", takes ten; one padded with many leading zeros fails below.
    const CharT* semi = p;
    while (semi < limit && *semi != ';') ++semi;
    if (semi == limit) Fail(p, "'&' without a reference");
    const CharT* name = p + 1;
    size_t n = semi - name;
    // "&#;" has n = 1 and ends up as an unknown entity, while "&#x;" enters here and is reported
    // as empty.
    if (n >= 2 && name[0] == '#') {
      uint32_t cp = 0;
      // XML allows a lowercase x only; in "&#X41;" the X is then a malformed digit.
      bool hex = name[1] == 'x';
      const CharT* d = name + (hex ? 2 : 1);
      if (d == semi) Fail(p, "an empty character reference");
      for (; d < semi; ++d) {
        uint32_t c = *d, digit;
        if (c >= '0' && c <= '9') {
          digit = c - '0';
        } else if (hex && (c | 32) >= 'a' && (c | 32) <= 'f') {
          digit = (c | 32) - 'a' + 10;
        } else {
          Fail(p, "a malformed character reference");
        }
        cp = cp * (hex ? 16 : 10) + digit;
        // Tested after each digit, so cp never exceeds 0x10FFFF before the next step, and 0x10FFFF
        // * 16 + 15 still fits in 32 bits. However long the number, it cannot wrap round to a
        // valid one. "&#x41;" gives 4, then 4 * 16 + 1 = 65, an 'A'.
        if (cp > 0x10FFFF) Fail(p, "a character reference beyond U+10FFFF");
      }
      // A surrogate has no UTF-8 form. A character beyond U+FFFF must be one reference, not a pair
      // of them.
      if (cp >= 0xD800 && cp <= 0xDFFF) Fail(p, "a character reference to a surrogate");
      w = WriteUtf8(cp, w);
    } else if (SpanIs(name, n, "lt")) {
      *w++ = '<';
    } else if (SpanIs(name, n, "gt")) {
      *w++ = '>';
    } else if (SpanIs(name, n, "amp")) {
      *w++ = '&';
    } else if (SpanIs(name, n, "quot")) {
      *w++ = '"';
    } else if (SpanIs(name, n, "apos")) {
      *w++ = '\'';
    } else {
      Fail(p, Format("unknown entity '&%s;'", Name({name, n})));
    }
    p = semi + 1;
  }
  return w;
}

// To be called once, on a table that is still empty: fields, parameters and rows are appended to
// what is there.
template <typename CharT>
void PacketParser<CharT>::Parse() {
  if constexpr (sizeof(CharT) == 1) {
    // A byte order mark is accepted at the very start and not elsewhere.
    if (StartsWith(p_, end_, "\xEF\xBB\xBF")) p_ += 3;
  } else {
    if (p_ < end_ && *p_ == 0xFEFF) ++p_;
  }
  SkipMisc();
  if (p_ >= end_) Fail(p_, "no DATAPACKET element (the input is empty)");
  if (*p_ != '<') Fail(p_, "not XML (expected '<')");
  const CharT* opened = p_;
  Span<CharT> tag;
  TagKind kind = ReadTag(&tag);
  // ReadTag reports the name of an end tag too, so the kind has to be tested as well to refuse
  // "</DATAPACKET>" here.
  if (kind == TagKind::kEnd || !SpanIs(tag.p, tag.n, "DATAPACKET")) {
    Fail(opened, Format("expected <DATAPACKET>, found <%s>", Name(tag)));
  }
  // Other attributes of the packet element are ignored.
  for (const Attribute& a : attributes_) {
    if (SpanIs(a.name.p, a.name.n, "Version")) DecodeInto(a.value, t_.packet_version);
  }
  if (kind == TagKind::kStart) {
    for (;;) {
      SkipMisc();
      if (p_ >= end_) Fail(opened, "unclosed element <DATAPACKET> (the input ends)");
      if (*p_ != '<') Fail(p_, "text in <DATAPACKET>");
      const CharT* at = p_;
      TagKind child_kind = ReadTag(&tag);
      if (child_kind == TagKind::kEnd) {
        if (!SpanIs(tag.p, tag.n, "DATAPACKET")) {
          Fail(at, Format("end tag </%s> does not match <DATAPACKET>", Name(tag)));
        }
        break;
      }
      // A second METADATA fails the flag test and ends as an unexpected element. An empty
      // <METADATA/> counts as present and leaves the table without fields.
      if (SpanIs(tag.p, tag.n, "METADATA") && !have_metadata_) {
        have_metadata_ = true;
        if (child_kind == TagKind::kStart) ReadMetadata(at);
      } else if (SpanIs(tag.p, tag.n, "ROWDATA") && !have_rowdata_) {
        // Rows are laid out and converted by the field definitions, so these must be complete
        // first.
        if (!have_metadata_) Fail(at, "ROWDATA before METADATA");
        have_rowdata_ = true;
        if (child_kind == TagKind::kStart) ReadRowData(at);
      } else {
        Fail(at, Format("unexpected element <%s> in <DATAPACKET>", Name(tag)));
      }
    }
  }
  // Also catches <DATAPACKET/>, which skips the loop. ROWDATA, by contrast, may be missing: the
  // packet then has no rows.
  if (!have_metadata_) Fail(opened, "DATAPACKET without METADATA");
  SkipMisc();
  if (p_ < end_) Fail(p_, "content after </DATAPACKET>");
  // Comes last, when the parameters and the rows have all been read.
  t_.TakeAutoincParam();
}

// Entered after the start tag and returns after the matching end tag. FIELDS and PARAMS may come
// in either order, each at most once, and either may be missing.
template <typename CharT>
void PacketParser<CharT>::ReadMetadata(const CharT* opened) {
  bool have_fields = false, have_params = false;
  for (;;) {
    SkipMisc();
    if (p_ >= end_) Fail(opened, "unclosed element <METADATA> (the input ends)");
    if (*p_ != '<') Fail(p_, "text in <METADATA>");
    const CharT* at = p_;
    Span<CharT> tag;
    TagKind kind = ReadTag(&tag);
    if (kind == TagKind::kEnd) {
      if (!SpanIs(tag.p, tag.n, "METADATA")) {
        Fail(at, Format("end tag </%s> does not match <METADATA>", Name(tag)));
      }
      return;
    }
    if (SpanIs(tag.p, tag.n, "FIELDS") && !have_fields) {
      have_fields = true;
      // No end tag follows, so the field loop below must not be entered: it would take the rest of
      // METADATA for fields.
      if (kind == TagKind::kEmpty) continue;
      for (;;) {
        SkipMisc();
        if (p_ >= end_) Fail(at, "unclosed element <FIELDS> (the input ends)");
        if (*p_ != '<') Fail(p_, "text in <FIELDS>");
        const CharT* field_at = p_;
        TagKind field_kind = ReadTag(&tag);
        if (field_kind == TagKind::kEnd) {
          if (!SpanIs(tag.p, tag.n, "FIELDS")) {
            Fail(field_at, Format("end tag </%s> does not match <FIELDS>", Name(tag)));
          }
          break;
        }
        if (!SpanIs(tag.p, tag.n, "FIELD")) {
          Fail(field_at, Format("unexpected element <%s> in <FIELDS>", Name(tag)));
        }
        // Has to run before SkipElementEnd, whose ReadTag clears the attributes this reads.
        ReadField(field_at);
        SkipElementEnd(field_kind, "FIELD", field_at);
      }
    } else if (SpanIs(tag.p, tag.n, "PARAMS") && !have_params) {
      have_params = true;
      // Takes kind along because ReadParams consumes the end tag itself.
      ReadParams(kind, at);
    } else {
      Fail(at, Format("unexpected element <%s> in <METADATA>", Name(tag)));
    }
  }
}

// Builds one FieldDef from attributes_ and appends it, so the order of the FIELD elements is the
// order of the cells in a row. The type is settled after the loop, because SUBTYPE may come after
// fieldtype and both are needed.
template <typename CharT>
void PacketParser<CharT>::ReadField(const CharT* opened) {
  FieldDef def;
  Str type_name, readonly;
  bool have_name = false, have_type = false;
  for (const Attribute& a : attributes_) {
    if (SpanIs(a.name.p, a.name.n, "attrname")) {
      DecodeInto(a.value, def.name);
      have_name = true;
    } else if (SpanIs(a.name.p, a.name.n, "fieldtype")) {
      DecodeInto(a.value, type_name);
      have_type = true;
    } else if (SpanIs(a.name.p, a.name.n, "WIDTH")) {
      int64_t width;
      // Parsed from the raw span, so blanks and references are refused. The range check makes the
      // cast to 32 bits exact.
      if (!ParseInt64(a.value.p, a.value.n, &width) || width < 0 || width > INT32_MAX) {
        Fail(a.value.p, Format("FIELD WIDTH '%s' is not a valid width", Name(a.value)));
      }
      def.width = static_cast<int32_t>(width);
    } else if (SpanIs(a.name.p, a.name.n, "readonly")) {
      bool value;
      if (!ParseBool(a.value.p, a.value.n, &value)) {
        Fail(a.value.p, Format("FIELD readonly '%s' is not a boolean", Name(a.value)));
      }
      def.readonly = value;
    } else if (SpanIs(a.name.p, a.name.n, "SUBTYPE")) {
      DecodeInto(a.value, def.subtype);
    } else {
      // Attributes not known here are kept, decoded and in order, rather than dropped or refused.
      NameValue extra;
      DecodeInto(a.name, extra.name);
      DecodeInto(a.value, extra.value);
      def.extra.push_back(std::move(extra));
    }
  }
  if (!have_name || def.name.empty()) Fail(opened, "FIELD without attrname");
  if (!have_type) {
    Fail(opened, Format("FIELD '%s' without fieldtype",
                        platform::MessageText(std::string_view(def.name.data(), def.name.size()))));
  }
  std::string_view type(type_name.data(), type_name.size());
  std::string_view subtype(def.subtype.data(), def.subtype.size());
  if (type == "i2") {
    def.type = FieldType::kInt16;
  } else if (type == "i4") {
    def.type = FieldType::kInt32;
  } else if (type == "i8") {
    def.type = FieldType::kInt64;
  } else if (type == "r8") {
    def.type = FieldType::kDouble;
  } else if (type == "boolean") {
    def.type = FieldType::kBoolean;
  } else if (type == "string") {
    def.type = FieldType::kString;
  } else if (type == "bin.hex") {
    // The subtype must be exactly "Text" for a text field. Any other one, or none, makes the field
    // binary, whose values StoreValue reads as Base64.
    def.type = subtype == "Text" ? FieldType::kText : FieldType::kBinary;
  } else {
    Fail(opened, Format("unknown field type '%s' of field '%s'", platform::MessageText(type),
                        platform::MessageText(std::string_view(def.name.data(), def.name.size()))));
  }
  // Counts on integer fields alone; on another type the subtype text is kept but the field does
  // not become autoincrement.
  def.autoinc = IsAutoincSubtype(subtype) &&
                (def.type == FieldType::kInt32 || def.type == FieldType::kInt64 ||
                 def.type == FieldType::kInt16);
  // An empty string means the definition is acceptable. Asked before the field is added, so the
  // table does not yet contain it.
  const std::string problem = t_.FieldDefProblem(def);
  if (!problem.empty()) Fail(opened, problem);
  t_.fields.push_back(std::move(def));
}

template <typename CharT>
void PacketParser<CharT>::ReadParams(TagKind kind, const CharT* opened) {
  for (const Attribute& a : attributes_) {
    NameValue param;
    DecodeInto(a.name, param.name);
    DecodeInto(a.value, param.value);
    t_.params.push_back(std::move(param));
  }
  // Last, because reading the end tag clears attributes_.
  SkipElementEnd(kind, "PARAMS", opened);
}

// Tries the hint, then an exact match, then one that ignores ASCII case, so an exact name wins
// over a field that differs in case alone. Names are compared as they stand in the input; one with
// references must be decoded first and looked up elsewhere.
template <typename CharT>
int PacketParser<CharT>::LookUpField(Span<CharT> name, size_t hint) {
  constexpr size_t kScanLimit = 32;
  const size_t count = t_.fields.size();
  auto matches = [&](size_t i) {
    size_t start = name_starts_[i], n = name_starts_[i + 1] - start;
    return n == name.n && std::memcmp(names_.data() + start, name.p, n * sizeof(CharT)) == 0;
  };
  auto fold = [](CharT c) { return c >= 'a' && c <= 'z' ? static_cast<CharT>(c - 32) : c; };
  if (hint < count && matches(hint)) return static_cast<int>(hint);
  if (count > kScanLimit) {
    const std::basic_string_view<CharT> key(name.p, name.n);
    // Built at the first lookup that misses the hint, so packets in field order never pay for it.
    // Empty can serve as "not built yet" because there are more than kScanLimit fields here.
    if (name_index_.empty()) {
      name_index_.reserve(count);
      for (size_t i = 0; i < count; ++i) {
        name_index_.emplace(std::basic_string_view<CharT>(names_.data() + name_starts_[i],
                                                          name_starts_[i + 1] - name_starts_[i]),
                            static_cast<int>(i));
      }
    }
    auto found = name_index_.find(key);
    if (found != name_index_.end()) return found->second;
    if (folded_index_.empty()) {
      folded_names_.resize(names_.size());
      for (size_t k = 0; k < names_.size(); ++k) folded_names_[k] = fold(names_[k]);
      folded_index_.reserve(count);
      for (size_t i = 0; i < count; ++i) {
        // emplace keeps the first entry for a key: if fields "id" and "ID" both fold to "ID", a
        // lookup of "Id" gives the earlier one, just as the scan below does.
        folded_index_.emplace(
            std::basic_string_view<CharT>(folded_names_.data() + name_starts_[i],
                                          name_starts_[i + 1] - name_starts_[i]),
            static_cast<int>(i));
      }
    }
    folded_scratch_.assign(name.p, name.n);
    for (CharT& c : folded_scratch_) c = fold(c);
    found = folded_index_.find(folded_scratch_);
    return found != folded_index_.end() ? found->second : -1;
  }
  for (size_t i = 0; i < count; ++i) {
    if (matches(i)) return static_cast<int>(i);
  }
  // A second pass, so that an exact match further back is preferred to a folded one further
  // forward.
  for (size_t i = 0; i < count; ++i) {
    size_t start = name_starts_[i], n = name_starts_[i + 1] - start;
    if (n != name.n) continue;
    bool same = true;
    for (size_t k = 0; k < n && same; ++k) same = fold(names_[start + k]) == fold(name.p[k]);
    if (same) return static_cast<int>(i);
  }
  return -1;
}

// First lays the field names out in the input's own code units, so that matching an attribute is a
// plain memory comparison with no conversion per row; then reads the rows. The fields must not
// change from here on.
template <typename CharT>
void PacketParser<CharT>::ReadRowData(const CharT* opened) {
  names_.clear();
  name_starts_.clear();
  name_index_.clear();
  folded_index_.clear();
  for (const FieldDef& def : t_.fields) {
    name_starts_.push_back(names_.size());
    if constexpr (sizeof(CharT) == 1) {
      names_.append(def.name.data(), def.name.size());
    } else {
      names_ += platform::Utf8ToUtf16(std::string_view(def.name.data(), def.name.size()));
    }
  }
  // The closing entry, which gives the last name its end.
  name_starts_.push_back(names_.size());
  plain_names_.assign(t_.fields.size(), 0);
  for (size_t i = 0; i < t_.fields.size(); ++i) {
    // An empty name is never plain: it would match in front of any '=' without consuming a name.
    bool plain = name_starts_[i + 1] > name_starts_[i];
    for (size_t k = name_starts_[i]; k < name_starts_[i + 1] && plain; ++k) {
      // A name such as "Unit Price" contains a blank, so it cannot appear literally as an
      // attribute name and is left to the slower lookup.
      plain = !EndsName(names_[k]) && names_[k] != '&';
    }
    plain_names_[i] = plain;
  }
  size_t row_number = 0;
  for (;;) {
    SkipMisc();
    if (p_ >= end_) Fail(opened, "unclosed element <ROWDATA> (the input ends)");
    if (*p_ != '<') Fail(p_, "text in <ROWDATA>");
    const CharT* at = p_;
    // The blank after "<ROW" tells a row from <ROWDATA>, and also sends <ROW> and <ROW/> to the
    // general path below. The length test covers the read of p_[4].
    if (end_ - p_ > 4 && p_[1] == 'R' && p_[2] == 'O' && p_[3] == 'W' && IsSpace(p_[4])) {
      // The hot path: one ROW, its attributes converted as they are scanned.
      p_ += 4;
      ++row_number;
      uint8_t state = 0;
      // The pointer is used until ReadRowAttributes returns; no other row is added in the
      // meantime.
      Cell* row = t_.AddRow(0);
      ReadRowAttributes(row, row_number, at, &state);
      // RowState may stand anywhere among the attributes, so the state is set once the whole row
      // has been read. It is 0 when the attribute is missing.
      t_.SetLastRowState(state);
      continue;
    }
    Span<CharT> tag;
    TagKind kind = ReadTag(&tag);
    if (kind == TagKind::kEnd) {
      if (!SpanIs(tag.p, tag.n, "ROWDATA")) {
        Fail(at, Format("end tag </%s> does not match <ROWDATA>", Name(tag)));
      }
      return;
    }
    if (!SpanIs(tag.p, tag.n, "ROW")) {
      Fail(at, Format("unexpected element <%s> in <ROWDATA>", Name(tag)));
    }
    // A ROW without attributes: a row of nulls.
    ++row_number;
    t_.AddRow(0);
    SkipElementEnd(kind, "ROW", at);
  }
}

// Does the work of ReadTag and the conversion together, without filling attributes_. Starts just
// after "<ROW" and returns after "/>" or after the matching </ROW>. Cells whose fields are not
// named are left as AddRow made them.
template <typename CharT>
void PacketParser<CharT>::ReadRowAttributes(Cell* row, size_t row_number, const CharT* row_start,
                                            uint8_t* state) {
  // The index of the field expected next. After the last field it equals the field count, which
  // the tests on it treat as no hint.
  size_t hint = 0;
  for (;;) {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
    if (p_ >= end_) Fail(row_start, Format("unterminated tag <ROW> (row %d)", row_number));
    if (*p_ == '/') {
      if (p_ + 1 >= end_ || p_[1] != '>') Fail(p_, Format("'/' not followed by '>' in ROW %d", row_number));
      p_ += 2;
      return;
    }
    if (*p_ == '>') {
      ++p_;
      // A row holds no child elements, so its end tag must come next.
      ExpectEnd("ROW", row_start);
      return;
    }
    Span<CharT> name{p_, 0};
    int field = -1;
    // Rows name their fields in the order of the last one: the field after the last one
    // found is tried first, against the input as it stands, before any scan.
    if (hint < plain_names_.size() && plain_names_[hint]) {
      const size_t start = name_starts_[hint], n = name_starts_[hint + 1] - start;
      // More than n units must remain so that p_[n] can be read, and that unit must end the name:
      // otherwise field "ID" would match the start of "IDX".
      if (static_cast<size_t>(end_ - p_) > n && EndsName(p_[n]) &&
          std::memcmp(p_, names_.data() + start, n * sizeof(CharT)) == 0) {
        name.n = n;
        p_ += n;
        field = static_cast<int>(hint);
      }
    }
    if (field < 0) {
      while (p_ < end_ && !EndsName(*p_)) ++p_;
      name.n = p_ - name.p;
    }
    if (name.n == 0) Fail(p_, Format("unexpected character in ROW %d", row_number));
    while (p_ < end_ && IsSpace(*p_)) ++p_;
    if (p_ >= end_ || *p_ != '=') {
      Fail(p_, Format("attribute '%s' without a value in ROW %d", Name(name), row_number));
    }
    ++p_;
    while (p_ < end_ && IsSpace(*p_)) ++p_;
    if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) {
      Fail(p_, Format("attribute '%s' in ROW %d has no quoted value", Name(name), row_number));
    }
    CharT quote = *p_++;
    bool has_reference;
    const CharT* close = FindValueEnd(quote, &has_reference);
    // The scan stopped at the end of the input or at a '<', so the value is not closed properly;
    // what follows picks the message.
    if (close == end_ || *close != quote) {
      // A missing quote is the failure to report even when a '<' comes first.
      if (close == end_ || FindUnit(close, end_, quote) == end_) {
        Fail(name.p, Format("unterminated value of attribute '%s' in ROW %d", Name(name), row_number));
      }
      Fail(close, Format("'<' in the value of attribute '%s' in ROW %d", Name(name), row_number));
    }
    Span<CharT> value{p_, static_cast<size_t>(close - p_)};
    p_ = close + 1;
    bool row_state = false;
    if (field >= 0) {
      // Found by its plain name above.
    } else if (FindUnit(name.p, name.p + name.n, CharT('&')) == name.p + name.n) {
      field = LookUpField(name, hint);
      // Considered only when no field has the name, so a field called RowState, in any letter
      // case, takes the value as ordinary data.
      row_state = field < 0 && SpanIs(name.p, name.n, "RowState");
    } else {
      // A name the writer had to spell with references (characters a name cannot hold, or
      // any non-ASCII one in the ASCII format): looked up by its decoded text.
      DecodeInto(name, scratch_);
      std::string_view decoded(scratch_.data(), scratch_.size());
      // The same precedence as LookUpField: exact first, then ignoring case.
      field = t_.FindField(decoded);
      if (field < 0) field = t_.FindFieldIgnoringCase(decoded);
      row_state = field < 0 && decoded == "RowState";
    }
    if (field < 0) {
      if (row_state) {
        int64_t s;
        // The range is what fits the single byte of the state.
        if (!ParseInt64(value.p, value.n, &s) || s < 0 || s > 255) {
          Fail(value.p, Format("RowState '%s' of ROW %d is not a row state", Name(value), row_number));
        }
        *state = static_cast<uint8_t>(s);
        // Leaves hint alone, so a RowState between two fields does not spoil the guess for the
        // next one.
        continue;
      }
      Fail(name.p, Format("ROW %d has a value for '%s', which is not a field", row_number, Name(name)));
    }
    Cell& cell = row[field];
    // Relies on a new row's cells not being present yet, so a cell already set means the field was
    // named before.
    if (cell.present) {
      Fail(name.p, Format("ROW %d gives field '%s' twice", row_number, Name(name)));
    }
    StoreValue(t_.fields[field], cell, value, has_reference, row_number);
    // With fields A, B, C and a row giving A and C, hint is 1 after A, the lookup finds C at 2,
    // and hint becomes 3.
    hint = static_cast<size_t>(field) + 1;
  }
}

// Converts one raw value by the field's type and marks the cell as present. A value that does not
// fit its type throws; nothing is rounded, cut or replaced by null.
template <typename CharT>
void PacketParser<CharT>::StoreValue(const FieldDef& def, Cell& cell, Span<CharT> raw,
                                     bool has_reference, size_t row_number) {
  // Throws, so the code after each call runs for good values only. The message shows the value as
  // it stands in the input, before decoding.
  auto bad = [&]() {
    Fail(raw.p, Format("ROW %d, field '%s' (%s): '%s' is not a valid value", row_number,
                       platform::MessageText(std::string_view(def.name.data(), def.name.size())),
                       FieldTypeName(def.type), Name(raw)));
  };
  // Numbers and booleans never need references in practice, but a writer may use them.
  Span<CharT> text = raw;
  bool decoded = false;
  // Text types are left out because they decode straight into the table further down.
  if (def.type != FieldType::kString && def.type != FieldType::kText && has_reference) {
    DecodeInto(raw, scratch2_);
    decoded = true;
  }
  // The decoded text is UTF-8 whatever CharT is, so it takes the char versions of the parsers,
  // while an undecoded value takes those for CharT.
  auto parse_text = [&]() -> std::pair<const char*, size_t> { return {scratch2_.data(), scratch2_.size()}; };
  switch (def.type) {
    case FieldType::kInt16:
    case FieldType::kInt32:
    case FieldType::kInt64: {
      int64_t v;
      bool ok = decoded ? ParseInt64(parse_text().first, parse_text().second, &v)
                        : ParseInt64(text.p, text.n, &v);
      if (!ok) bad();
      // ParseInt64 has already refused what does not fit 64 bits; the narrower types are checked
      // here. 40000 parses, but fails for an i2 field.
      if ((def.type == FieldType::kInt16 && (v < -32768 || v > 32767)) ||
          (def.type == FieldType::kInt32 && (v < INT32_MIN || v > INT32_MAX))) {
        bad();
      }
      // The sign is carried through all 64 bits, whatever the field's width: -1 in an i2 field is
      // stored as FFFFFFFFFFFFFFFF.
      cell = Cell{static_cast<uint64_t>(v), 0, 1};
      return;
    }
    case FieldType::kDouble: {
      double v;
      bool ok = decoded ? ParseDouble(parse_text().first, parse_text().second, &v)
                        : ParseDouble(text.p, text.n, &v);
      if (!ok) bad();
      uint64_t bits;
      // Copies the bits instead of converting the value, so a negative zero or the payload of a
      // NaN survives.
      std::memcpy(&bits, &v, 8);
      cell = Cell{bits, 0, 1};
      return;
    }
    case FieldType::kBoolean: {
      bool v;
      bool ok = decoded ? ParseBool(parse_text().first, parse_text().second, &v)
                        : ParseBool(text.p, text.n, &v);
      if (!ok) bad();
      cell = Cell{v ? 1u : 0u, 0, 1};
      return;
    }
    case FieldType::kBinary: {
      size_t n = decoded ? scratch2_.size() : raw.n;
      char* out = t_.StoreBytesInPlace(cell, n / 4 * 3 + 3);
      ptrdiff_t got = decoded ? DecodeBase64(scratch2_.data(), n, out) : DecodeBase64(raw.p, n, out);
      if (got < 0) {
        // The reserved bytes hold a partly decoded value, so they are given back and the cell is
        // made null before bad throws.
        t_.ShrinkLastBytes(cell, 0);
        cell.present = 0;
        bad();
      }
      // White space and padding decode to nothing, so the real size is known only now.
      t_.ShrinkLastBytes(cell, static_cast<size_t>(got));
      return;
    }
    case FieldType::kString:
    case FieldType::kText:
      if constexpr (sizeof(CharT) == 1) {
        // DecodeTo needs checked input. UTF-16 is not checked here because its encoder finds lone
        // surrogates by itself.
        if (!IsValidUtf8(raw.p, raw.n)) {
          Fail(raw.p, Format("ROW %d, field '%s': the text is not valid UTF-8", row_number,
                             std::string_view(def.name.data(), def.name.size())));
        }
      }
      // UTF-8 without references is already in its final form and is copied as it is; UTF-16
      // always has to be converted.
      if (sizeof(CharT) == 1 && !has_reference) {
        t_.StoreBytes(cell, reinterpret_cast<const char*>(raw.p), raw.n);
        return;
      }
      // Decoded straight into the table; a value whose worst case passes the size limit
      // goes through the scratch string, so that only its real size is held to the limit.
      const size_t room = sizeof(CharT) == 1 ? raw.n : 3 * raw.n;
      // 1,500,000,000 UTF-16 units could need 4,500,000,000 bytes, above the limit of
      // 4,294,967,295, yet plain ASCII text of that length takes only a third of that.
      if (room > std::numeric_limits<uint32_t>::max()) {
        DecodeInto(raw, scratch_, true);
        t_.StoreBytes(cell, scratch_.data(), scratch_.size());
        return;
      }
      char* out = t_.StoreBytesInPlace(cell, room);
      // Shrinks the bytes stored last, so nothing else may be stored between the two calls;
      // DecodeTo writes to out alone.
      t_.ShrinkLastBytes(cell, static_cast<size_t>(DecodeTo(raw, out) - out));
      return;
  }
}

// The encoding named by an XML declaration at the start of bytes, or empty.
std::string_view DeclaredEncoding(const char* p, size_t n) {
  std::string_view text(p, n);
  // The declaration counts only at the very start, so the caller passes the text without its byte
  // order mark.
  if (!text.starts_with("<?xml")) return {};
  size_t close = text.find("?>");
  if (close == std::string_view::npos) return {};
  std::string_view decl = text.substr(0, close);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  // Takes the first quote after the word: <?xml version="1.0" encoding="windows-1252"?> gives
  // windows-1252. The result is a view into the input.
  at = decl.find_first_of("\"'", at);
  if (at == std::string_view::npos) return {};
  size_t end = decl.find(decl[at], at + 1);
  if (end == std::string_view::npos) return {};
  return decl.substr(at + 1, end - at - 1);
}

bool IsUtf8Name(std::string_view name) {
  // No declared encoding means UTF-8, the default of XML.
  if (name.empty()) return true;
  std::string folded;
  for (char c : name) folded.push_back(Fold(c));
  return folded == "UTF-8" || folded == "UTF8";
}

// parse fills a new table, and the swap is reached only if it did not throw. On success the old
// contents of out move to fresh and are destroyed with it.
void ReadFresh(auto&& parse, Table& out) {
  Table fresh;
  parse(fresh);
  out.Swap(fresh);
}

}  // namespace

// The text is already decoded, so an encoding named in its XML declaration is passed over.
// Positions in messages count UTF-16 code units.
void ReadXmlPacket(const char16_t* text, size_t length, Table& out) {
  ReadFresh(
      [&](Table& t) { PacketParser<char16_t>(text, text + length, "character", t).Parse(); },
      out);
}

// Decides on the encoding in this order: a UTF-16 byte order mark, then the declared name, then
// UTF-8.
void ReadXmlPacket(const char* data, size_t size, Table& out) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(data);
  if (size >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF))) {
    if (size % 2) {
      throw EngineError(kTvDsPacketError,
                        Format("Data packet: UTF-16 text of an odd byte count (%d bytes)",
                               static_cast<int64_t>(size)));
    }
    bool little = u[0] == 0xFF;
    // Leaves out the byte order mark. size is at least 2, so the count cannot go below zero; a
    // lone mark gives an empty text, which Parse refuses.
    std::u16string text(size / 2 - 1, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned a = u[2 + 2 * i], b = u[3 + 2 * i];
      // Put together from single bytes, so neither the byte order of the machine nor the alignment
      // of data matters. After FF FE, the bytes 41 00 give 0x0041, an 'A'.
      text[i] = static_cast<char16_t>(little ? a | (b << 8) : (a << 8) | b);
    }
    ReadXmlPacket(text.data(), text.size(), out);
    return;
  }
  // Skipped just to find the declaration. The parser gets the whole buffer and passes over the
  // mark itself, which keeps its positions relative to the first byte of data.
  size_t skip = size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF ? 3 : 0;
  std::string_view encoding = DeclaredEncoding(data + skip, size - skip);
  if (!IsUtf8Name(encoding)) {
    uint32_t code_page = platform::CodePageFromName(encoding);
    // The declaration was just read as single-byte text, so a claim of UTF-16 contradicts the
    // bytes and is refused.
    if (code_page == 0 || code_page == platform::kCodePageUtf16LE ||
        code_page == platform::kCodePageUtf16BE || !platform::IsCodePageSupported(code_page)) {
      throw EngineError(kTvDsPacketError,
                        Format("Data packet: the declared encoding '%s' cannot be read", encoding));
    }
    // From here positions in messages count characters of the converted text, not bytes of the
    // input.
    std::u16string text = platform::MultiByteToWide(code_page, std::string_view(data, size));
    ReadXmlPacket(text.data(), text.size(), out);
    return;
  }
  ReadFresh([&](Table& t) { PacketParser<char>(data, data + size, "byte", t).Parse(); }, out);
}

}  // namespace tolvane::dataset::engine

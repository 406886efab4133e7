#include "dataset/engine/xml_packet_writer.h"

#include <cstring>

#include "dataset/engine/value_text.h"

namespace tolvane::dataset::engine {
namespace {

// Bytes that never go out as themselves: markup, quotes and control characters; in the
// ASCII format also every byte of a multi-byte sequence.
struct EscapeTable {
  bool utf8[256];
  bool ascii[256];
  constexpr EscapeTable() : utf8(), ascii() {
    for (int i = 0; i < 256; ++i) {
      bool special = i < 0x20 || i == '&' || i == '<' || i == '>' || i == '"';
      utf8[i] = special;
      ascii[i] = special || i >= 0x80;
    }
  }
};
constexpr EscapeTable kEscape;

// Gathers escaped text into a string, for the attribute prefixes made once per save.
struct StrOut {
  Str& s;
  void Put(const char* p, size_t n) { s.append(p, n); }
  void Put(std::string_view v) { s.append(v.data(), v.size()); }
};

template <typename Out>
void PutReference(uint32_t code_point, Out& out) {
  char text[16] = {'&', '#'};
  size_t n = 2 + FormatInt64(code_point, text + 2);
  text[n++] = ';';
  out.Put(text, n);
}

template <typename Out>
void PutEscaped(std::string_view s, bool utf8, Out& out) {
  const bool* escape = utf8 ? kEscape.utf8 : kEscape.ascii;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    const unsigned char* run = p;
    while (p < end && !escape[*p]) ++p;
    out.Put(reinterpret_cast<const char*>(run), p - run);
    if (p == end) break;
    unsigned c = *p;
    switch (c) {
      case '&': out.Put("&amp;"); ++p; continue;
      case '<': out.Put("&lt;"); ++p; continue;
      case '>': out.Put("&gt;"); ++p; continue;
      case '"': out.Put("&quot;"); ++p; continue;
      default: break;
    }
    if (c < 0x80) {
      PutReference(c, out);
      ++p;
      continue;
    }
    // A multi-byte sequence in the ASCII format: its code point as a reference. The text
    // was checked to be UTF-8 when it was stored; a broken tail still cannot overrun.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = c & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
    if (static_cast<size_t>(end - p) < len) len = end - p;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3F);
    PutReference(cp, out);
    p += len;
  }
}

// A name in name position (an attribute's name): the characters an XML name holds are
// written as they are, every other one as a numeric reference, which the engine's reader
// decodes before it looks the name up. Names of the marks packet and of ordinary tables
// never need this, and stay well-formed XML.
template <typename Out>
void PutName(std::string_view s, bool utf8, Out& out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    unsigned c = *p;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' || c == '.' ||
                       (utf8 && c >= 0x80);
    if (plain) {
      const char ch = static_cast<char>(c);
      out.Put(&ch, 1);
      ++p;
    } else if (c < 0x80) {
      PutReference(c, out);
      ++p;
    } else {
      size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      uint32_t cp = c & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
      if (static_cast<size_t>(end - p) < len) len = end - p;
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3F);
      PutReference(cp, out);
      p += len;
    }
  }
}

void PutBase64(std::string_view bytes, PacketSink& out) {
  constexpr size_t kChunk = PacketSink::kBufferSize / 4 * 3 / 2;  // a multiple of 3
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  while (n > 0) {
    size_t take = n < kChunk ? n : kChunk;
    size_t encoded = Base64EncodedSize(take);
    EncodeBase64(p, take, out.Room(encoded));
    out.Commit(encoded);
    p += take;
    n -= take;
  }
}

void PutAttribute(std::string_view name, std::string_view value, bool utf8, PacketSink& out) {
  out.PutChar(' ');
  PutName(name, utf8, out);
  out.Put("=\"");
  PutEscaped(value, utf8, out);
  out.PutChar('"');
}

std::string_view View(const Str& s) { return {s.data(), s.size()}; }

}  // namespace

void WriteXmlPacket(const Table& table, bool utf8, PacketSink& out) {
  out.Put(utf8 ? "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               : "<?xml version=\"1.0\" standalone=\"yes\"?>\n");
  out.Put("<DATAPACKET");
  PutAttribute("Version", table.packet_version.empty() ? "2.0" : View(table.packet_version), utf8,
               out);
  out.Put("><METADATA><FIELDS>");
  char number[kNumberTextMax];
  for (const FieldDef& def : table.fields) {
    out.Put("<FIELD");
    PutAttribute("attrname", View(def.name), utf8, out);
    PutAttribute("fieldtype", FieldTypeName(def.type), utf8, out);
    if (def.readonly) PutAttribute("readonly", "true", utf8, out);
    if (!def.subtype.empty()) PutAttribute("SUBTYPE", View(def.subtype), utf8, out);
    if (def.width > 0) {
      PutAttribute("WIDTH", std::string_view(number, FormatInt64(def.width, number)), utf8, out);
    }
    for (const NameValue& extra : def.extra) {
      PutAttribute(View(extra.name), View(extra.value), utf8, out);
    }
    out.Put("/>");
  }
  out.Put("</FIELDS>");
  if (!table.params.empty()) {
    out.Put("<PARAMS");
    for (const NameValue& p : table.params) PutAttribute(View(p.name), View(p.value), utf8, out);
    out.Put("/>");
  }
  out.Put("</METADATA>\n<ROWDATA>\n");

  // The " name=\"" of every field, escaped once.
  Str prefixes;
  Vec<size_t> starts;
  StrOut prefix_out{prefixes};
  for (const FieldDef& def : table.fields) {
    starts.push_back(prefixes.size());
    prefixes.push_back(' ');
    PutName(View(def.name), utf8, prefix_out);
    prefixes += "=\"";
  }
  starts.push_back(prefixes.size());

  const size_t field_count = table.FieldCount();
  std::string text;  // a UTF-16 cell's text made UTF-8
  for (size_t r = 0; r < table.RowCount(); ++r) {
    const Cell* row = table.Row(r);
    out.Put("<ROW");
    if (uint8_t state = table.RowState(r)) {
      out.Put(" RowState=\"");
      out.Put(number, FormatInt64(state, number));
      out.PutChar('"');
    }
    for (size_t f = 0; f < field_count; ++f) {
      const Cell& cell = row[f];
      if (!cell.present) continue;
      out.Put(prefixes.data() + starts[f], starts[f + 1] - starts[f]);
      switch (table.fields[f].type) {
        case FieldType::kInt16:
        case FieldType::kInt32:
        case FieldType::kInt64:
          out.Put(number, FormatInt64(static_cast<int64_t>(cell.bits), number));
          break;
        case FieldType::kDouble: {
          double d;
          std::memcpy(&d, &cell.bits, 8);
          out.Put(number, FormatDouble(d, number));
          break;
        }
        case FieldType::kBoolean:
          out.Put(cell.bits ? "TRUE" : "FALSE");
          break;
        case FieldType::kString:
        case FieldType::kText:
          PutEscaped(table.Utf8Text(cell, text), utf8, out);
          break;
        case FieldType::kBinary:
          PutBase64(table.Bytes(cell), out);
          break;
      }
      out.PutChar('"');
    }
    out.Put("/>\n");
  }
  out.Put("</ROWDATA>\n</DATAPACKET>\n");
  out.Flush();
}

}  // namespace tolvane::dataset::engine

#include "dataset_compare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "dataset/engine/binary_packet.h"
#include "dataset/engine/packet_sink.h"
#include "dataset/engine/value_text.h"
#include "dataset/engine/xml_packet_reader.h"
#include "dataset/engine/xml_packet_writer.h"
#include "fuzz_support.h"

namespace tolvane::fuzz {
namespace {

using dataset::engine::Cell;
using dataset::engine::FieldDef;
using dataset::engine::HoldsBytes;
using dataset::engine::NameValue;
using dataset::engine::Table;

int AppendToString(void* context, const void* data, size_t size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
  return 0;
}

std::string_view View(const dataset::engine::Str& s) { return {s.data(), s.size()}; }

bool SameList(const dataset::engine::Vec<NameValue>& a,
              const dataset::engine::Vec<NameValue>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  }
  return true;
}

std::string Version(const Table& t) {
  return t.packet_version.empty() ? "2.0" : std::string(View(t.packet_version));
}

// Open finding (see docs/robustness.md, "dataset: names that need escaping"): the reader
// decodes references in attribute names, so a field, parameter or extra attribute may be
// named with any character, and the writers escape names like values, with references
// that a name cannot hold. The round trip of a format is skipped for a table with a name
// that is empty or has a byte outside the ASCII name characters (in the ASCII format) or
// outside those and the non-ASCII bytes (in the UTF-8 format).
bool NameNeedsEscaping(std::string_view name, bool utf8) {
  if (name.empty()) return true;
  for (unsigned char c : name) {
    bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == ':' || c == '-' || c == '.' || (utf8 && c >= 0x80);
    if (!name_char) return true;
  }
  return false;
}

// Open finding ("dataset: metadata that is not UTF-8"): the readers keep field names,
// SUBTYPE, extra attributes, parameters and the version as given, without the UTF-8
// check that values get; the ASCII writer then takes broken bytes for sequences and
// writes other characters. That format's round trip is skipped for such tables.
bool MetadataIsUtf8(const Table& t) {
  auto ok = [](const dataset::engine::Str& s) {
    return dataset::engine::IsValidUtf8(s.data(), s.size());
  };
  if (!ok(t.packet_version)) return false;
  for (const FieldDef& def : t.fields) {
    if (!ok(def.name) || !ok(def.subtype)) return false;
    for (const NameValue& extra : def.extra) {
      if (!ok(extra.name) || !ok(extra.value)) return false;
    }
  }
  for (const NameValue& p : t.params) {
    if (!ok(p.name) || !ok(p.value)) return false;
  }
  return true;
}

bool HasNameNeedingEscaping(const Table& t, bool utf8) {
  for (const FieldDef& def : t.fields) {
    if (NameNeedsEscaping(View(def.name), utf8)) return true;
    for (const NameValue& extra : def.extra) {
      if (NameNeedsEscaping(View(extra.name), utf8)) return true;
    }
  }
  for (const NameValue& p : t.params) {
    if (NameNeedsEscaping(View(p.name), utf8)) return true;
  }
  return false;
}

bool IsNan(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return std::isnan(d);
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto fold = [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
           return fold(x) == fold(y);
         });
}

bool IsInteger(dataset::engine::FieldType type) {
  using dataset::engine::FieldType;
  return type == FieldType::kInt16 || type == FieldType::kInt32 || type == FieldType::kInt64;
}

}  // namespace

// Open finding "dataset: binary files the XML format cannot carry": the binary reader
// takes field definitions and texts that the engine never writes (empty or repeated
// names, negative widths, an autoincrement flag or a text/binary kind that disagrees with
// type and SUBTYPE, texts that are not UTF-8) when the checksum matches; such a table
// saves to XML that does not read back the same.
bool XmlCanCarry(const Table& t) {
  for (size_t f = 0; f < t.FieldCount(); ++f) {
    const FieldDef& def = t.fields[f];
    std::string_view subtype = View(def.subtype);
    if (def.name.empty() || def.width < 0) return false;
    for (size_t g = 0; g < f; ++g) {
      if (t.fields[g].name == def.name) return false;
    }
    if (def.autoinc != (IsInteger(def.type) && SameTextAscii(subtype, "Autoinc"))) return false;
    if ((def.type == dataset::engine::FieldType::kText) != (subtype == "Text") &&
        (def.type == dataset::engine::FieldType::kText ||
         def.type == dataset::engine::FieldType::kBinary)) {
      return false;
    }
  }
  for (size_t r = 0; r < t.RowCount(); ++r) {
    const Cell* row = t.Row(r);
    for (size_t f = 0; f < t.FieldCount(); ++f) {
      if (!row[f].present || !HoldsBytes(t.fields[f].type) ||
          t.fields[f].type == dataset::engine::FieldType::kBinary) {
        continue;
      }
      std::string_view bytes = t.Bytes(row[f]);
      if (!dataset::engine::IsValidUtf8(bytes.data(), bytes.size())) return false;
    }
  }
  return true;
}

std::string SavePacket(Table& table, PacketFormat format) {
  std::string out;
  table.SyncAutoincParam();
  dataset::engine::PacketSink sink(&AppendToString, &out);
  if (format == PacketFormat::kBinary) {
    dataset::engine::WriteBinaryPacket(table, sink);
  } else {
    dataset::engine::WriteXmlPacket(table, format == PacketFormat::kXmlUtf8, sink);
  }
  return out;
}

std::string TableDifference(const Table& a, const Table& b) {
  if (Version(a) != Version(b)) return "packet version";
  if (a.FieldCount() != b.FieldCount()) return "field count";
  for (size_t f = 0; f < a.FieldCount(); ++f) {
    const FieldDef& x = a.fields[f];
    const FieldDef& y = b.fields[f];
    std::string field = "field " + std::to_string(f) + ": ";
    if (x.name != y.name) return field + "name";
    if (x.type != y.type) return field + "type";
    if (x.width != y.width) return field + "width";
    if (x.readonly != y.readonly) return field + "readonly";
    if (x.autoinc != y.autoinc) return field + "autoincrement";
    if (x.subtype != y.subtype) return field + "SUBTYPE";
    if (!SameList(x.extra, y.extra)) return field + "extra attributes";
  }
  if (!SameList(a.params, b.params)) return "parameters";
  // The counter is part of the data only where something carries it: a numbered field or
  // the AUTOINCVALUE parameter (the binary format keeps it always, XML only then).
  bool counted = false;
  for (const NameValue& p : a.params) {
    std::string_view name = View(p.name);
    counted |= name.size() == 12 && std::equal(name.begin(), name.end(), "AUTOINCVALUE",
                                               [](char x, char y) {
                                                 return (x >= 'a' && x <= 'z' ? x - 32 : x) == y;
                                               });
  }
  for (const FieldDef& def : a.fields) counted |= def.autoinc;
  if (counted && a.autoinc_next != b.autoinc_next) return "autoincrement value";
  if (a.RowCount() != b.RowCount()) return "row count";
  for (size_t r = 0; r < a.RowCount(); ++r) {
    if (a.RowState(r) != b.RowState(r)) return "state of row " + std::to_string(r);
    const Cell* x = a.Row(r);
    const Cell* y = b.Row(r);
    for (size_t f = 0; f < a.FieldCount(); ++f) {
      std::string where = "row " + std::to_string(r) + " field " + std::to_string(f);
      if (!x[f].present != !y[f].present) return "presence in " + where;
      if (!x[f].present) continue;
      if (HoldsBytes(a.fields[f].type)) {
        if (a.Bytes(x[f]) != b.Bytes(y[f])) return "bytes in " + where;
      } else if (x[f].bits != y[f].bits && !(a.fields[f].type == dataset::engine::FieldType::kDouble &&
                                              IsNan(x[f].bits) && IsNan(y[f].bits))) {
        // Doubles compare bit for bit, except that a NaN's payload is not part of the data:
        // the text formats write every NaN as "nan".
        return "value in " + where;
      }
    }
  }
  return {};
}

void CheckRoundTrips(Table& table, bool check_xml) {
  static const struct {
    PacketFormat format;
    const char* name;
  } kFormats[] = {{PacketFormat::kBinary, "binary"},
                  {PacketFormat::kXml, "XML"},
                  {PacketFormat::kXmlUtf8, "UTF-8 XML"}};
  for (const auto& f : kFormats) {
    if (f.format != PacketFormat::kBinary &&
        (!check_xml || HasNameNeedingEscaping(table, f.format == PacketFormat::kXmlUtf8) ||
         (f.format == PacketFormat::kXml && !MetadataIsUtf8(table)))) {
      continue;
    }
    std::string packet = SavePacket(table, f.format);
    Table copy;
    try {
      if (f.format == PacketFormat::kBinary) {
        Check(dataset::engine::LooksBinary(packet.data(), packet.size()),
              "a saved binary packet is recognised as binary");
        dataset::engine::ReadBinaryPacket(packet.data(), packet.size(), copy);
      } else {
        dataset::engine::ReadXmlPacket(packet.data(), packet.size(), copy);
      }
    } catch (const dataset::engine::EngineError& e) {
      Fail("the engine reads back what it saved", std::string(f.name) + ": " + e.what());
    }
    std::string difference = TableDifference(table, copy);
    Check(difference.empty(), "a saved packet reads back to an equal table",
          std::string(f.name) + ": " + difference);
  }
}

}  // namespace tolvane::fuzz

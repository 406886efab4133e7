/*
 * Turns a table into a packet held in memory, compares two tables, and joins the two into a
 * round-trip check. CheckRoundTrips saves the table in each of three formats, reads every packet
 * into a new table and demands that the comparison finds nothing. The comparison returns a short
 * description of the first difference, or an empty string when the tables match. Saving brings the
 * table's autoincrement parameter up to date first, so the table passed in must be modifiable and
 * is compared as it stands after the save.
 */
#include "dataset_compare.h"

#include <algorithm>
#include <string_view>

#include "dataset/engine/binary_packet.h"
#include "dataset/engine/packet_sink.h"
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

// Sink callback: context is the std::string that SavePacket fills, so it must outlive the sink.
// The bytes are appended by length, so zero bytes in a binary packet are kept.
int AppendToString(void* context, const void* data, size_t size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
  return 0;
}

std::string_view View(const dataset::engine::Str& s) { return {s.data(), s.size()}; }

// Order counts: the same pairs in another order are a difference.
bool SameList(const dataset::engine::Vec<NameValue>& a,
              const dataset::engine::Vec<NameValue>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  }
  return true;
}

// An unset version counts as "2.0", so a table that never had one equals a copy that read "2.0"
// from its packet.
std::string Version(const Table& t) {
  return t.packet_version.empty() ? "2.0" : std::string(View(t.packet_version));
}

}  // namespace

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

// The order of the checks matters. Equal field and row counts are established before b is indexed
// with a's indexes, and equal types before a's field type decides how the cells of both are
// compared.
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
    // Matches without regard to ASCII case: 'i' (105) becomes 'I' (73), so "AutoIncValue" counts.
    // The length test comes first and keeps std::equal within the 12 letters.
    counted |= name.size() == 12 && std::equal(name.begin(), name.end(), "AUTOINCVALUE",
                                               [](char x, char y) {
                                                 return (x >= 'a' && x <= 'z' ? x - 32 : x) == y;
                                               });
  }
  for (const FieldDef& def : a.fields) counted |= def.autoinc;
  // Looking only at a is enough, since the parameters and autoinc flags of b have already proved
  // equal.
  if (counted && a.autoinc_next != b.autoinc_next) return "autoincrement value";
  if (a.RowCount() != b.RowCount()) return "row count";
  for (size_t r = 0; r < a.RowCount(); ++r) {
    if (a.RowState(r) != b.RowState(r)) return "state of row " + std::to_string(r);
    const Cell* x = a.Row(r);
    const Cell* y = b.Row(r);
    for (size_t f = 0; f < a.FieldCount(); ++f) {
      std::string where = "row " + std::to_string(r) + " field " + std::to_string(f);
      // The negations reduce both flags to true or false, so differing nonzero values still agree.
      if (!x[f].present != !y[f].present) return "presence in " + where;
      // An absent cell has no value to compare, so whatever its bits hold is ignored.
      if (!x[f].present) continue;
      if (HoldsBytes(a.fields[f].type)) {
        // Text set as UTF-16 is kept so until it is written; every packet holds it as
        // UTF-8, so text is compared as UTF-8.
        std::string scratch_a, scratch_b;
        if (a.Utf8Text(x[f], scratch_a) != b.Utf8Text(y[f], scratch_b)) {
          return "bytes in " + where;
        }
      } else if (x[f].bits != y[f].bits) {
        // By bits, 0.0 and -0.0 differ although == calls them equal.
        return "value in " + where;  // doubles too: bit for bit, NaN payloads included
      }
    }
  }
  return {};
}

void CheckRoundTrips(Table& table) {
  static const struct {
    PacketFormat format;
    const char* name;
  } kFormats[] = {{PacketFormat::kBinary, "binary"},
                  {PacketFormat::kXml, "XML"},
                  {PacketFormat::kXmlUtf8, "UTF-8 XML"}};
  for (const auto& f : kFormats) {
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
      // Only the engine's own error is reported here; another exception type passes through to the
      // caller.
      Fail("the engine reads back what it saved", std::string(f.name) + ": " + e.what());
    }
    std::string difference = TableDifference(table, copy);
    Check(difference.empty(), "a saved packet reads back to an equal table",
          std::string(f.name) + ": " + difference);
  }
}

}  // namespace tolvane::fuzz

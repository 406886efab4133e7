// Small helpers of the engine tests: saving a table into a string and building tables
// through the engine's own append calls.
#pragma once

#include <string>

#include "dataset/engine/binary_packet.h"
#include "dataset/engine/packet_sink.h"
#include "dataset/engine/table.h"
#include "dataset/engine/xml_packet_writer.h"

namespace tolvane::dataset::engine::testing {

inline int AppendToString(void* context, const void* data, size_t size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
  return 0;
}

enum class Format { kBinary, kXml, kXmlUtf8 };

inline std::string Save(Table& table, Format format) {
  std::string out;
  table.SyncAutoincParam();
  PacketSink sink(&AppendToString, &out);
  if (format == Format::kBinary) {
    WriteBinaryPacket(table, sink);
  } else {
    WriteXmlPacket(table, format == Format::kXmlUtf8, sink);
  }
  return out;
}

inline std::string S(const Str& s) { return std::string(s.data(), s.size()); }

inline FieldDef Def(const char* name, FieldType type, const char* subtype = "") {
  FieldDef def;
  def.name = name;
  def.type = type;
  def.subtype = subtype;
  return def;
}

}  // namespace tolvane::dataset::engine::testing

// The reader of XML data packets: DATAPACKET with METADATA (FIELDS of FIELD definitions,
// PARAMS) and ROWDATA (ROW elements holding one attribute per non-null field). It is a
// dedicated one-pass scanner, not a general XML parser: it knows the few elements of a
// packet, converts each ROW attribute straight into its typed cell, and reports anything
// else as an error that names the element, the field and the offset.
#pragma once

#include <cstddef>

#include "dataset/engine/table.h"

namespace tolvane::dataset::engine {

// Bytes: UTF-8 (with or without a byte order mark), UTF-16 with its byte order mark, or
// any code page named by the XML declaration. Offsets in errors count bytes.
void ReadXmlPacket(const char* data, size_t size, Table& out);
// UTF-16 text. Offsets in errors count characters (code units).
void ReadXmlPacket(const char16_t* text, size_t length, Table& out);

}  // namespace tolvane::dataset::engine

// The writer of XML data packets in the two text formats: ASCII, where every character
// outside ASCII is a numeric character reference, and raw UTF-8. Doubles are written in
// their shortest exact form, binary contents as Base64, and every control character, quote
// and markup character as a reference, so that the reader gets back exactly what was kept.
#pragma once

#include "dataset/engine/packet_sink.h"
#include "dataset/engine/table.h"

namespace tolvane::dataset::engine {

void WriteXmlPacket(const Table& table, bool utf8, PacketSink& out);

}  // namespace tolvane::dataset::engine

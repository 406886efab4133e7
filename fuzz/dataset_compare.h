// Comparing two engine tables and saving one into memory, for the dataset targets' round
// trips: whatever the engine reads it must write and read back to an equal table.
#pragma once

#include <string>

#include "dataset/engine/table.h"

namespace tolvane::fuzz {

enum class PacketFormat { kBinary, kXml, kXmlUtf8 };

// The packet bytes of table in format (AUTOINCVALUE brought up to date first, as the
// engine does before every save).
std::string SavePacket(dataset::engine::Table& table, PacketFormat format);
// Empty when the tables hold the same metadata and rows; otherwise the first difference.
std::string TableDifference(const dataset::engine::Table& a, const dataset::engine::Table& b);
// Saves table in every format, reads each back and fails the run on any difference or
// error.
void CheckRoundTrips(dataset::engine::Table& table);

}  // namespace tolvane::fuzz

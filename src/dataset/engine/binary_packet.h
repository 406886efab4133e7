// The engine's own binary packet format (".cds" files). Everything little-endian; all
// counts are unsigned; a string is a u32 byte count and that many bytes (UTF-8 for names
// and texts).
//
//   offset size  content
//   0      8     magic 89 54 56 44 53 0D 0A 1A ("\x89TVDS\r\n\x1A": not text, and a
//                file mangled by a line-break conversion shows at once)
//   8      2     format version, 1; a reader refuses a version newer than its own and
//                keeps reading every older one
//   10     2     header size in bytes (48 in version 1; a later version may append header
//                fields, which an older layout's reader steps over)
//   12     4     flags, 0 (no flag is defined; a reader refuses any other value)
//   16     8     file size in bytes, trailer included (a shorter file is truncated)
//   24     8     row count
//   32     4     field count
//   36     4     parameter count
//   40     8     total bytes of the string and binary values of all rows
//   48           DATAPACKET Version (string)
//                fields, each: name (string), type (u8: 0 i2, 1 i4, 2 i8, 3 r8,
//                  4 boolean, 5 string, 6 bin.hex Text, 7 bin.hex binary), flags (u8:
//                  1 readonly, 2 autoincrement), width (i32), SUBTYPE (string), extra
//                  attribute count (u32) and that many name and value strings
//                parameters, each: name and value (strings)
//                next autoincrement value (i64)
//                rows, each: row state (u8), presence bitmap (one bit per field, field f
//                  in bit f % 8 of byte f / 8, set when the field has a value), then the
//                  present values in field order: i2 2 bytes, i4 4, i8 8, r8 8 (IEEE-754
//                  bits), boolean 1 (0 or 1), string and bin.hex a string
//   end-8  4     trailer magic "TVDE"
//   end-4  4     CRC-32C (Castagnoli) of every byte before the trailer
#pragma once

#include <cstddef>

#include "dataset/engine/packet_sink.h"
#include "dataset/engine/table.h"

namespace tolvane::dataset::engine {

inline constexpr char kBinaryMagic[8] = {'\x89', 'T', 'V', 'D', 'S', '\r', '\n', '\x1A'};
inline constexpr uint16_t kBinaryVersion = 1;

bool LooksBinary(const char* data, size_t size);
void WriteBinaryPacket(const Table& table, PacketSink& out);
// Replaces out only when the whole file was read and checked; the values are copied.
void ReadBinaryPacket(const char* data, size_t size, Table& out);
// The same for a file read into a block of the engine's memory: the new table keeps the
// block as the store of its string and binary values, which stay where they lie in the
// file. The block is the reader's in every case (released when the packet is refused).
void ReadBinaryPacket(RawBuffer<char>&& block, Table& out);

}  // namespace tolvane::dataset::engine

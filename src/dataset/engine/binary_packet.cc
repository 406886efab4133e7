/*
 * Writes a table as one little-endian binary packet and reads it back. The packet is a header, the
 * metadata (version, fields, parameters, next autoincrement value), the rows, and a trailer with a
 * checksum. The writer goes over the table twice, first to measure and then to write, because the
 * header comes first and holds the sizes. The reader checks the file as a whole before it parses
 * any content, then fills a temporary table and swaps it into the caller's at the very end, so a
 * refused packet leaves the caller's table as it was. Writer and reader must agree on the order
 * and width of the items.
 */
#include "dataset/engine/binary_packet.h"

#include <cstring>
#include <limits>
#include <string>

#include "dataset/engine/value_text.h"
#include "platform/format.h"

namespace tolvane::dataset::engine {

using platform::Format;

namespace {

// Signature 8, version 2, header size 2, flags 4, file size 8, rows 8, field count 4, parameter
// count 4 and value bytes 8 make 48.
constexpr size_t kHeaderSize = 48;
constexpr char kTrailerMagic[4] = {'T', 'V', 'D', 'E'};

template <typename T>
void PutLE(PacketSink& out, T value) {
  using U = std::make_unsigned_t<T>;
  // Shifting the value instead of copying its memory gives the same bytes on any host: the 16-bit
  // 0x0102 is written as 02 01. The unsigned type keeps the sign out of the shifts.
  U u = static_cast<U>(value);
  char bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>(u >> (8 * i));
  out.Put(bytes, sizeof(T));
}

template <typename T>
T GetLE(const unsigned char* p) {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  // Each byte is widened to U before the shift; as a plain int it could not be shifted by 32 or
  // more for the 8-byte types. Reading single bytes also means p needs no alignment.
  for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
  return static_cast<T>(u);
}

// The 4-byte length comes first, so "ab" takes 6 bytes. The measuring pass counts these prefixes
// as 4 per string, or 8 per name and value pair.
void PutString(PacketSink& out, std::string_view s) {
  PutLE<uint32_t>(out, static_cast<uint32_t>(s.size()));
  out.Put(s);
}

std::string_view View(const Str& s) { return {s.data(), s.size()}; }

}  // namespace

bool LooksBinary(const char* data, size_t size) {
  // The size test comes first so that memcmp does not read past the end of short data.
  return size >= sizeof kBinaryMagic && std::memcmp(data, kBinaryMagic, sizeof kBinaryMagic) == 0;
}

void WriteBinaryPacket(const Table& table, PacketSink& out) {
  const size_t fields = table.FieldCount();
  const size_t rows = table.RowCount();
  // The file size goes into the header, so the values are measured first.
  uint64_t body = 0;
  // Counts the bytes of string and binary values without their length prefixes. The reader
  // reserves memory by it and compares its own sum with it.
  uint64_t value_bytes = 0;
  {
    body += 4 + table.packet_version.size();
    for (const FieldDef& def : table.fields) {
      // In order: name with its length, type, flags, width, subtype with its length, count of
      // extra attributes. An item added to the writing loop below must be added here too, or the
      // file size in the header will be wrong and the reader will refuse the packet.
      body += 4 + def.name.size() + 1 + 1 + 4 + 4 + def.subtype.size() + 4;
      for (const NameValue& e : def.extra) body += 8 + e.name.size() + e.value.size();
    }
    for (const NameValue& p : table.params) body += 8 + p.name.size() + p.value.size();
    body += 8;
    // One state byte and one presence bit per field, rounded up to whole bytes: 10 fields need 2
    // bitmap bytes, so 3 bytes per row.
    size_t fixed_per_row = 1 + (fields + 7) / 8;
    body += rows * fixed_per_row;
    for (size_t r = 0; r < rows; ++r) {
      const Cell* row = table.Row(r);
      for (size_t f = 0; f < fields; ++f) {
        // An absent value takes no bytes beyond its cleared bit in the bitmap.
        if (!row[f].present) continue;
        switch (table.fields[f].type) {
          case FieldType::kInt16: body += 2; break;
          case FieldType::kInt32: body += 4; break;
          case FieldType::kInt64:
          case FieldType::kDouble: body += 8; break;
          case FieldType::kBoolean: body += 1; break;
          default: {
            // Must equal the length of what Utf8Text yields for the same cell in the writing pass,
            // also for cells held as UTF-16.
            const size_t size = table.Utf8Size(row[f]);
            body += 4 + size;
            value_bytes += size;
          }
        }
      }
    }
  }
  out.Put(kBinaryMagic, sizeof kBinaryMagic);
  PutLE<uint16_t>(out, kBinaryVersion);
  PutLE<uint16_t>(out, kHeaderSize);
  PutLE<uint32_t>(out, 0);
  // The whole file: header, body, and the 8 bytes of trailer magic and checksum.
  PutLE<uint64_t>(out, kHeaderSize + body + 8);
  PutLE<uint64_t>(out, rows);
  PutLE<uint32_t>(out, static_cast<uint32_t>(fields));
  PutLE<uint32_t>(out, static_cast<uint32_t>(table.params.size()));
  PutLE<uint64_t>(out, value_bytes);

  PutString(out, View(table.packet_version));
  for (const FieldDef& def : table.fields) {
    PutString(out, View(def.name));
    out.PutChar(static_cast<char>(def.type));
    // Bit 0 is readonly and bit 1 autoinc, so a field with both has the value 3.
    out.PutChar(static_cast<char>((def.readonly ? 1 : 0) | (def.autoinc ? 2 : 0)));
    PutLE<int32_t>(out, def.width);
    PutString(out, View(def.subtype));
    PutLE<uint32_t>(out, static_cast<uint32_t>(def.extra.size()));
    for (const NameValue& e : def.extra) {
      PutString(out, View(e.name));
      PutString(out, View(e.value));
    }
  }
  for (const NameValue& p : table.params) {
    PutString(out, View(p.name));
    PutString(out, View(p.value));
  }
  PutLE<int64_t>(out, table.autoinc_next);

  const size_t bitmap_size = (fields + 7) / 8;
  std::string text;  // a UTF-16 cell's text made UTF-8
  for (size_t r = 0; r < rows; ++r) {
    const Cell* row = table.Row(r);
    char* head = out.Room(1 + bitmap_size);
    head[0] = static_cast<char>(table.RowState(r));
    // The loop below only sets bits, so the bitmap has to start as zeros.
    std::memset(head + 1, 0, bitmap_size);
    for (size_t f = 0; f < fields; ++f) {
      // Field 10 sets bit 2 of the second bitmap byte, which is head[2] because head[0] holds the
      // row state.
      if (row[f].present) head[1 + f / 8] = static_cast<char>(head[1 + f / 8] | (1 << (f % 8)));
    }
    out.Commit(1 + bitmap_size);
    for (size_t f = 0; f < fields; ++f) {
      const Cell& cell = row[f];
      if (!cell.present) continue;
      switch (table.fields[f].type) {
        // Narrowing keeps the low bytes: -2 is written as FE FF, and the reader extends the sign
        // again.
        case FieldType::kInt16: PutLE<int16_t>(out, static_cast<int16_t>(cell.bits)); break;
        case FieldType::kInt32: PutLE<int32_t>(out, static_cast<int32_t>(cell.bits)); break;
        case FieldType::kInt64:
        // A double travels as its 64 raw bits, so it comes back exactly.
        case FieldType::kDouble: PutLE<uint64_t>(out, cell.bits); break;
        case FieldType::kBoolean: out.PutChar(cell.bits ? 1 : 0); break;
        default: PutString(out, table.Utf8Text(cell, text));
      }
    }
  }
  // Taken before the trailer goes out: the reader computes its checksum over the bytes ahead of
  // the trailer, so the trailer must not be part of it.
  uint32_t crc = out.Crc();
  out.Put(kTrailerMagic, sizeof kTrailerMagic);
  PutLE<uint32_t>(out, crc);
  out.Flush();
}

namespace {

// Reads forward through the packet and throws an EngineError with the byte position when an item
// would pass the end. The data is not owned and must outlive the cursor and the views it returns.
class Cursor {
 public:
  Cursor(const char* data, size_t end) : data_(reinterpret_cast<const unsigned char*>(data)), end_(end) {}

  size_t Position() const { return at_; }
  // Does not check its argument. The position must not exceed the end by the next Take, whose
  // subtraction relies on that.
  void Seek(size_t at) { at_ = at; }

  [[noreturn]] void Fail(const std::string& what) const { FailAt(at_, what); }
  [[noreturn]] static void FailAt(size_t at, const std::string& what) {
    throw EngineError(kTvDsPacketError,
                      Format("Binary data packet: %s at byte %d", what, at));
  }

  const unsigned char* Take(size_t n, const char* what) {
    // Comparing with the bytes left avoids at_ + n, which could wrap around for a huge n.
    if (n > end_ - at_) Fail(Format("truncated %s", what));
    const unsigned char* p = data_ + at_;
    at_ += n;
    return p;
  }
  template <typename T>
  T Get(const char* what) {
    return GetLE<T>(Take(sizeof(T), what));
  }
  // The view points into the packet and nothing is copied. A length larger than the remaining
  // bytes fails in Take before the view is made.
  std::string_view String(const char* what) {
    uint32_t n = Get<uint32_t>(what);
    return {reinterpret_cast<const char*>(Take(n, what)), n};
  }
  void StringInto(Str& out, const char* what) {
    std::string_view s = String(what);
    out.assign(s.data(), s.size());
  }

 private:
  const unsigned char* data_;
  size_t end_;
  size_t at_ = 0;
};

}  // namespace

namespace {

// What the fixed header says, once the file as a whole has been checked against it.
struct Header {
  uint16_t header_size;
  uint64_t rows;
  uint32_t field_count;
  uint32_t param_count;
  uint64_t value_bytes;
  size_t trailer;  // where the trailer starts: the end of the packet's content
};

// The signature, the version and header fields, the file's size, the trailer and the
// checksum: everything that is checked before a single value is read.
Header ReadHeader(const char* data, size_t size) {
  if (!LooksBinary(data, size)) Cursor::FailAt(0, "no binary packet signature");
  // With at least 56 bytes, the fixed header fields can all be read and the trailer position below
  // cannot go under zero.
  if (size < kHeaderSize + 8) {
    Cursor::FailAt(size, Format("truncated: the file has %d bytes", size));
  }
  Cursor header(data, size);
  header.Take(8, "signature");
  uint16_t version = header.Get<uint16_t>("header");
  uint16_t header_size = header.Get<uint16_t>("header");
  const uint32_t flags = header.Get<uint32_t>("header");
  if (version == 0) Cursor::FailAt(8, "format version 0 is not valid");
  if (version > kBinaryVersion) {
    Cursor::FailAt(8, Format("format version %d is newer than this engine reads (%d)", version,
                             kBinaryVersion));
  }
  // A larger header is accepted: ReadPacket starts the content at header_size, which skips the
  // additional bytes.
  if (header_size < kHeaderSize) Cursor::FailAt(10, Format("header size %d is too small", header_size));
  // No flag is defined: a file that sets one was written for a reader that knows it (or is
  // damaged), and reading it as if the flags were 0 could misread every value.
  if (flags != 0) Cursor::FailAt(12, Format("header flags %d are not 0", flags));
  uint64_t file_size = header.Get<uint64_t>("header");
  // The size must match exactly. A 100-byte file that claims 120 is truncated, and one that claims
  // 80 has 20 bytes too many. This also fixes the trailer at the last 8 bytes.
  if (file_size > size) {
    Cursor::FailAt(size, Format("truncated: the file has %d of its %d bytes", size, file_size));
  }
  if (file_size < size) {
    Cursor::FailAt(file_size, Format("%d bytes after the end of the packet", size - file_size));
  }
  const size_t trailer = size - 8;
  if (std::memcmp(data + trailer, kTrailerMagic, 4) != 0) {
    Cursor::FailAt(trailer, "no trailer: the file is corrupted");
  }
  uint32_t stored_crc = GetLE<uint32_t>(reinterpret_cast<const unsigned char*>(data) + trailer + 4);
  // Runs before the counts are read, so plain damage is reported as corruption and not as some odd
  // count further on.
  if (Crc32c(0, data, trailer) != stored_crc) {
    Cursor::FailAt(trailer, "checksum mismatch: the file is corrupted");
  }
  Header h;
  h.header_size = header_size;
  // The cursor stands at byte 24 here, just after the file size; these reads must keep the order
  // in which the writer put the items.
  h.rows = header.Get<uint64_t>("header");
  h.field_count = header.Get<uint32_t>("header");
  h.param_count = header.Get<uint32_t>("header");
  h.value_bytes = header.Get<uint64_t>("header");
  h.trailer = trailer;
  return h;
}

FieldDef ReadFieldDef(Cursor& in, const Table& t, size_t trailer) {
  FieldDef def;
  in.StringInto(def.name, "field name");
  // Noted before the read so that the error names the byte of the type itself, not the one after
  // it.
  size_t at = in.Position();
  uint8_t type = in.Get<uint8_t>("field type");
  if (type > kTvDsBinary) {
    Cursor::FailAt(at, Format("unknown field type %d of field '%s'", type, View(def.name)));
  }
  def.type = static_cast<FieldType>(type);
  uint8_t flags = in.Get<uint8_t>("field flags");
  def.readonly = flags & 1;
  def.autoinc = flags & 2;
  def.width = in.Get<int32_t>("field width");
  in.StringInto(def.subtype, "field subtype");
  uint32_t extras = in.Get<uint32_t>("field attributes");
  // An attribute takes at least 8 bytes for its two lengths, so such a count cannot be true. A
  // smaller false count ends in a truncated read inside the loop.
  if (extras > trailer) in.Fail("attribute count beyond the file");
  for (uint32_t k = 0; k < extras; ++k) {
    NameValue e;
    in.StringInto(e.name, "field attribute");
    in.StringInto(e.value, "field attribute");
    def.extra.push_back(std::move(e));
  }
  // The table holds the fields read before this one, and this one is added only after the check
  // has passed.
  const std::string problem = t.FieldDefProblem(def);
  if (!problem.empty()) Cursor::FailAt(in.Position(), problem);
  return def;
}

// The packet version, the fields, the parameters and the next autoincrement value.
void ReadMetadata(Cursor& in, const Header& h, Table& t) {
  in.StringInto(t.packet_version, "packet version");
  if (!IsValidUtf8(t.packet_version.data(), t.packet_version.size())) {
    in.Fail("a packet version that is not UTF-8");
  }
  // Turns down an impossible count before the loop starts; a field definition takes far more than
  // one byte.
  if (h.field_count > h.trailer) in.Fail("field count beyond the file");
  for (uint32_t i = 0; i < h.field_count; ++i) t.fields.push_back(ReadFieldDef(in, t, h.trailer));
  if (h.param_count > h.trailer) in.Fail("parameter count beyond the file");
  for (uint32_t i = 0; i < h.param_count; ++i) {
    NameValue p;
    in.StringInto(p.name, "parameter");
    in.StringInto(p.value, "parameter");
    if (p.name.empty() || !IsValidUtf8(p.name.data(), p.name.size()) ||
        !IsValidUtf8(p.value.data(), p.value.size())) {
      in.Fail("a parameter that a PARAMS element cannot carry");
    }
    t.params.push_back(std::move(p));
  }
  t.autoinc_next = in.Get<int64_t>("autoincrement value");
}

// The rows. With block (the memory data lies in, owned by the engine), the table takes the
// block as its byte buffer and its string and binary cells refer to their values where
// they lie; without, the values are copied out of data.
void ReadRows(Cursor& in, const Header& h, const char* data, size_t size,
              RawBuffer<char>* block, Table& t) {
  const size_t fields = h.field_count;
  const size_t bitmap_size = (fields + 7) / 8;
  // A row takes at least its state byte and bitmap, so with 10 fields and 1000 bytes left there
  // can be at most 333 rows. Dividing the space left, instead of multiplying the row count, keeps
  // a huge count from overflowing.
  if (h.rows > (h.trailer - in.Position()) / (1 + bitmap_size) || h.value_bytes > h.trailer) {
    in.Fail("row count beyond the file");
  }
  // A crafted header must not make the reader reserve far more than the file could hold:
  // the cells reserved up front stay within sixteen times the file's size.
  uint64_t reserve_rows = h.rows;
  // A 1000-byte file with 10 fields reserves at most 100 rows. This bounds only the reservation;
  // the loop still goes through h.rows. Without fields there is nothing to divide by.
  if (fields && reserve_rows > size / fields) reserve_rows = size / fields;
  // The table must have the block before cells can refer into it. The data pointer stays in use
  // afterwards, so adopting must not move the bytes.
  if (block) t.AdoptBytes(std::move(*block));
  t.Reserve(static_cast<size_t>(reserve_rows), block ? 0 : static_cast<size_t>(h.value_bytes));
  uint64_t value_bytes = 0;
  for (uint64_t r = 0; r < h.rows; ++r) {
    const unsigned char* head = in.Take(1 + bitmap_size, "row");
    Cell* row = t.AddRow(head[0]);
    const unsigned char* bitmap = head + 1;
    for (size_t f = 0; f < fields; ++f) {
      // The cell stays as AddRow made it, and no bytes are consumed for it.
      if (!(bitmap[f / 8] & (1 << (f % 8)))) continue;
      Cell& cell = row[f];
      const FieldDef& def = t.fields[f];
      switch (def.type) {
        case FieldType::kInt16:
          // Goes through int64_t so that the sign fills all 64 bits: FE FF is read as -2 and not
          // as 65534.
          cell = Cell{static_cast<uint64_t>(static_cast<int64_t>(in.Get<int16_t>("value"))), 0, 1};
          break;
        case FieldType::kInt32:
          cell = Cell{static_cast<uint64_t>(static_cast<int64_t>(in.Get<int32_t>("value"))), 0, 1};
          break;
        case FieldType::kInt64:
        case FieldType::kDouble:
          cell = Cell{in.Get<uint64_t>("value"), 0, 1};
          break;
        case FieldType::kBoolean: {
          size_t at = in.Position();
          uint8_t b = in.Get<uint8_t>("value");
          if (b > 1) Cursor::FailAt(at, Format("row %d, field '%s': %d is not a boolean", static_cast<int64_t>(r + 1), View(def.name), b));
          cell = Cell{b, 0, 1};
          break;
        }
        default: {
          // Texts are checked like the XML reader checks them: a checksum only shows that
          // the bytes are as written, not who wrote them.
          size_t at = in.Position();
          std::string_view s = in.String("value");
          if (def.type != FieldType::kBinary && !IsValidUtf8(s.data(), s.size())) {
            Cursor::FailAt(at, Format("row %d, field '%s': the text is not valid UTF-8",
                                      static_cast<int64_t>(r + 1), View(def.name)));
          }
          if (block) {
            // The cell gets an offset from the start of the block: a value that begins at byte 200
            // of the packet is stored as 200, with its length.
            t.ReferToBytes(cell, static_cast<size_t>(s.data() - data), s.size());
          } else {
            t.StoreBytes(cell, s.data(), s.size());
          }
          value_bytes += s.size();
        }
      }
    }
  }
  // The rows must end exactly where the trailer starts; bytes left over mean that the counts and
  // the content disagree.
  if (in.Position() != h.trailer) in.Fail("unexpected bytes after the rows");
  if (value_bytes != h.value_bytes) {
    in.Fail("the value byte count does not match the header");
  }
}

// When block is given, data and size must describe that same block, since cells then keep offsets
// into it.
void ReadPacket(const char* data, size_t size, RawBuffer<char>* block, Table& out) {
  const Header h = ReadHeader(data, size);
  Cursor in(data, h.trailer);
  in.Seek(h.header_size);
  // Has to come before the first read. In a 56-byte file the trailer starts at 48, so a header
  // size of 50 would place the content past the cursor's end.
  if (h.header_size > h.trailer) in.Fail("truncated header");
  Table t;
  ReadMetadata(in, h, t);
  ReadRows(in, h, data, size, block, t);
  // Reached only when the whole packet has been read, so an exception above leaves out untouched.
  out.Swap(t);
}

}  // namespace

// String and binary values are copied into the table, so the caller may free data once this
// returns.
void ReadBinaryPacket(const char* data, size_t size, Table& out) {
  ReadPacket(data, size, nullptr, out);
}

void ReadBinaryPacket(RawBuffer<char>&& block, Table& out) {
  // Held here until the table takes it, so that a packet refused before its rows still
  // releases the block on the way out.
  RawBuffer<char> held(std::move(block));
  // Passed by pointer and not moved yet: ReadRows moves the block into the table once the header,
  // the metadata and the row count have been accepted.
  ReadPacket(held.Data(), held.Size(), &held, out);
}

}  // namespace tolvane::dataset::engine

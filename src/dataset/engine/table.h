// The engine's in-memory table: field definitions, packet parameters (AUTOINCVALUE among
// them), rows of typed cells and the one record being appended. Rows live in one flat
// array of cells and their strings and binary contents in one byte buffer, so that a load
// or a save touches memory in order and a table of a million rows is three blocks.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dataset/engine/engine_abi.h"
#include "dataset/engine/memory.h"

namespace tolvane::dataset::engine {

enum class FieldType : int32_t {
  kInt16 = kTvDsInt16,
  kInt32 = kTvDsInt32,
  kInt64 = kTvDsInt64,
  kDouble = kTvDsDouble,
  kBoolean = kTvDsBoolean,
  kString = kTvDsString,
  kText = kTvDsText,
  kBinary = kTvDsBinary,
};

// The packet's name of a type ("i4", "bin.hex", ...).
const char* FieldTypeName(FieldType type);
// Whether SUBTYPE text marks an autoincrement field ("Autoinc" in any letter case).
bool IsAutoincSubtype(std::string_view subtype);
inline bool HoldsBytes(FieldType type) { return type >= FieldType::kString; }

// An error the engine reports through its C interface: a status and a UTF-8 message.
class EngineError : public std::runtime_error {
 public:
  EngineError(TvDsStatus status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  TvDsStatus Status() const { return status_; }

 private:
  TvDsStatus status_;
};

struct NameValue {
  Str name;
  Str value;
};

struct FieldDef {
  Str name;
  FieldType type = FieldType::kString;
  int32_t width = 0;  // 0: the packet gave no WIDTH
  bool readonly = false;
  bool autoinc = false;  // SUBTYPE Autoinc: numbered by the engine
  Str subtype;
  Vec<NameValue> extra;  // FIELD attributes the engine has no meaning for, kept as given
};

// One value. Numbers and booleans sit in bits (a double by its bit pattern); strings and
// binary contents are size bytes at offset bits of the table's byte buffer.
struct Cell {
  uint64_t bits;
  uint32_t size;
  uint32_t present;  // kCellNull, kCellPresent or kCellUtf16
};

inline constexpr uint32_t kCellNull = 0;  // the attribute was absent
inline constexpr uint32_t kCellPresent = 1;
// Text of a string field kept as the UTF-16 code units it was given in (size is their
// byte count): a UTF-16 caller fills rows without a conversion per value, and the text is
// made UTF-8 only when a packet is written.
inline constexpr uint32_t kCellUtf16 = 2;

// The string and binary values of a table: chunks of bytes that never move, so that the
// store grows without copying what it holds and fits the free blocks of a heap that earlier
// work left behind instead of asking for one block as large as all values. A value lies in
// one chunk; its place is the chunk's number (the bits from kChunkShift up) and the offset
// in it. A chunk a binary file was read into can be taken whole as the first.
class ByteStore {
 public:
  static constexpr int kChunkShift = 40;
  static constexpr uint64_t kOffsetMask = (uint64_t{1} << kChunkShift) - 1;

  ByteStore() = default;
  ByteStore(const ByteStore&) = delete;
  ByteStore& operator=(const ByteStore&) = delete;
  void Swap(ByteStore& other) noexcept {
    chunks_.swap(other.chunks_);
    std::swap(size_, other.size_);
  }

  // Where the bytes at place start. Every place a value was given lies in a chunk but an
  // empty value's in a store that has none yet.
  const char* At(uint64_t place) const {
    if (chunks_.empty()) return nullptr;
    return chunks_[place >> kChunkShift].Data() + (place & kOffsetMask);
  }
  // Whether size bytes at place lie inside what the store holds (an empty value always).
  bool Holds(uint64_t place, size_t size) const {
    if (size == 0) return true;
    const size_t chunk = place >> kChunkShift;
    return chunk < chunks_.size() && (place & kOffsetMask) + size <= chunks_[chunk].Size();
  }
  size_t Size() const { return size_; }  // bytes held, over all chunks
  // The place the next byte goes to when it fits the last chunk: a mark to shrink back to.
  uint64_t End() const {
    return chunks_.empty() ? 0 : Place(chunks_.size() - 1, chunks_.back().Size());
  }

  // Room for the first bytes in one chunk (a load that knows its total).
  void Reserve(size_t bytes);
  // Room for n bytes in one piece, to be filled by the caller; *place says where it is.
  char* Grow(size_t n, uint64_t* place);
  void Append(const char* data, size_t n, uint64_t* place) {
    char* at = Grow(n, place);
    if (n) std::memcpy(at, data, n);
  }
  // Gives back every byte from mark on (a mark End gave, or a place of the last value).
  void ShrinkTo(uint64_t mark);
  // An empty store takes block as its first chunk, full.
  void Adopt(RawBuffer<char>&& block);

 private:
  static uint64_t Place(size_t chunk, size_t offset) {
    return static_cast<uint64_t>(chunk) << kChunkShift | offset;
  }
  Vec<RawBuffer<char>> chunks_;  // each filled up to its capacity, never grown
  size_t size_ = 0;
};

// Row states as data packets write them; rows appended with the change log on are kInserted.
inline constexpr uint8_t kRowInserted = 4;

class Table {
 public:
  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  Table(Table&& other) noexcept { Swap(other); }

  void Swap(Table& other) noexcept;
  void Clear();

  // Metadata.
  Str packet_version;  // DATAPACKET Version; empty means "2.0"
  Vec<FieldDef> fields;
  Vec<NameValue> params;  // in packet order; AUTOINCVALUE's text follows autoinc_next
  int64_t autoinc_next = 1;

  size_t FieldCount() const { return fields.size(); }
  // Exact lookup; from a few dozen fields on through a hash index that follows the fields
  // as readers append them, so that checking each new field against the earlier ones
  // stays linear in the field count.
  int FindField(std::string_view name) const;             // exact
  int FindFieldIgnoringCase(std::string_view name) const;  // ASCII letters folded
  // Why def cannot join the fields (empty or repeated name, the reserved name RowState,
  // a negative width, flags that disagree with type and SUBTYPE, text that is not UTF-8,
  // an extra attribute named like a known one), or empty when it can. Both readers ask,
  // so a table either format holds is one that both formats carry.
  std::string FieldDefProblem(const FieldDef& def) const;
  // Sets autoinc_next from the AUTOINCVALUE parameter (when there is one).
  void TakeAutoincParam();
  // Writes autoinc_next into the AUTOINCVALUE parameter when the packet has one, or adds
  // it when a field is numbered by the engine.
  void SyncAutoincParam();

  // Rows.
  size_t RowCount() const { return states_.Size(); }
  const Cell* Row(size_t row) const { return cells_.Data() + row * fields.size(); }
  uint8_t RowState(size_t row) const { return states_.Data()[row]; }
  std::string_view Bytes(const Cell& cell) const { return {bytes_.At(cell.bits), cell.size}; }
  size_t ByteCount() const { return bytes_.Size(); }
  // Whether a string or binary cell's bytes lie inside the table's byte store.
  bool HoldsBytesOf(const Cell& cell) const { return bytes_.Holds(cell.bits, cell.size); }
  // The UTF-8 text of a string or text cell: its bytes, or for a kCellUtf16 cell its code
  // units converted into scratch (lone surrogates become U+FFFD).
  std::string_view Utf8Text(const Cell& cell, std::string& scratch) const;
  // The byte count of that UTF-8 text (the cell's size unless it is kCellUtf16).
  size_t Utf8Size(const Cell& cell) const;

  // Loading: reserve, add zeroed rows, store bytes into a cell of the newest row (the
  // pointer AddRow returns is valid until the next AddRow).
  void Reserve(size_t rows, size_t bytes);
  Cell* AddRow(uint8_t state);
  void SetLastRowState(uint8_t state) { states_.Data()[states_.Size() - 1] = state; }
  void StoreBytes(Cell& cell, const char* data, size_t size);
  // Room for size bytes of a cell's content, to be filled by the caller (Base64 decoding
  // straight into place); ShrinkBytes gives back what was not used.
  char* StoreBytesInPlace(Cell& cell, size_t size);
  void ShrinkLastBytes(Cell& cell, size_t used);
  // Loading in place: an empty table takes a block that holds its values as its byte
  // buffer (values stored later go behind them), and a cell refers to size bytes at offset.
  void AdoptBytes(RawBuffer<char>&& block) { bytes_.Adopt(std::move(block)); }
  void ReferToBytes(Cell& cell, size_t offset, size_t size) {
    cell.bits = offset;
    cell.size = static_cast<uint32_t>(size);
    cell.present = kCellPresent;
  }

  // The change log and appending one record.
  bool LogChanges() const { return log_changes_; }
  void SetLogChanges(bool on);
  bool Appending() const { return appending_; }
  void BeginAppend();
  void SetInt(int field, int64_t value);
  void SetDouble(int field, double value);
  void SetBool(int field, bool value);
  // UTF-8 (checked unless the caller vouches for it), or the bytes of a binary field.
  void SetText(int field, std::string_view data, bool known_valid = false);
  // UTF-16 text: kept as it is by string and text fields, converted for the others.
  void SetText16(int field, std::u16string_view text);
  void Post();
  void CancelAppend();

 private:
  Cell& PendingCell(int field);
  void StoreInt(const FieldDef& def, Cell& cell, int64_t value);
  // SetInt and SetDouble (int64_t or double): one conversion per field type.
  template <typename Number>
  void SetNumber(int field, Number value);

  void IndexFieldNames() const;
  void ResetFieldIndex() const {
    field_slots_.clear();
    indexed_fields_ = 0;
  }

  // Open addressing over field numbers + 1 (0: empty); covers fields[0, indexed_fields_).
  mutable Vec<int32_t> field_slots_;
  mutable size_t indexed_fields_ = 0;
  RawBuffer<Cell> cells_;
  RawBuffer<uint8_t> states_;
  ByteStore bytes_;
  bool log_changes_ = true;
  bool appending_ = false;
  Vec<Cell> pending_;
  uint64_t pending_bytes_start_ = 0;
};

}  // namespace tolvane::dataset::engine

/*
 * Holds a dataset's fields, parameters and rows, and checks or converts each value on its way into
 * a cell. Rows arrive in two ways: a load calls AddRow and fills the cells itself, while an append
 * runs BeginAppend, the Set methods and then Post or CancelAppend. An append keeps its cells apart
 * in pending_, but its strings go straight into the shared byte store, so Post has only cells to
 * copy and CancelAppend cuts the store back to a mark. The fields must be settled before the first
 * row, because a row is found by multiplying its number by the field count.
 */
#include "dataset/engine/table.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "dataset/engine/value_text.h"
#include "platform/code_pages.h"
#include "platform/format.h"
#include "platform/keyed_hash.h"

namespace tolvane::dataset::engine {

using platform::Format;

// Text and binary fields share one packet name; the SUBTYPE tells them apart, which is why
// FieldDefProblem insists that the two agree.
const char* FieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::kInt16: return "i2";
    case FieldType::kInt32: return "i4";
    case FieldType::kInt64: return "i8";
    case FieldType::kDouble: return "r8";
    case FieldType::kBoolean: return "boolean";
    case FieldType::kString: return "string";
    case FieldType::kText:
    case FieldType::kBinary: return "bin.hex";
  }
  return "?";
}

bool IsAutoincSubtype(std::string_view subtype) {
  constexpr std::string_view kAutoinc = "AUTOINC";
  if (subtype.size() != kAutoinc.size()) return false;
  for (size_t i = 0; i < subtype.size(); ++i) {
    char c = subtype[i] >= 'a' && subtype[i] <= 'z' ? static_cast<char>(subtype[i] - 32) : subtype[i];
    if (c != kAutoinc[i]) return false;
  }
  return true;
}

namespace {

// Bytes outside a to z pass unchanged, so the non-ASCII letters of a UTF-8 name must match exactly
// and no locale plays a part.
char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::string_view View(const Str& s) { return {s.data(), s.size()}; }

std::string FieldName(const FieldDef& def) { return std::string(def.name.data(), def.name.size()); }

}  // namespace

// The move constructor and Clear both rest on this, so a member added to the class has to be
// swapped here too. The name index travels with the fields it describes.
void Table::Swap(Table& other) noexcept {
  packet_version.swap(other.packet_version);
  fields.swap(other.fields);
  params.swap(other.params);
  std::swap(autoinc_next, other.autoinc_next);
  cells_.Swap(other.cells_);
  states_.Swap(other.states_);
  bytes_.Swap(other.bytes_);
  std::swap(log_changes_, other.log_changes_);
  std::swap(appending_, other.appending_);
  pending_.swap(other.pending_);
  std::swap(pending_bytes_start_, other.pending_bytes_start_);
  field_slots_.swap(other.field_slots_);
  std::swap(indexed_fields_, other.indexed_fields_);
}

// The old contents end up in the local table and are freed with it; what remains are the defaults,
// with the change log on and numbering from 1.
void Table::Clear() {
  Table empty;
  Swap(empty);
}

namespace {
constexpr size_t kFieldScanLimit = 32;
// Field names come from the packet, so the probe runs must not be at the mercy of names
// chosen to collide under a hash with a fixed seed: the process's keyed hash.
size_t NameHash(std::string_view name) { return static_cast<size_t>(platform::KeyedHash(name)); }
}  // namespace

void Table::IndexFieldNames() const {
  // Fewer fields than were indexed means some were removed, and slots could point past the end, so
  // the index starts over.
  if (indexed_fields_ > fields.size()) ResetFieldIndex();
  // At most half the slots are ever taken, so a probe always meets an empty one and ends. The 33rd
  // field is the first to need the index: 64 slots double until they reach 132, giving 256, which
  // lasts up to 128 fields. The 129th makes it 1024.
  if (fields.size() * 2 > field_slots_.size()) {
    size_t slots = 64;
    while (slots < fields.size() * 4) slots *= 2;
    field_slots_.assign(slots, 0);
    indexed_fields_ = 0;
  }
  // The slot count is a power of two, so the mask does the work of a remainder.
  const size_t mask = field_slots_.size() - 1;
  for (; indexed_fields_ < fields.size(); ++indexed_fields_) {
    const std::string_view name = View(fields[indexed_fields_].name);
    size_t i = NameHash(name) & mask;
    // The first field of a name keeps the slot, as the scan would find it first.
    while (field_slots_[i] != 0 && View(fields[field_slots_[i] - 1].name) != name) {
      i = (i + 1) & mask;
    }
    if (field_slots_[i] == 0) field_slots_[i] = static_cast<int32_t>(indexed_fields_ + 1);
  }
}

int Table::FindField(std::string_view name) const {
  // A short list is scanned directly and never builds the index.
  if (fields.size() <= kFieldScanLimit) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (View(fields[i].name) == name) return static_cast<int>(i);
    }
    return -1;
  }
  IndexFieldNames();
  const size_t mask = field_slots_.size() - 1;
  // Single entries are never taken out of the index, so an empty slot proves that the name is
  // absent.
  for (size_t i = NameHash(name) & mask; field_slots_[i] != 0; i = (i + 1) & mask) {
    if (View(fields[field_slots_[i] - 1].name) == name) return field_slots_[i] - 1;
  }
  return -1;
}

int Table::FindFieldIgnoringCase(std::string_view name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (SameTextAscii(View(fields[i].name), name)) return static_cast<int>(i);
  }
  return -1;
}

// The first rule broken gives the message. Call it before def is added to the fields, or it would
// find itself and be reported as defined twice.
std::string Table::FieldDefProblem(const FieldDef& def) const {
  const std::string_view name = View(def.name);
  auto utf8 = [](const Str& s) { return IsValidUtf8(s.data(), s.size()); };
  if (name.empty()) return "a field without a name";
  // Checked before the name is quoted, so that the messages below stay valid UTF-8 themselves.
  if (!utf8(def.name)) return "a field name that is not UTF-8";
  const std::string quoted = "field '" + std::string(name) + "'";
  if (FindField(name) >= 0) return quoted + " defined twice";
  if (name == "RowState") return "the field name 'RowState', which rows use for their state";
  if (def.width < 0) return quoted + " with a negative WIDTH";
  if (!utf8(def.subtype)) return quoted + " with a SUBTYPE that is not UTF-8";
  const bool integer = def.type == FieldType::kInt16 || def.type == FieldType::kInt32 ||
                       def.type == FieldType::kInt64;
  // The flag must be set exactly when an integer field has the Autoinc subtype: an i4 field with
  // it needs the flag, a string field with the same subtype must not have it.
  if (def.autoinc != (integer && IsAutoincSubtype(View(def.subtype)))) {
    return quoted + " whose autoincrement flag disagrees with its type and SUBTYPE";
  }
  if ((def.type == FieldType::kText && View(def.subtype) != "Text") ||
      (def.type == FieldType::kBinary && View(def.subtype) == "Text")) {
    return quoted + " whose text or binary kind disagrees with its SUBTYPE";
  }
  for (const NameValue& extra : def.extra) {
    std::string_view extra_name = View(extra.name);
    if (extra_name.empty() || !utf8(extra.name) || !utf8(extra.value) ||
        extra_name == "attrname" || extra_name == "fieldtype" || extra_name == "WIDTH" ||
        extra_name == "readonly" || extra_name == "SUBTYPE") {
      return quoted + " with an attribute that a FIELD element cannot carry";
    }
  }
  return {};
}

namespace {
constexpr std::string_view kAutoincParam = "AUTOINCVALUE";
}

// Without such a parameter autoinc_next keeps its value.
void Table::TakeAutoincParam() {
  for (const NameValue& p : params) {
    if (SameTextAscii(View(p.name), kAutoincParam)) {
      int64_t value;
      if (!ParseInt64(p.value.data(), p.value.size(), &value)) {
        throw EngineError(kTvDsPacketError,
                          Format("Data packet: PARAMS AUTOINCVALUE '%s' is not a valid integer",
                                 std::string_view(p.value.data(), p.value.size())));
      }
      autoinc_next = value;
    }
  }
}

void Table::SyncAutoincParam() {
  char text[kNumberTextMax];
  size_t n = FormatInt64(autoinc_next, text);
  for (NameValue& p : params) {
    if (SameTextAscii(View(p.name), kAutoincParam)) {
      p.value.assign(text, n);
      return;
    }
  }
  // One parameter serves the whole table, however many fields are numbered, since they all draw on
  // the same counter.
  for (const FieldDef& def : fields) {
    if (def.autoinc) {
      params.push_back({Str(kAutoincParam), Str(text, n)});
      return;
    }
  }
}

namespace {

// The chunks of a store that grows value by value double from a small first one up to a
// size that free blocks of a used heap still have room for.
constexpr size_t kFirstChunk = 4096;
// Reached after eight doublings from 4 KB. A larger single value still gets a chunk of its own
// size.
constexpr size_t kLargestChunk = size_t{1} << 20;

}  // namespace

// Works only on a store without chunks; later calls change nothing.
void ByteStore::Reserve(size_t bytes) {
  if (!chunks_.empty() || bytes == 0) return;
  RawBuffer<char> chunk;
  chunk.Reserve(bytes);
  chunks_.push_back(std::move(chunk));
}

char* ByteStore::Grow(size_t n, uint64_t* place) {
  // An empty value takes no space and creates no chunk, so the caller gets no pointer to write
  // through.
  if (n == 0) {
    *place = End();
    return nullptr;
  }
  // A value is never split. With 192 bytes left in an 8 KB chunk, a value of 300 bytes opens a 16
  // KB chunk and the 192 bytes stay unused.
  if (chunks_.empty() || chunks_.back().Capacity() - chunks_.back().Size() < n) {
    size_t capacity =
        chunks_.empty() ? kFirstChunk : std::min(kLargestChunk, chunks_.back().Capacity() * 2);
    if (capacity < n) capacity = n;
    RawBuffer<char> chunk;
    chunk.Reserve(capacity);
    chunks_.push_back(std::move(chunk));
  }
  // Taken only now, because push_back may move the chunk objects, though not the bytes they own.
  RawBuffer<char>& last = chunks_.back();
  *place = Place(chunks_.size() - 1, last.Size());
  size_ += n;
  return last.Grow(n);  // within the capacity: the chunk does not move
}

// The mark's upper bits name the chunk to keep and its lower bits the length to keep of it. For
// chunk 0 and offset 100, every later chunk is dropped and the first is cut to 100 bytes. The
// offset must not exceed what that chunk holds, or the subtraction from size_ would wrap.
void ByteStore::ShrinkTo(uint64_t mark) {
  const size_t chunk = static_cast<size_t>(mark >> kChunkShift);
  while (chunks_.size() > chunk + 1) {
    size_ -= chunks_.back().Size();
    chunks_.pop_back();
  }
  // A mark taken from a store without chunks is 0, and there may still be no chunk to cut.
  if (chunk < chunks_.size()) {
    const size_t offset = static_cast<size_t>(mark & kOffsetMask);
    size_ -= chunks_[chunk].Size() - offset;
    chunks_[chunk].Shrink(offset);
  }
}

void ByteStore::Adopt(RawBuffer<char>&& block) {
  // Read before the move, after which block need no longer know its size.
  const size_t size = block.Size();
  // As the first chunk it gets number 0, so a plain offset into the block is already a valid
  // place; ReferToBytes depends on that.
  chunks_.push_back(std::move(block));
  size_ += size;
}

void Table::Reserve(size_t rows, size_t bytes) {
  // The field count enters here, so the fields have to be defined before this call.
  cells_.Reserve(rows * fields.size());
  states_.Reserve(rows);
  bytes_.Reserve(bytes);
}

Cell* Table::AddRow(uint8_t state) {
  *states_.Grow(1) = state;
  Cell* row = cells_.Grow(fields.size());
  // All zero bytes make a null cell, so fields the loader leaves alone read as absent.
  if (!fields.empty()) std::memset(static_cast<void*>(row), 0, fields.size() * sizeof(Cell));
  return row;
}

// Copies the bytes to the end of the store. What the cell referred to before stays there unused,
// as values are not overwritten in place.
void Table::StoreBytes(Cell& cell, const char* data, size_t size) {
  // The cell's size has only 32 bits; a longer value would be cut silently.
  if (size > std::numeric_limits<uint32_t>::max()) {
    throw EngineError(kTvDsFieldError, "A value is larger than 4 GB");
  }
  uint64_t place;
  bytes_.Append(data, size, &place);
  cell.bits = place;
  cell.size = static_cast<uint32_t>(size);
  cell.present = 1;
}

// The cell counts as holding all size bytes at once, so the caller must fill them or hand the rest
// back through ShrinkLastBytes. For size 0 the result is null.
char* Table::StoreBytesInPlace(Cell& cell, size_t size) {
  if (size > std::numeric_limits<uint32_t>::max()) {
    throw EngineError(kTvDsFieldError, "A value is larger than 4 GB");
  }
  uint64_t place;
  char* at = bytes_.Grow(size, &place);
  cell.bits = place;
  cell.size = static_cast<uint32_t>(size);
  cell.present = 1;
  return at;
}

// The cell must own the newest value in the store, since everything behind the kept bytes goes. If
// 12 bytes were reserved and 10 filled, used is 10 and the next value starts right after them.
void Table::ShrinkLastBytes(Cell& cell, size_t used) {
  bytes_.ShrinkTo(cell.bits + used);
  cell.size = static_cast<uint32_t>(used);
}

// Turning the log on leaves existing rows as they are; only later posts are marked.
void Table::SetLogChanges(bool on) {
  if (!on) {
    // Merging the log: the rows appended under it become plain data.
    uint8_t* states = states_.Data();
    for (size_t i = 0; i < states_.Size(); ++i) {
      // The whole state is compared, so a row whose state has other bits as well keeps it.
      if (states[i] == kRowInserted) states[i] = 0;
    }
  }
  log_changes_ = on;
}

void Table::BeginAppend() {
  // A record still open is posted, not dropped. If that post throws, the record stays open and no
  // new one begins.
  if (appending_) Post();
  pending_.assign(fields.size(), Cell{0, 0, 0});
  // Values stored from here on belong to the open record, which lets CancelAppend remove them
  // together.
  pending_bytes_start_ = bytes_.End();
  appending_ = true;
}

// Every setter passes through here first, so the mode, the index and the readonly flag are checked
// before anything is stored. Post numbers autoincrement fields without it, so those may be
// readonly.
Cell& Table::PendingCell(int field) {
  if (!appending_) {
    throw EngineError(kTvDsStateError, "Dataset not in insert mode");
  }
  if (field < 0 || static_cast<size_t>(field) >= fields.size()) {
    throw EngineError(kTvDsArgumentError, Format("Field index %d out of range", field));
  }
  if (fields[field].readonly) {
    throw EngineError(kTvDsFieldError,
                      Format("Field '%s' cannot be modified", FieldName(fields[field])));
  }
  return pending_[field];
}

// Narrow types are checked against their own range: 40000 is refused for an i2 field but fits an
// i4.
void Table::StoreInt(const FieldDef& def, Cell& cell, int64_t value) {
  int64_t low = std::numeric_limits<int64_t>::min(), high = std::numeric_limits<int64_t>::max();
  if (def.type == FieldType::kInt16) low = -32768, high = 32767;
  if (def.type == FieldType::kInt32) low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
  if (value < low || value > high) {
    throw EngineError(kTvDsFieldError, Format("Value %s is out of range for field '%s' (%s)",
                                              std::to_string(value), FieldName(def),
                                              FieldTypeName(def.type)));
  }
  // Kept sign-extended to 64 bits whatever the field's width, so -1 has all bits set and reads
  // back the same way for each integer type.
  cell.bits = static_cast<uint64_t>(value);
  cell.size = 0;
  cell.present = 1;
}

template <typename Number>
void Table::SetNumber(int field, Number value) {
  constexpr bool kInteger = std::is_same_v<Number, int64_t>;
  static_assert(kInteger || std::is_same_v<Number, double>);
  Cell& cell = PendingCell(field);
  const FieldDef& def = fields[field];
  char text[kNumberTextMax];
  // Run only where the text is needed, for a string cell or an error message, so storing a plain
  // number formats nothing.
  auto format = [&] {
    if constexpr (kInteger) {
      return FormatInt64(value, text);
    } else {
      return FormatDouble(value, text);
    }
  };
  switch (def.type) {
    case FieldType::kInt16:
    case FieldType::kInt32:
    case FieldType::kInt64:
      // NaN fails the equality test and is refused like 2.5, while 3.0 is stored as 3. The upper
      // bound is exclusive because 2^63 itself does not fit, whereas -2^63 does.
      if constexpr (!kInteger) {
        // Only whole numbers in range convert; the cast below is then exact.
        if (!(std::nearbyint(value) == value) || !(value >= -9223372036854775808.0) ||
            !(value < 9223372036854775808.0)) {
          throw EngineError(kTvDsFieldError,
                            Format("%s is not an integer value for field '%s' (%s)",
                                   std::string_view(text, format()), FieldName(def),
                                   FieldTypeName(def.type)));
        }
      }
      StoreInt(def, cell, static_cast<int64_t>(value));
      return;
    case FieldType::kDouble: {
      // An integer beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      double d = static_cast<double>(value);
      std::memcpy(&cell.bits, &d, 8);
      cell.size = 0;
      cell.present = 1;
      return;
    }
    case FieldType::kBoolean:
      // Anything but zero is true, 0.5 and NaN included.
      cell = Cell{value != 0 ? 1u : 0u, 0, 1};
      return;
    case FieldType::kString:
    case FieldType::kText:
      // Arguments are evaluated before the call, so format() has filled text by the time
      // StoreBytes copies it.
      StoreBytes(cell, text, format());
      return;
    case FieldType::kBinary:
      break;
  }
  throw EngineError(kTvDsFieldError,
                    Format(kInteger ? "Field '%s' is binary and cannot take an integer"
                                    : "Field '%s' is binary and cannot take a floating point value",
                           FieldName(def)));
}

void Table::SetInt(int field, int64_t value) { SetNumber(field, value); }

void Table::SetDouble(int field, double value) { SetNumber(field, value); }

void Table::SetBool(int field, bool value) {
  Cell& cell = PendingCell(field);
  const FieldDef& def = fields[field];
  switch (def.type) {
    case FieldType::kInt16:
    case FieldType::kInt32:
    case FieldType::kInt64:
      StoreInt(def, cell, value ? 1 : 0);
      return;
    case FieldType::kDouble: {
      double d = value ? 1.0 : 0.0;
      std::memcpy(&cell.bits, &d, 8);
      cell.size = 0;
      cell.present = 1;
      return;
    }
    case FieldType::kBoolean:
      cell = Cell{value ? 1u : 0u, 0, 1};
      return;
    case FieldType::kString:
    case FieldType::kText:
      if (value) {
        StoreBytes(cell, "True", 4);
      } else {
        StoreBytes(cell, "False", 5);
      }
      return;
    case FieldType::kBinary:
      break;
  }
  throw EngineError(kTvDsFieldError,
                    Format("Field '%s' is binary and cannot take a boolean", FieldName(def)));
}

// Text is parsed into the field's own type. A parse or range error is thrown before the cell
// changes, so the record stays open with the value it had.
void Table::SetText(int field, std::string_view data, bool known_valid) {
  Cell& cell = PendingCell(field);
  const FieldDef& def = fields[field];
  switch (def.type) {
    case FieldType::kInt16:
    case FieldType::kInt32:
    case FieldType::kInt64: {
      int64_t value;
      if (!ParseInt64(data.data(), data.size(), &value)) {
        throw EngineError(kTvDsFieldError,
                          Format("'%s' is not a valid integer value for field '%s'", data,
                                 FieldName(def)));
      }
      StoreInt(def, cell, value);
      return;
    }
    case FieldType::kDouble: {
      double value;
      if (!ParseDouble(data.data(), data.size(), &value)) {
        throw EngineError(kTvDsFieldError,
                          Format("'%s' is not a valid floating point value for field '%s'",
                                 data, FieldName(def)));
      }
      std::memcpy(&cell.bits, &value, 8);
      cell.size = 0;
      cell.present = 1;
      return;
    }
    case FieldType::kBoolean: {
      bool value;
      if (!ParseBool(data.data(), data.size(), &value)) {
        throw EngineError(kTvDsFieldError,
                          Format("'%s' is not a valid boolean value for field '%s'", data,
                                 FieldName(def)));
      }
      cell = Cell{value ? 1u : 0u, 0, 1};
      return;
    }
    case FieldType::kString:
    case FieldType::kText:
      // Only text is checked; the bytes of a binary field enter below this test and may be
      // anything.
      if (!known_valid && !IsValidUtf8(data.data(), data.size())) {
        throw EngineError(kTvDsFieldError,
                          Format("The text for field '%s' is not valid UTF-8", FieldName(def)));
      }
      [[fallthrough]];
    case FieldType::kBinary:
      // Empty data gives a present cell of size 0, which is distinct from a null one.
      StoreBytes(cell, data.data(), data.size());
      return;
  }
}

void Table::SetText16(int field, std::u16string_view text) {
  Cell& cell = PendingCell(field);
  const FieldDef& def = fields[field];
  // Kept as UTF-16 only while its UTF-8 form surely stays within a cell's 4 GB, so that
  // every text taken here can be written; longer text is measured the UTF-8 way now.
  if ((def.type == FieldType::kString || def.type == FieldType::kText) &&
      text.size() <= std::numeric_limits<uint32_t>::max() / 3) {
    // One UTF-16 unit needs at most three UTF-8 bytes, hence the limit of a third of the range;
    // two bytes per unit then fit the size as well.
    StoreBytes(cell, reinterpret_cast<const char*>(text.data()), text.size() * 2);
    // Must follow StoreBytes, which marks the cell as ordinary bytes.
    cell.present = kCellUtf16;
    return;
  }
  if (def.type == FieldType::kBinary) {
    throw EngineError(kTvDsArgumentError,
                      Format("Field '%s' is binary: its content is bytes, not text",
                             FieldName(def)));
  }
  // Numbers and booleans are parsed from the converted text, and over-long strings meet the size
  // check in StoreBytes. The converter's output needs no second UTF-8 check.
  SetText(field, platform::Utf16ToUtf8(text), true);
}

// Counts without converting, and has to agree with what Utf8Text produces. The units 0x61, 0xE9,
// 0xD83D, 0xDE00 take 8 bytes in the cell and come to 1 + 2 + 4 = 7 here.
size_t Table::Utf8Size(const Cell& cell) const {
  if (cell.present != kCellUtf16 || cell.size == 0) return cell.size;
  const char* p = bytes_.At(cell.bits);
  auto unit = [p](size_t i) {
    char16_t c;
    // Copied out because a value may start at an odd address.
    std::memcpy(&c, p + 2 * i, 2);
    return static_cast<uint32_t>(c);
  };
  const size_t n = cell.size / 2;
  size_t size = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = unit(i);
    if (c < 0x80) {
      size += 1;
    } else if (c < 0x800) {
      size += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      const uint32_t d = unit(i + 1);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        size += 4;
        // The low half was counted with its pair and must not be counted again as a lone
        // surrogate.
        ++i;
      } else {
        size += 3;
      }
    } else {
      size += 3;  // the rest of the plane, and U+FFFD for a lone surrogate
    }
  }
  return size;
}

// The view points into the table for a cell of plain bytes and into scratch for a UTF-16 one, so a
// caller must finish with it before reusing scratch.
std::string_view Table::Utf8Text(const Cell& cell, std::string& scratch) const {
  if (cell.present != kCellUtf16) return Bytes(cell);
  scratch.clear();
  // A store without chunks has no address to copy from.
  if (cell.size == 0) return scratch;
  // The units sit at any byte offset: copied out before they are read as char16_t.
  std::u16string units(cell.size / 2, u'\0');
  std::memcpy(units.data(), bytes_.At(cell.bits), units.size() * 2);
  platform::AppendUtf16ToUtf8(units, scratch);
  return scratch;
}

void Table::Post() {
  if (!appending_) {
    throw EngineError(kTvDsStateError, "Dataset not in insert mode");
  }
  // Counted in a copy, so a post that throws uses up no numbers.
  int64_t next = autoinc_next;
  for (size_t i = 0; i < fields.size(); ++i) {
    // A value set by the caller is kept. Two unset fields with the counter at 7 get 7 and 8, in
    // field order, and the counter moves on to 9.
    if (fields[i].autoinc && !pending_[i].present) {
      if (fields[i].type != FieldType::kInt64 && next > std::numeric_limits<int32_t>::max()) {
        throw EngineError(kTvDsFieldError,
                          Format("The autoincrement value %s does not fit field '%s'",
                                 std::to_string(next), FieldName(fields[i])));
      }
      pending_[i] = Cell{static_cast<uint64_t>(next), 0, 1};
      ++next;
    }
  }
  // Both arrays grow before either is committed, so a failed post leaves the rows whole.
  uint8_t* state = states_.Grow(1);
  try {
    cells_.Append(pending_.data(), pending_.size());
  } catch (...) {
    // RowCount goes by the states, so a state without its cells would count as a row that does not
    // exist.
    states_.Shrink(states_.Size() - 1);
    throw;
  }
  *state = log_changes_ ? kRowInserted : 0;
  autoinc_next = next;
  appending_ = false;
}

// Does nothing when no record is open. Otherwise all bytes stored since BeginAppend go, including
// values that a later Set replaced, so no other row may store bytes in between. The counter is
// untouched, as only Post advances it.
void Table::CancelAppend() {
  if (!appending_) return;
  bytes_.ShrinkTo(pending_bytes_start_);
  appending_ = false;
}

}  // namespace tolvane::dataset::engine

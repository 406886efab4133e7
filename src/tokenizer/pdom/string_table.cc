#include "tokenizer/pdom/string_table.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/keyed_hash.h"
#include "tokenizer/pdom/dom_types.h"

namespace TOLVANE_NAMESPACE::pdom {

namespace {

constexpr size_t kFirstChunkSize = 16 * 1024;
constexpr size_t kMaxChunkSize = 4 * 1024 * 1024;
// Strings at least this long get a block of their own instead of a piece of a chunk.
constexpr size_t kOwnBlockSize = 64 * 1024;
constexpr size_t kFirstSlotCount = 64;

}  // namespace

StringTable::StringTable() { ResetSlots(kFirstSlotCount); }

void StringTable::ResetSlots(size_t count) {
  slots_.assign(count, Slot{0, -1});
  slot_mask_ = count - 1;
  max_before_grow_ = count / 2;
}

StringTable::~StringTable() = default;

// Four code units per step: the multiply mixes every bit of the word into the state, and
// the OR of all words tells at the end whether any code unit needs its high byte. The
// narrow copy rides along, so that a new string is read once before it is placed.
template <bool kCopy>
uint32_t StringTable::HashImpl(std::u16string_view text, uint8_t* copy, bool& narrow) {
  const char16_t* p = text.data();
  size_t n = text.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  uint64_t high = 0;
  if (n >= 16) {
    // Long values (encoded coordinates, descriptions) go through four independent lanes,
    // so the multiplies overlap instead of waiting for each other.
    uint64_t lane[4] = {h, h ^ 0x243F6A8885A308D3ull, h ^ 0x13198A2E03707344ull,
                        h ^ 0xA4093822299F31D0ull};
    while (n >= 16) {
      if constexpr (kCopy) {
#if defined(__SSE2__)
        // Saturating is harmless: a unit above 0xFF makes the string wide, and then the
        // copy is not used.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(copy), _mm_packus_epi16(a, b));
#else
        for (int i = 0; i < 16; ++i) copy[i] = static_cast<uint8_t>(p[i]);
#endif
        copy += 16;
      }
      for (int k = 0; k < 4; ++k) {
        uint64_t w;
        std::memcpy(&w, p + 4 * k, sizeof(w));
        high |= w;
        lane[k] = (lane[k] ^ w) * 0xff51afd7ed558ccdull;
        lane[k] ^= lane[k] >> 32;
      }
      p += 16;
      n -= 16;
    }
    h = lane[0] ^ (lane[1] * 0x9E3779B97F4A7C15ull) ^ (lane[2] * 0xc2b2ae3d27d4eb4full) ^
        (lane[3] * 0x165667b19e3779f9ull);
  }
  while (n >= 4) {
    uint64_t w;
    std::memcpy(&w, p, sizeof(w));
    if constexpr (kCopy) {
      for (int i = 0; i < 4; ++i) copy[i] = static_cast<uint8_t>(p[i]);
      copy += 4;
    }
    high |= w;
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
    p += 4;
    n -= 4;
  }
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    w |= static_cast<uint64_t>(p[i]) << (16 * i);
    if constexpr (kCopy) copy[i] = static_cast<uint8_t>(p[i]);
  }
  high |= w;
  h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 29;
  narrow = (high & 0xFF00FF00FF00FF00ull) == 0;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// Both forms are made here: the header's inline Hash calls the plain one, and an optimised
// build that inlines every use in this file would otherwise leave no copy for other units.
template uint32_t StringTable::HashImpl<false>(std::u16string_view, uint8_t*, bool&);
template uint32_t StringTable::HashImpl<true>(std::u16string_view, uint8_t*, bool&);

uint32_t StringTable::HashOf(std::u16string_view text, bool& narrow) const {
  const uint32_t plain = Hash(text, narrow);
  return keyed_ ? platform::KeyedHash32(text) : plain;
}

StringTable::Hashed StringTable::Stage(std::u16string_view text) {
  Hashed h;
  h.keyed = keyed_;
  h.serial = ++stage_serial_;
  h.staged = nullptr;
  if (!text.empty() && text.size() < kOwnBlockSize) {
    uint8_t* room = Room(Rounded(text.size()));
    h.hash = HashImpl<true>(text, room, h.narrow);
    if (h.narrow) h.staged = room;
  } else {
    h.hash = Hash(text, h.narrow);
  }
  if (keyed_) h.hash = platform::KeyedHash32(text);
  return h;
}

bool StringTable::Matches(const Entry& e, std::u16string_view text, bool narrow,
                          const uint8_t* staged) const {
  // A string is stored narrow exactly when all its units fit in a byte.
  if (e.length != text.size() || (e.wide != 0) == narrow) return false;
  if (e.wide) {
    return std::memcmp(e.data, text.data(), text.size() * sizeof(char16_t)) == 0;
  }
  if (staged != nullptr) return std::memcmp(e.data, staged, text.size()) == 0;
  const uint8_t* s = static_cast<const uint8_t*>(e.data);
  for (size_t i = 0; i < text.size(); ++i) {
    if (s[i] != text[i]) return false;
  }
  return true;
}

size_t StringTable::Probe(std::u16string_view text, uint32_t hash, bool narrow,
                          const uint8_t* staged, size_t& steps) const {
  size_t i = hash & slot_mask_;
  steps = 0;
  for (;;) {
    const Slot& slot = slots_[i];
    if (slot.id < 0) return i;
    if (slot.hash == hash &&
        Matches(entries_[static_cast<size_t>(slot.id)], text, narrow, staged)) {
      return i;
    }
    i = (i + 1) & slot_mask_;
    ++steps;
  }
}

size_t StringTable::ProbeStaged(const uint8_t* staged, size_t length, uint32_t hash,
                                size_t& steps) const {
  size_t i = hash & slot_mask_;
  steps = 0;
  for (;;) {
    const Slot& slot = slots_[i];
    if (slot.id < 0) return i;
    if (slot.hash == hash) {
      const Entry& e = entries_[static_cast<size_t>(slot.id)];
      if (e.length == length && e.wide == 0 && std::memcmp(e.data, staged, length) == 0) {
        return i;
      }
    }
    i = (i + 1) & slot_mask_;
    ++steps;
  }
}

int32_t StringTable::IndexOf(std::u16string_view text) const {
  bool narrow;
  const uint32_t hash = HashOf(text, narrow);
  return slots_[Probe(text, hash, narrow, nullptr)].id;
}

void StringTable::SwitchToKeyedHash() {
  keyed_ = true;
  std::fill(slots_.begin(), slots_.end(), Slot{0, -1});
  std::u16string scratch;
  for (size_t id = 0; id < entries_.size(); ++id) {
    const uint32_t hash = platform::KeyedHash32(View(static_cast<int32_t>(id), scratch));
    size_t i = hash & slot_mask_;
    while (slots_[i].id >= 0) i = (i + 1) & slot_mask_;
    slots_[i] = Slot{hash, static_cast<int32_t>(id)};
  }
}

uint8_t* StringTable::MoreRoom(size_t bytes) {
  size_t next = cursor_ == nullptr ? chunk_index_ : chunk_index_ + 1;
  while (next < chunks_.size() && chunks_[next].size < bytes) ++next;
  if (next == chunks_.size()) {
    size_t size =
        chunks_.empty() ? kFirstChunkSize : std::min(kMaxChunkSize, chunks_.back().size * 2);
    size = std::max(size, bytes);
    chunks_.push_back(Chunk{std::make_unique_for_overwrite<uint8_t[]>(size), size});
  }
  chunk_index_ = next;
  cursor_ = chunks_[next].memory.get();
  limit_ = cursor_ + chunks_[next].size;
  return cursor_;
}

void* StringTable::Allocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  bytes = Rounded(bytes);  // keeps wide strings 2-byte aligned
  if (bytes >= kOwnBlockSize) {
    // A block of its own, so that the chunk being filled goes on being used.
    own_blocks_.push_back(Chunk{std::make_unique_for_overwrite<uint8_t[]>(bytes), bytes});
    return own_blocks_.back().memory.get();
  }
  uint8_t* memory = Room(bytes);
  Commit(bytes);
  return memory;
}

void StringTable::Grow() {
  // The larger array is made before the table changes, so that running out of memory
  // here leaves the table as it was.
  std::vector<Slot> old(slots_.size() * 2, Slot{0, -1});
  old.swap(slots_);
  slot_mask_ = slots_.size() - 1;
  max_before_grow_ = slots_.size() / 2;
  for (const Slot& slot : old) {
    if (slot.id < 0) continue;
    size_t i = slot.hash & slot_mask_;
    while (slots_[i].id >= 0) i = (i + 1) & slot_mask_;
    slots_[i] = slot;
  }
}

int32_t StringTable::AddHashed(std::u16string_view text, Hashed hashed) {
  bool new_entry;
  // A later stage or addition may have written over the copy.
  if (hashed.serial != stage_serial_) hashed.staged = nullptr;
  // The table may have turned keyed since the hash was taken.
  if (hashed.keyed != keyed_) hashed.hash = HashOf(text, hashed.narrow);
  return Add(text, hashed, new_entry);
}

int32_t StringTable::Add(std::u16string_view text, bool& new_entry) {
  return Add(text, Stage(text), new_entry);
}

int32_t StringTable::Add(std::u16string_view text, Hashed hashed, bool& new_entry) {
  size_t steps;
  size_t at = Probe(text, hashed.hash, hashed.narrow, hashed.staged, steps);
  if (slots_[at].id >= 0) {
    new_entry = false;
    return slots_[at].id;
  }
  if (steps > kProbeRunBound && !keyed_) {
    // Input built to collide: from now on no one can tell in advance where a string goes.
    SwitchToKeyedHash();
    hashed.hash = platform::KeyedHash32(text);
    at = Probe(text, hashed.hash, hashed.narrow, hashed.staged);
  }
  if (entries_.size() >= max_before_grow_) {
    Grow();
    at = Probe(text, hashed.hash, hashed.narrow, hashed.staged);
  }
  new_entry = true;
  if (hashed.staged != nullptr) {
    return Place(at, hashed.hash, hashed.staged, text.size(), false, true);
  }
  // Whatever was staged before is no longer where the next string goes.
  ++stage_serial_;
  if (hashed.narrow) {
    uint8_t* s = static_cast<uint8_t*>(Allocate(text.size()));
    for (size_t i = 0; i < text.size(); ++i) s[i] = static_cast<uint8_t>(text[i]);
    return Place(at, hashed.hash, s, text.size(), false, false);
  }
  void* s = Allocate(text.size() * sizeof(char16_t));
  std::memcpy(s, text.data(), text.size() * sizeof(char16_t));
  return Place(at, hashed.hash, s, text.size(), true, false);
}

int32_t StringTable::Place(size_t at, uint32_t hash, const void* data, size_t length,
                           bool wide, bool staged) {
  Entry e;
  e.data = data;
  e.length = static_cast<uint32_t>(length);
  e.wide = wide ? 1 : 0;
  const int32_t id = Count();
  entries_.push_back(e);
  // The staged copy becomes the string's storage only now that it has its entry; from
  // here on it is no longer where the next string goes.
  if (staged) {
    ++stage_serial_;
    Commit(Rounded(length));
  }
  slots_[at] = Slot{hash, id};
  return id;
}

int32_t StringTable::AddStaged(Hashed hashed, size_t length) {
  if (hashed.keyed == keyed_) {
    size_t steps;
    size_t at = ProbeStaged(hashed.staged, length, hashed.hash, steps);
    if (slots_[at].id >= 0) return slots_[at].id;
    if (steps <= kProbeRunBound || keyed_) {
      if (entries_.size() >= max_before_grow_) {
        Grow();
        at = ProbeStaged(hashed.staged, length, hashed.hash, steps);
      }
      return Place(at, hashed.hash, hashed.staged, length, false, true);
    }
  }
  // The keyed hash reads the text itself: the staged copy widened (it stays the storage).
  std::u16string text(length, u'\0');
  for (size_t i = 0; i < length; ++i) text[i] = hashed.staged[i];
  return AddHashed(text, hashed);
}

std::u16string StringTable::Get(int32_t id) const {
  if (id < 0 || id >= Count()) throw ListError("List index out of range.");
  std::u16string s;
  AppendTo(id, s);
  return s;
}

void StringTable::AppendTo(int32_t id, std::u16string& out) const {
  const Entry& e = entries_[id];
  if (e.wide) {
    out.append(static_cast<const char16_t*>(e.data), e.length);
  } else {
    size_t at = out.size();
    out.resize(at + e.length);
    const uint8_t* s = static_cast<const uint8_t*>(e.data);
    char16_t* d = out.data() + at;
    for (uint32_t i = 0; i < e.length; ++i) d[i] = s[i];
  }
}

std::u16string_view StringTable::View(int32_t id, std::u16string& scratch) const {
  const Entry& e = entries_[id];
  if (e.wide) return {static_cast<const char16_t*>(e.data), e.length};
  scratch.clear();
  AppendTo(id, scratch);
  return scratch;
}

void StringTable::Clear(bool full_clear) {
  entries_.clear();
  keyed_ = false;
  if (full_clear) {
    std::vector<Entry>().swap(entries_);
    std::vector<Slot>().swap(slots_);
    ResetSlots(kFirstSlotCount);
    chunks_.clear();
  } else {
    std::fill(slots_.begin(), slots_.end(), Slot{0, -1});
  }
  // Blocks of single long strings are not worth keeping; chunks are refilled from the
  // first one.
  own_blocks_.clear();
  chunk_index_ = 0;
  cursor_ = limit_ = nullptr;
  ++stage_serial_;
}

void StringTable::Swap(StringTable& other) noexcept {
  entries_.swap(other.entries_);
  slots_.swap(other.slots_);
  std::swap(slot_mask_, other.slot_mask_);
  std::swap(max_before_grow_, other.max_before_grow_);
  std::swap(keyed_, other.keyed_);
  chunks_.swap(other.chunks_);
  own_blocks_.swap(other.own_blocks_);
  std::swap(chunk_index_, other.chunk_index_);
  std::swap(cursor_, other.cursor_);
  std::swap(limit_, other.limit_);
  std::swap(stage_serial_, other.stage_serial_);
}

size_t StringTable::AllocatedBytes() const {
  size_t total = entries_.capacity() * sizeof(Entry) + slots_.capacity() * sizeof(Slot);
  for (const Chunk& c : chunks_) total += c.size;
  for (const Chunk& c : own_blocks_) total += c.size;
  return total;
}

}  // namespace tolvane::pdom

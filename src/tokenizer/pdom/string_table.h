// The string table of one pooled document: every node name and value is stored once and
// named by a 32-bit id, given out in insertion order (0, 1, 2, ...). Strings live in large
// chunks, not one heap block each; a string whose code units all fit in one byte is kept
// with one byte per unit, which halves the memory of the ASCII values that make up most
// data files. Adding hashes the text once, in the same pass that checks its width and
// copies it narrow to where a new string goes, so a new string costs one pass before its
// probe (and one comparison with a match found).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::pdom {

class StringTable {
 public:
  StringTable();
  ~StringTable();
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;

  // Occupied slots one insertion may pass before the table turns keyed. Runs of linear
  // probing at half load are longer than chains: with the plain hash the longest run among
  // three million distinct values is under 50, so only input built to collide gets past it.
  static constexpr size_t kProbeRunBound = 128;

  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }

  // The id of text, adding it when it is new.
  int32_t Add(std::u16string_view text) {
    bool new_entry;
    return Add(text, new_entry);
  }
  int32_t Add(std::u16string_view text, bool& new_entry);
  // Add in two steps: the hash first, with the slot it leads to fetched into the cache,
  // so that other work can run while the memory arrives; then the add itself. The first
  // step already copies a narrow string into the arena where a new string would go (see
  // Add); the second keeps that copy when the string is new and nothing was staged or
  // added in between, and copies again otherwise.
  struct Hashed {
    uint32_t hash;
    bool narrow;
    bool keyed;             // the hash is the keyed one
    const uint8_t* staged;  // the narrow copy, or null
    uint64_t serial;        // the stage it belongs to
  };
  Hashed HashAndPrefetch(std::u16string_view text) {
    Hashed h = Stage(text);
    __builtin_prefetch(&slots_[h.hash & slot_mask_]);
    return h;
  }
  int32_t AddHashed(std::u16string_view text, Hashed hashed);
  // AddHashed for a string of length code units that was staged narrow (hashed.staged is
  // not null), once its text is gone: nothing may have been staged or added since the
  // hash step (StillStaged), so the staged copy still holds the string. A load adds a
  // value this way after the reader has moved on, which gives the prefetched slot time to
  // arrive.
  int32_t AddStaged(Hashed hashed, size_t length);
  bool StillStaged(const Hashed& hashed) const {
    return hashed.staged != nullptr && hashed.serial == stage_serial_;
  }
  // The id of text, or -1; never adds.
  int32_t IndexOf(std::u16string_view text) const;

  // The string of an id; an id outside 0 .. Count()-1 raises the list index error.
  std::u16string Get(int32_t id) const;
  // Unchecked forms for ids the document handed out itself.
  size_t Length(int32_t id) const { return entries_[id].length; }
  bool IsEmpty(int32_t id) const { return entries_[id].length == 0; }
  void AppendTo(int32_t id, std::u16string& out) const;
  // A view of the string: straight into the table for wide strings, widened into scratch
  // for narrow ones. Valid until the next change of the table or of scratch.
  std::u16string_view View(int32_t id, std::u16string& scratch) const;
  // The code unit at position i (unchecked).
  char16_t CharAt(int32_t id, size_t i) const {
    const Entry& e = entries_[id];
    return e.wide ? reinterpret_cast<const char16_t*>(e.data)[i]
                  : static_cast<char16_t>(static_cast<const uint8_t*>(e.data)[i]);
  }

  // Not full: ids restart at 0 and the storage is kept for the next fill. Full: the
  // storage is released as well.
  void Clear(bool full_clear);
  // Exchanges the whole content with other; never allocates.
  void Swap(StringTable& other) noexcept;

  // Bytes held by the table (chunks, entries and buckets), for memory reports.
  size_t AllocatedBytes() const;

  // Whether an insertion's probe run grew past the table's bound (kProbeRunBound), so
  // that the table now places its strings by the keyed hash (until the next Clear).
  bool UsesKeyedHash() const { return keyed_; }
  // The table's own hash of ordinary input, for tests that build colliding input.
  static uint32_t PlainHash(std::u16string_view text) {
    bool narrow;
    return Hash(text, narrow);
  }

 private:
  struct Entry {
    const void* data;
    uint32_t length;  // in code units
    uint32_t wide;    // 1 when stored as char16_t
  };
  struct Chunk {
    std::unique_ptr<uint8_t[]> memory;
    size_t size;
  };

  // Open addressing with linear probing: a probe usually touches one cache line, and the
  // stored hash spares most string comparisons.
  struct Slot {
    uint32_t hash;
    int32_t id;  // -1 when empty
  };

  // The plain hash; with copy, the low byte of every code unit is written to copy[0..n)
  // in the same pass (only worth keeping when narrow comes back true).
  template <bool kCopy>
  static uint32_t HashImpl(std::u16string_view text, uint8_t* copy, bool& narrow);
  static uint32_t Hash(std::u16string_view text, bool& narrow) {
    return HashImpl<false>(text, nullptr, narrow);
  }
  uint32_t HashOf(std::u16string_view text, bool& narrow) const;
  // Hashes text and, for a string short enough for a chunk, copies it narrow into the
  // arena where the next string goes, without taking the room yet.
  Hashed Stage(std::u16string_view text);
  // staged: the narrow copy of text, or null (then text itself is compared).
  bool Matches(const Entry& e, std::u16string_view text, bool narrow,
               const uint8_t* staged) const;
  // The slot holding text, or the empty slot where it would go; steps counts the
  // occupied slots passed on the way.
  size_t Probe(std::u16string_view text, uint32_t hash, bool narrow, const uint8_t* staged,
               size_t& steps) const;
  size_t Probe(std::u16string_view text, uint32_t hash, bool narrow,
               const uint8_t* staged) const {
    size_t steps;
    return Probe(text, hash, narrow, staged, steps);
  }
  // Probe for the narrow string staged at staged.
  size_t ProbeStaged(const uint8_t* staged, size_t length, uint32_t hash, size_t& steps) const;
  // Makes the entry of a new string in the empty slot at; data is its
  // storage; staged: data is the staged copy, which Place takes from the arena.
  int32_t Place(size_t at, uint32_t hash, const void* data, size_t length, bool wide,
                bool staged);
  // Re-places every entry by the keyed hash.
  void SwitchToKeyedHash();
  int32_t Add(std::u16string_view text, Hashed hashed, bool& new_entry);
  // Room for bytes in the chunk being filled (moving on to the next chunk or making one
  // when it has too little); Commit takes it.
  uint8_t* Room(size_t bytes) {
    return static_cast<size_t>(limit_ - cursor_) >= bytes ? cursor_ : MoreRoom(bytes);
  }
  uint8_t* MoreRoom(size_t bytes);
  void Commit(size_t bytes) { cursor_ += bytes; }
  static size_t Rounded(size_t bytes) { return (bytes + 1) & ~size_t{1}; }
  void* Allocate(size_t bytes);
  void Grow();
  void ResetSlots(size_t count);

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
  size_t slot_mask_ = 0;
  size_t max_before_grow_ = 0;
  bool keyed_ = false;

  std::vector<Chunk> chunks_;
  std::vector<Chunk> own_blocks_;
  // The chunk being filled and its free part (none before the first string: then
  // chunk_index_ is the chunk to fill next).
  size_t chunk_index_ = 0;
  uint8_t* cursor_ = nullptr;
  uint8_t* limit_ = nullptr;
  uint64_t stage_serial_ = 0;  // counts the stages and the additions
};

}  // namespace tolvane::pdom

// The string table of one pooled document: every node name and value is stored once and
// named by a 32-bit id, given out in insertion order (0, 1, 2, ...). Strings live in large
// chunks, not one heap block each; a string whose code units all fit in one byte is kept
// with one byte per unit, which halves the memory of the ASCII values that make up most
// data files. Adding hashes the text once, in the same pass that checks its width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::pdom {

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
  // so that other work can run while the memory arrives; then the add itself.
  struct Hashed {
    uint32_t hash;
    bool narrow;
    bool keyed;  // the hash is the keyed one
  };
  Hashed HashAndPrefetch(std::u16string_view text) const {
    Hashed h;
    h.hash = HashOf(text, h.narrow);
    h.keyed = keyed_;
    __builtin_prefetch(&slots_[h.hash & slot_mask_]);
    return h;
  }
  int32_t AddHashed(std::u16string_view text, Hashed hashed);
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

  static uint32_t Hash(std::u16string_view text, bool& narrow);
  uint32_t HashOf(std::u16string_view text, bool& narrow) const;
  bool Matches(const Entry& e, std::u16string_view text) const;
  // The slot holding text, or the empty slot where it would go; steps counts the
  // occupied slots passed on the way.
  size_t Probe(std::u16string_view text, uint32_t hash, size_t& steps) const;
  size_t Probe(std::u16string_view text, uint32_t hash) const {
    size_t steps;
    return Probe(text, hash, steps);
  }
  // Re-places every entry by the keyed hash.
  void SwitchToKeyedHash();
  int32_t Add(std::u16string_view text, uint32_t hash, bool narrow, bool& new_entry);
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
  size_t chunk_index_ = 0;  // chunk being filled
  size_t chunk_used_ = 0;   // bytes used in it
};

}  // namespace tolvane::pdom

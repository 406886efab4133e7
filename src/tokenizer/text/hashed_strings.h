// String-to-index tables in insertion order, all on one hash function, one table of
// bucket-array sizes and one growth threshold (two thirds of the buckets):
// HashedStrings owns its strings, HashedStringDictionary maps keys to values, and
// VirtualHashIndex indexes strings that its caller keeps, reaching them by callbacks.
// A table whose chain grows past platform::kKeyedHashChainBound moves to the process's keyed
// hash until it is cleared, so strings chosen to collide cost no more than any others.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_variant.h"
#include "platform/exception.h"
#include "platform/keyed_hash.h"

namespace TOLVANE_NAMESPACE::text {

// Raised when a table would need more buckets than the largest size it knows.
TOLVANE_EXCEPTION(HashedStringsError, platform::Exception);

// The bucket-array sizes, in order.
inline constexpr int kHashPrimeCount = 28;
inline constexpr uint32_t kHashPrimes[kHashPrimeCount] = {
    53,        97,        193,       389,       769,        1543,       3079,
    6151,      12289,     24593,     49157,     98317,      196613,     393241,
    786433,    1572869,   3145739,   6291469,   12582917,   25165843,   50331653,
    100663319, 201326611, 402653189, 805306457, 1610612741, 3221225473, 4294967291};

// Rotate left by 2, then XOR with each code unit; the empty string hashes to 0. The 8-bit
// build applies the same steps to each byte of the UTF-16 form, low byte first: only the
// choice of buckets differs, never a result.
inline uint32_t HashString(std::u16string_view text) {
  uint32_t h = 0;
  for (char16_t c : text) {
    if constexpr (platform::kEightBit) {
      h = ((h << 2) | (h >> 30)) ^ (c & 0xFFu);
      h = ((h << 2) | (h >> 30)) ^ (c >> 8);
    } else {
      h = ((h << 2) | (h >> 30)) ^ c;
    }
  }
  return h;
}

struct HashItem {
  HashItem* next = nullptr;
  std::u16string text_fast;
  int32_t index = 0;
  uint32_t hash = 0;  // kept so that growing re-links without hashing again

  bool SameText(std::u16string_view text) const { return text_fast == text; }
};

class HashedStrings {
 public:
  HashedStrings();  // 53 buckets
  ~HashedStrings();
  HashedStrings(const HashedStrings&) = delete;
  HashedStrings& operator=(const HashedStrings&) = delete;

  int32_t Add(std::u16string_view text) {
    bool new_entry;
    return Add(text, new_entry);
  }
  // A string already present gives its index and out_new_entry false; a new one gets index
  // Count() and an empty object slot.
  int32_t Add(std::u16string_view text, bool& out_new_entry);
  int32_t IndexOf(std::u16string_view text) const;
  // Throws platform::ListIndexError "List index out of range." outside 0..Count()-1.
  const std::u16string& Get(int32_t index) const;
  // The unchecked accessors: index must be below Count().
  HashItem* GetItem(int32_t index) const { return items_[index].get(); }
  void* GetObject(int32_t index) const { return objects_[index]; }
  void SetObject(int32_t index, void* object) { objects_[index] = object; }
  void* GetPObject(int32_t index) const { return objects_[index]; }
  void SetPObject(int32_t index, void* object) { objects_[index] = object; }

  // Not full: the strings are dropped but buckets and item records stay for reuse.
  // Full: every record is freed and the table is back to 53 buckets.
  void Clear(bool full_clear);
  // Clears this table (not full) and adds the strings of source in index order; object
  // slots are not copied.
  void Assign(const HashedStrings& source);
  // Exchanges the whole tables; allocates nothing and cannot fail.
  void Swap(HashedStrings& other) noexcept;

  int32_t Count() const { return next_item_id_; }
  int32_t BucketCount() const { return static_cast<int32_t>(buckets_.size()); }
  int32_t MaxItemsBeforeGrowBuckets() const { return max_items_before_grow_buckets_; }
  int32_t ItemRecordCount() const { return item_length_; }
  // Whether the table has moved to the keyed hash, and its longest chain (a full walk).
  bool UsesKeyedHash() const { return keyed_; }
  int32_t LongestChain() const;

 private:
  uint32_t HashOf(std::u16string_view text) const {
    return keyed_ ? platform::KeyedHash32(text) : HashString(text);
  }
  // Also tells how many entries the walk passed.
  HashItem* FindItem(std::u16string_view text, uint32_t hash, int& out_walked) const;
  void GrowBuckets();
  void SwitchToKeyedHash();
  void LinkToBucket(HashItem* item) {
    HashItem*& head = buckets_[item->hash % buckets_.size()];
    item->next = head;
    head = item;
  }

  std::vector<std::unique_ptr<HashItem>> items_;
  std::vector<void*> objects_;
  int32_t next_item_id_ = 0;
  int32_t item_length_ = 0;
  int32_t max_items_before_grow_buckets_ = 0;
  std::vector<HashItem*> buckets_;
  int32_t last_hash_i_ = 0;
  bool keyed_ = false;
};

// A key and its value, valid until the dictionary changes.
struct HashedStringPair {
  std::u16string_view key;
  std::u16string_view value;
};

class HashedStringDictionary {
 public:
  HashedStringDictionary() = default;
  HashedStringDictionary(const HashedStringDictionary&) = delete;
  HashedStringDictionary& operator=(const HashedStringDictionary&) = delete;

  // Adds the key with its value, or replaces the value of a key already present; returns
  // the key's index.
  int32_t Add(std::u16string_view key, std::u16string_view value);
  // False and an empty out_value when the key is absent.
  bool TryGetValue(std::u16string_view key, std::u16string& out_value) const;
  int32_t IndexOf(std::u16string_view key) const { return keys_.IndexOf(key); }
  int32_t Count() const { return keys_.Count(); }

  // Each index is checked; outside 0..Count()-1 they throw platform::ListIndexError.
  const std::u16string& GetKey(int32_t index) const { return keys_.Get(index); }
  const std::u16string& GetValue(int32_t index) const;
  void SetValue(int32_t index, std::u16string_view value);
  HashedStringPair GetPair(int32_t index) const;
  // The key must be present (otherwise ListIndexError).
  const std::u16string& GetValueOfKey(std::u16string_view key) const {
    return GetValue(IndexOf(key));
  }
  void SetValueOfKey(std::u16string_view key, std::u16string_view value) {
    SetValue(IndexOf(key), value);
  }

  void Clear();
  // All or nothing: when memory runs out during the copy, this dictionary is as it was.
  void Assign(const HashedStringDictionary& source);

  const HashedStrings& Keys() const { return keys_; }

  // Starts before the first pair: while (e.MoveNext()) use(e.Current()).
  class Enumerator {
   public:
    explicit Enumerator(const HashedStringDictionary& dictionary) : dictionary_(&dictionary) {}
    bool MoveNext() {
      if (index_ < dictionary_->Count() - 1) {
        ++index_;
        return true;
      }
      return false;
    }
    HashedStringPair Current() const { return dictionary_->GetPair(index_); }

   private:
    int32_t index_ = -1;
    const HashedStringDictionary* dictionary_;
  };
  Enumerator GetEnumerator() const { return Enumerator(*this); }

 private:
  HashedStrings keys_;
  std::vector<std::u16string> values_;
};

// The string of an index; the view must stay valid until the next call.
using VirtualHashIndexGetStringProc = std::function<std::u16string_view(int32_t index)>;
// Whether the string of an index equals text.
using VirtualHashIndexSameStringProc =
    std::function<bool(int32_t index, std::u16string_view text)>;

// Indexes strings that the caller keeps in its own list: the n-th new entry gets index n,
// which must be the position of that string in the caller's list, and from then on the
// callbacks must answer for it. Adding a text already present creates no entry.
class VirtualHashIndex {
 public:
  // on_same_string may be empty: then on_get_string is compared for exact equality.
  VirtualHashIndex(VirtualHashIndexGetStringProc on_get_string,
                   VirtualHashIndexSameStringProc on_same_string = nullptr);

  int32_t Add(std::u16string_view text) {
    bool new_entry;
    return Add(text, new_entry);
  }
  int32_t Add(std::u16string_view text, bool& out_new_entry);
  int32_t IndexOf(std::u16string_view text) const;
  // Empties the index and prepares it for about new_count entries (never shrinks).
  void Clear(int32_t new_count);

  int32_t Count() const { return next_item_id_; }
  int32_t BucketCount() const { return static_cast<int32_t>(buckets_.size()); }
  int32_t MaxItemsBeforeGrowBuckets() const { return max_items_before_grow_buckets_; }
  int32_t ListLength() const { return static_cast<int32_t>(list_.size()); }
  bool UsesKeyedHash() const { return keyed_; }
  int32_t LongestChain() const;

 private:
  struct VirtualHashItem {
    VirtualHashItem* next;
    int32_t index;
  };

  uint32_t HashOf(std::u16string_view text) const {
    return keyed_ ? platform::KeyedHash32(text) : HashString(text);
  }
  VirtualHashItem* FindItem(std::u16string_view text, uint32_t bucket, int& out_walked) const;
  bool Same(int32_t index, std::u16string_view text) const {
    return on_same_string_ ? on_same_string_(index, text) : on_get_string_(index) == text;
  }
  void GrowBuckets();
  void Prepare(int32_t new_count);
  void Relink();

  std::vector<VirtualHashItem> list_;
  std::vector<VirtualHashItem*> buckets_;
  VirtualHashIndexGetStringProc on_get_string_;
  VirtualHashIndexSameStringProc on_same_string_;
  int32_t next_item_id_ = 0;
  int32_t max_items_before_grow_buckets_ = 0;
  bool keyed_ = false;
};

}  // namespace tolvane::text

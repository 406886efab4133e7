/*
 * Finds or adds strings through chained buckets, giving each new string the next free index. A
 * lookup hashes the text, picks a bucket by remainder and walks its chain; the length of a failed
 * walk tells Add whether to change the hash function before it links the new entry. Changing the
 * hash or the bucket count invalidates every chain, so both paths empty the bucket heads first and
 * then link all entries again. HashedStrings does this from the hashes in its records,
 * VirtualHashIndex by asking its callback for each string again. The dictionary keeps its values
 * in a vector parallel to the key indexes, so the two must change together.
 */
#include "tokenizer/text/hashed_strings.h"

#include <algorithm>
#include <limits>

#include "tokenizer/text/xml_messages.h"

namespace TOLVANE_NAMESPACE::text {

namespace {

// The bucket count and threshold at position i of the prime table; throws when the table
// cannot grow any further (an index must stay a signed 32-bit number).
uint32_t BucketsAt(int32_t i, int32_t& out_threshold) {
  if (i >= kHashPrimeCount) throw HashedStringsError(messages::kHashTableFull);
  uint64_t threshold = uint64_t{kHashPrimes[i]} * 2 / 3;
  // Bucket count 53 gives a threshold of 35 and 1610612741 gives 1073741827, but 3221225473 gives
  // 2147483648, one more than int32_t holds, so the last two sizes in the table end here.
  if (threshold > uint64_t{std::numeric_limits<int32_t>::max()}) {
    throw HashedStringsError(messages::kHashTableFull);
  }
  out_threshold = static_cast<int32_t>(threshold);
  return kHashPrimes[i];
}

}  // namespace

// --- HashedStrings ---------------------------------------------------------------------

HashedStrings::HashedStrings() { GrowBuckets(); }

HashedStrings::~HashedStrings() = default;

HashItem* HashedStrings::FindItem(std::u16string_view text, uint32_t hash,
                                  int& out_walked) const {
  int walked = 0;
  for (HashItem* item = buckets_[hash % buckets_.size()]; item; item = item->next, ++walked) {
    // Comparing the stored hash first spares a text comparison for entries that merely share the
    // bucket.
    if (item->hash == hash && item->SameText(text)) {
      out_walked = walked;
      return item;
    }
  }
  out_walked = walked;
  return nullptr;
}

int32_t HashedStrings::Add(std::u16string_view text, bool& out_new_entry) {
  uint32_t hash = HashOf(text);
  int walked;
  if (HashItem* found = FindItem(text, hash, walked)) {
    out_new_entry = false;
    return found->index;
  }
  // After a miss, walked is the length of the whole chain. The switch replaces every stored hash,
  // so the hash of the new text must be taken again or later lookups would search another bucket.
  if (walked > platform::kKeyedHashChainBound && !keyed_) {
    SwitchToKeyedHash();
    hash = HashOf(text);
  }
  // With 53 buckets the 36th string arrives at index 35, the threshold, and moves the table to 97
  // buckets and room for 64. The hash stays valid, because LinkToBucket takes the remainder by the
  // new size.
  if (next_item_id_ == max_items_before_grow_buckets_) GrowBuckets();
  // Records from before a partial clear are still in items_, so one is allocated only when the
  // index passes those that exist.
  if (next_item_id_ == item_length_) {
    items_[static_cast<size_t>(next_item_id_)] = std::make_unique<HashItem>();
    ++item_length_;
  }
  HashItem* item = items_[static_cast<size_t>(next_item_id_)].get();
  item->text_fast.assign(text);
  item->index = next_item_id_;
  item->hash = hash;
  // A reused slot may still hold the object of a string dropped by a partial clear.
  objects_[static_cast<size_t>(next_item_id_)] = nullptr;
  LinkToBucket(item);
  out_new_entry = true;
  return next_item_id_++;
}

int32_t HashedStrings::IndexOf(std::u16string_view text) const {
  int walked;
  HashItem* found = FindItem(text, HashOf(text), walked);
  return found ? found->index : -1;
}

void HashedStrings::SwitchToKeyedHash() {
  // Must be set before the loop, since HashOf chooses the function by this flag.
  keyed_ = true;
  std::fill(buckets_.begin(), buckets_.end(), nullptr);
  for (int32_t i = 0; i < next_item_id_; ++i) {
    HashItem* item = items_[static_cast<size_t>(i)].get();
    item->hash = HashOf(item->text_fast);
    LinkToBucket(item);
  }
}

int32_t HashedStrings::LongestChain() const {
  int32_t longest = 0;
  for (const HashItem* head : buckets_) {
    int32_t n = 0;
    for (const HashItem* item = head; item; item = item->next) ++n;
    longest = std::max(longest, n);
  }
  return longest;
}

// The reference points into a separately allocated record, so growth does not move it. After a
// partial clear a later Add may overwrite the text, and a full clear frees it.
const std::u16string& HashedStrings::Get(int32_t index) const {
  if (index < 0 || index >= next_item_id_) {
    throw platform::ListIndexError(messages::kListIndexOutOfRange);
  }
  return items_[static_cast<size_t>(index)]->text_fast;
}

void HashedStrings::GrowBuckets() {
  int32_t threshold;
  // last_hash_i_ is the position of the next size to use. A throw here comes before any change, so
  // the table stays usable at its present size.
  const uint32_t buckets = BucketsAt(last_hash_i_, threshold);
  buckets_.assign(buckets, nullptr);
  max_items_before_grow_buckets_ = threshold;
  // Records beyond the threshold are never needed: a table only grows, and a full clear
  // frees them all before it shrinks.
  items_.resize(static_cast<size_t>(threshold));
  objects_.resize(static_cast<size_t>(threshold));
  for (int32_t i = 0; i < next_item_id_; ++i) LinkToBucket(items_[static_cast<size_t>(i)].get());
  ++last_hash_i_;
}

void HashedStrings::Clear(bool full_clear) {
  // Zeroed first so that the GrowBuckets call of a full clear links nothing: items_ holds no
  // records by then.
  next_item_id_ = 0;
  keyed_ = false;  // nothing is left to re-hash; the next fill starts on the plain hash
  if (!full_clear) {
    std::fill(buckets_.begin(), buckets_.end(), nullptr);
    return;
  }
  items_.clear();
  objects_.clear();
  item_length_ = 0;
  last_hash_i_ = 0;
  GrowBuckets();
}

void HashedStrings::Assign(const HashedStrings& source) {
  if (&source == this) return;
  Clear(false);
  while (max_items_before_grow_buckets_ < source.Count()) GrowBuckets();
  // The strings of source are distinct and added in index order to an empty table, so each one
  // gets the same index as in source.
  for (int32_t i = 0; i < source.Count(); ++i) Add(source.items_[static_cast<size_t>(i)]->text_fast);
}

void HashedStrings::Swap(HashedStrings& other) noexcept {
  // The buckets point into the items, and both move with their vectors, so every chain
  // stays with the table that owns its records.
  items_.swap(other.items_);
  objects_.swap(other.objects_);
  std::swap(next_item_id_, other.next_item_id_);
  std::swap(item_length_, other.item_length_);
  std::swap(max_items_before_grow_buckets_, other.max_items_before_grow_buckets_);
  buckets_.swap(other.buckets_);
  std::swap(last_hash_i_, other.last_hash_i_);
  // The flag must travel with the records, whose stored hashes were made by the function it
  // selects.
  std::swap(keyed_, other.keyed_);
}

// --- HashedStringDictionary --------------------------------------------------------------

int32_t HashedStringDictionary::Add(std::u16string_view key, std::u16string_view value) {
  bool new_entry;
  int32_t index = keys_.Add(key, new_entry);
  if (new_entry) {
    // A new key's index equals the size of values_ before this append, which keeps both sides
    // aligned.
    values_.emplace_back(value);
  } else {
    values_[static_cast<size_t>(index)].assign(value);
  }
  return index;
}

bool HashedStringDictionary::TryGetValue(std::u16string_view key,
                                         std::u16string& out_value) const {
  int32_t index = keys_.IndexOf(key);
  if (index < 0) {
    out_value.clear();
    return false;
  }
  out_value = values_[static_cast<size_t>(index)];
  return true;
}

const std::u16string& HashedStringDictionary::GetValue(int32_t index) const {
  // Also catches the -1 that IndexOf gives for an absent key when called through GetValueOfKey.
  if (index < 0 || static_cast<size_t>(index) >= values_.size()) {
    throw platform::ListIndexError(messages::kListIndexOutOfRange);
  }
  return values_[static_cast<size_t>(index)];
}

void HashedStringDictionary::SetValue(int32_t index, std::u16string_view value) {
  if (index < 0 || static_cast<size_t>(index) >= values_.size()) {
    throw platform::ListIndexError(messages::kListIndexOutOfRange);
  }
  values_[static_cast<size_t>(index)].assign(value);
}

HashedStringPair HashedStringDictionary::GetPair(int32_t index) const {
  return HashedStringPair{GetKey(index), GetValue(index)};
}

void HashedStringDictionary::Clear() {
  if (keys_.Count() == 0) return;
  values_.clear();
  keys_.Clear(true);
}

void HashedStringDictionary::Assign(const HashedStringDictionary& source) {
  if (&source == this) return;
  // The copy is made beside this one and swapped in, so a copy cut short by an allocation
  // failure cannot leave keys without values or half of the source's entries (a pooled DOM
  // takes its reader's entities over this way at the end of a load).
  HashedStrings keys;
  keys.Assign(source.keys_);
  std::vector<std::u16string> values = source.values_;
  keys_.Swap(keys);
  values_.swap(values);
}

// --- VirtualHashIndex ----------------------------------------------------------------------

VirtualHashIndex::VirtualHashIndex(VirtualHashIndexGetStringProc on_get_string,
                                   VirtualHashIndexSameStringProc on_same_string)
    : on_get_string_(std::move(on_get_string)), on_same_string_(std::move(on_same_string)) {
  // Starting from a threshold of 0, this prepares for one entry: 53 buckets, a threshold of 35 and
  // a list of 52. No callback runs, as there are no entries to link.
  GrowBuckets();
}

VirtualHashIndex::VirtualHashItem* VirtualHashIndex::FindItem(std::u16string_view text,
                                                              uint32_t bucket,
                                                              int& out_walked) const {
  int walked = 0;
  for (VirtualHashItem* item = buckets_[bucket]; item; item = item->next, ++walked) {
    // Entries keep no hash, so each one passed costs a callback.
    if (Same(item->index, text)) {
      out_walked = walked;
      return item;
    }
  }
  out_walked = walked;
  return nullptr;
}

int32_t VirtualHashIndex::Add(std::u16string_view text, bool& out_new_entry) {
  uint32_t hash = HashOf(text);
  uint32_t bucket = hash % static_cast<uint32_t>(buckets_.size());
  int walked;
  if (VirtualHashItem* found = FindItem(text, bucket, walked)) {
    out_new_entry = false;
    return found->index;
  }
  if (walked > platform::kKeyedHashChainBound && !keyed_) {
    keyed_ = true;
    std::fill(buckets_.begin(), buckets_.end(), nullptr);
    // Asks the callback for all earlier strings, so the caller must have stored each of them
    // before adding another. The new text is not asked for and may be stored after Add returns.
    Relink();
    hash = HashOf(text);
    bucket = hash % static_cast<uint32_t>(buckets_.size());
  }
  if (next_item_id_ == max_items_before_grow_buckets_) {
    GrowBuckets();
    bucket = hash % static_cast<uint32_t>(buckets_.size());
  }
  // Prepare has already written the index into this entry, so only the link is set.
  VirtualHashItem& item = list_[static_cast<size_t>(next_item_id_)];
  item.next = buckets_[bucket];
  buckets_[bucket] = &item;
  out_new_entry = true;
  return next_item_id_++;
}

int32_t VirtualHashIndex::IndexOf(std::u16string_view text) const {
  int walked;
  VirtualHashItem* found =
      FindItem(text, HashOf(text) % static_cast<uint32_t>(buckets_.size()), walked);
  return found ? found->index : -1;
}

int32_t VirtualHashIndex::LongestChain() const {
  int32_t longest = 0;
  for (const VirtualHashItem* head : buckets_) {
    int32_t n = 0;
    for (const VirtualHashItem* item = head; item; item = item->next) ++n;
    longest = std::max(longest, n);
  }
  return longest;
}

void VirtualHashIndex::Clear(int32_t new_count) {
  keyed_ = false;
  Prepare(new_count);
}

void VirtualHashIndex::Prepare(int32_t new_count) {
  if (new_count > max_items_before_grow_buckets_) {
    // The size must exceed one and a half times the count for its threshold to reach it. A count
    // of 65 gives 97; size 97 has a threshold of only 64, so the search goes on to 193, with 128.
    const uint64_t wanted = (uint64_t{static_cast<uint32_t>(new_count)} * 3) >> 1;
    int32_t i = 0;
    while (i < kHashPrimeCount && kHashPrimes[i] <= wanted) ++i;
    int32_t threshold;
    const uint32_t buckets = BucketsAt(i, threshold);
    buckets_.resize(buckets);
    max_items_before_grow_buckets_ = threshold;
  }
  const size_t list_length = static_cast<size_t>(max_items_before_grow_buckets_) * 3 / 2;
  if (list_.size() < static_cast<size_t>(max_items_before_grow_buckets_)) {
    list_.resize(list_length);
  }
  // Resizing may have moved the entries, leaving links and heads pointing at old storage, so all
  // of them are reset.
  for (size_t i = 0; i < list_.size(); ++i) list_[i] = VirtualHashItem{nullptr, static_cast<int32_t>(i)};
  std::fill(buckets_.begin(), buckets_.end(), nullptr);
  next_item_id_ = 0;
}

void VirtualHashIndex::GrowBuckets() {
  // Prepare sets the count to 0, so it is saved here and put back before Relink, which links only
  // as many entries as the count says.
  const int32_t n = next_item_id_;
  Prepare(max_items_before_grow_buckets_ + 1);
  next_item_id_ = n;
  Relink();
}

// Pushes entries 0..Count()-1, in order, on the front of their buckets (all heads empty).
void VirtualHashIndex::Relink() {
  const uint32_t buckets = static_cast<uint32_t>(buckets_.size());
  for (int32_t i = 0; i < next_item_id_; ++i) {
    VirtualHashItem& item = list_[static_cast<size_t>(i)];
    VirtualHashItem*& head = buckets_[HashOf(on_get_string_(i)) % buckets];
    item.next = head;
    head = &item;
  }
}

}  // namespace tolvane::text

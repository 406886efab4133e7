// A keyed string hash for the hash tables that document content feeds. The tables keep
// their own cheap hash for ordinary input; when one chain or probe run grows past
// kKeyedHashChainBound, the table rebuilds itself on KeyedHash, whose key is drawn at random
// once per process, so no input prepared in advance can pile its strings into one bucket.
//
// Use in a table:
//   uint32_t HashOf(std::u16string_view s) const {
//     return keyed_ ? platform::KeyedHash32(s) : SpecifiedHash(s);
//   }
//   ... walking a chain in an insert, count the entries passed; when the count exceeds
//   platform::kKeyedHashChainBound and keyed_ is still false, set keyed_, re-hash every entry
//   and re-link them. Indexes and order do not change, only the choice of buckets.
// Maps of the standard library take platform::KeyedHasher as their hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::platform {

// Entries one lookup may pass in a chain (or probe run) before its table turns keyed. A
// sound hash at a load of two thirds practically never reaches it (the longest of a million
// chains is about ten), so only input built to collide pays for the keyed hash.
inline constexpr int kKeyedHashChainBound = 24;

struct HashKey {
  uint64_t k0;
  uint64_t k1;
};

// A fresh key: from getrandom, else /dev/urandom, else a mix of clock, process id and
// addresses.
HashKey DrawHashKey();
// The process's key, drawn on first use and the same for the rest of the process (a forked
// child that had used it keeps it).
const HashKey& ProcessHashKey();

// SipHash with c compression and d finalization rounds over the bytes of data, little-endian
// words. SipHash-1-3 is what the tables use; the 2-4 form exists for its published vectors.
template <int kCompressionRounds, int kFinalRounds>
uint64_t SipHash(const HashKey& key, const void* data, size_t size);

uint64_t SipHash13(const HashKey& key, const void* data, size_t size);

inline uint64_t KeyedHash(std::string_view text) {
  return SipHash13(ProcessHashKey(), text.data(), text.size());
}
inline uint64_t KeyedHash(std::u16string_view text) {
  return SipHash13(ProcessHashKey(), text.data(), text.size() * sizeof(char16_t));
}
// The 32-bit form for tables that keep 32-bit hashes (high and low half folded together).
inline uint32_t KeyedHash32(std::string_view text) {
  const uint64_t h = KeyedHash(text);
  return static_cast<uint32_t>(h ^ (h >> 32));
}
inline uint32_t KeyedHash32(std::u16string_view text) {
  const uint64_t h = KeyedHash(text);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// For std::unordered_map and friends over 8-bit or UTF-16 strings and views.
struct KeyedHasher {
  size_t operator()(std::string_view text) const { return static_cast<size_t>(KeyedHash(text)); }
  size_t operator()(std::u16string_view text) const {
    return static_cast<size_t>(KeyedHash(text));
  }
};

}  // namespace tolvane::platform

// The engine's memory. Every block the engine keeps goes through one routed allocator
// table, so that a program that links the engine in can hand it its own memory manager.
// The table can only be switched while no block is held, because a block must be released
// by the allocator that made it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dataset/engine/engine_abi.h"

namespace tolvane::dataset::engine {

void* Allocate(size_t size);                 // throws std::bad_alloc
void Release(void* block);
void* AllocateZeroed(size_t count, size_t size);  // throws std::bad_alloc
// Throws std::bad_alloc (the old block stays valid). The engine never reads the grown
// part before writing it; a routed table zero-fills it anyway.
void* Reallocate(void* block, size_t old_size, size_t new_size);

// False when the table is incomplete or the engine holds memory now.
bool SetAllocator(const TvDsAllocator& allocator);
// The number of blocks the engine holds.
size_t LiveBlocks();

// A standard allocator over the routed table, for the engine's containers.
template <typename T>
struct EngineAllocator {
  using value_type = T;
  EngineAllocator() noexcept = default;
  template <typename U>
  EngineAllocator(const EngineAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(Allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t) noexcept { Release(p); }
  template <typename U>
  bool operator==(const EngineAllocator<U>&) const noexcept { return true; }
};

template <typename T>
using Vec = std::vector<T, EngineAllocator<T>>;
using Str = std::basic_string<char, std::char_traits<char>, EngineAllocator<char>>;

// A growable array of trivially copyable items over Reallocate: the bulk storage of rows
// and their variable-length bytes, grown by doubling without constructing anything.
template <typename T>
class RawBuffer {
 public:
  RawBuffer() = default;
  ~RawBuffer() { Release(data_); }
  RawBuffer(const RawBuffer&) = delete;
  RawBuffer& operator=(const RawBuffer&) = delete;
  RawBuffer(RawBuffer&& other) noexcept { Swap(other); }
  RawBuffer& operator=(RawBuffer&& other) noexcept {
    Swap(other);
    return *this;
  }

  // Takes a block of size items that Allocate (or Reallocate) made; the buffer releases it.
  static RawBuffer Adopt(T* data, size_t size) {
    RawBuffer buffer;
    buffer.data_ = data;
    buffer.size_ = buffer.capacity_ = data ? size : 0;
    return buffer;
  }

  void Swap(RawBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  size_t Size() const { return size_; }
  size_t Capacity() const { return capacity_; }
  void Clear() { size_ = 0; }

  void Reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    data_ = static_cast<T*>(Reallocate(data_, capacity_ * sizeof(T), capacity * sizeof(T)));
    capacity_ = capacity;
  }
  // Makes room for n more items and returns where they go; the caller fills them.
  T* Grow(size_t n) {
    if (size_ + n > capacity_) Reserve(std::max(size_ + n, capacity_ < 64 ? 64 : capacity_ * 2));
    T* at = data_ + size_;
    size_ += n;
    return at;
  }
  void Append(const T* items, size_t n) {
    if (n) std::memcpy(Grow(n), items, n * sizeof(T));
  }
  void Shrink(size_t size) { size_ = size; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace tolvane::dataset::engine

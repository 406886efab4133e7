/*
 * Hands out and takes back blocks through one replaceable table of function pointers, which starts
 * out as the C library's malloc family. Allocating raises a live-block counter and releasing
 * lowers it; SetAllocator swaps the table only while that counter is zero. Exhaustion surfaces as
 * std::bad_alloc, never as a null result.
 */
#include "dataset/engine/memory.h"

#include <atomic>
#include <cstdlib>

namespace tolvane::dataset::engine {
namespace {

void* OwnAllocate(size_t size) { return std::malloc(size); }
void OwnRelease(void* block) { std::free(block); }
void* OwnAllocateZeroed(size_t count, size_t size) { return std::calloc(count, size); }
// The engine never reads memory it has not written, so its own table skips the zero fill
// that the routed table's contract adds: a grown row buffer is then not touched twice.
void* OwnReallocate(void* block, size_t, size_t new_size) { return std::realloc(block, new_size); }

TvDsAllocator g_table = {sizeof(TvDsAllocator), OwnAllocate, OwnRelease, OwnAllocateZeroed,
                         OwnReallocate};
std::atomic<size_t> g_live_blocks{0};

}  // namespace

void* Allocate(size_t size) {
  // A zero size becomes one byte, because malloc(0) may return null and would be mistaken for
  // exhaustion.
  void* block = g_table.allocate(size ? size : 1);
  if (!block) throw std::bad_alloc();
  g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void Release(void* block) {
  if (!block) return;
  g_table.release(block);
  g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
}

void* AllocateZeroed(size_t count, size_t size) {
  void* block = g_table.allocate_zeroed(count ? count : 1, size ? size : 1);
  if (!block) throw std::bad_alloc();
  g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* Reallocate(void* block, size_t old_size, size_t new_size) {
  // Growing from null goes through Allocate so that the block is counted; below, one block
  // replaces another and the count stays.
  if (!block) return Allocate(new_size);
  void* grown = g_table.reallocate(block, old_size, new_size ? new_size : 1);
  if (!grown) throw std::bad_alloc();
  return grown;
}

bool SetAllocator(const TvDsAllocator& allocator) {
  // The size is tested first, since a shorter struct may lack the members read next.
  if (allocator.struct_size < sizeof(TvDsAllocator) || !allocator.allocate ||
      !allocator.release || !allocator.allocate_zeroed || !allocator.reallocate) {
    return false;
  }
  if (g_live_blocks.load() != 0) return false;
  g_table = allocator;
  g_table.struct_size = sizeof(TvDsAllocator);
  return true;
}

size_t LiveBlocks() { return g_live_blocks.load(); }

}  // namespace tolvane::dataset::engine

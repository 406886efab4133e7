/*
 * Replaces the process's malloc family with thin wrappers that pass each request to glibc and,
 * while the flag is on, keep a running total and its highest value. Allocating calls send their
 * result through Counted; releasing ones call Uncount first. Both go by the block's usable size,
 * so a block adds and takes off the same amount. A block allocated with the flag off is still
 * subtracted when freed with it on, so the total can drop below zero and is best read as a
 * difference.
 */
#include "allocation_counter.h"

#include <errno.h>
#include <malloc.h>
#include <stddef.h>

/* glibc's allocator under its own names; the replacements below only count around it. */
extern void* __libc_malloc(size_t size);
extern void __libc_free(void* block);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void* __libc_valloc(size_t size);
extern void* __libc_pvalloc(size_t size);

static int counting;
static int64_t held;
static int64_t peak;

void tolvane_compare_set_counting(int on) { counting = on; }
int64_t tolvane_compare_held_bytes(void) { return held; }
int64_t tolvane_compare_peak_bytes(void) { return peak; }
void tolvane_compare_reset_peak(void) { peak = held; }

static void* Counted(void* block) {
  if (counting && block != NULL) {
    held += (int64_t)malloc_usable_size(block);
    if (held > peak) peak = held;
  }
  return block;
}

static void Uncount(void* block) {
  if (counting && block != NULL) held -= (int64_t)malloc_usable_size(block);
}

void* malloc(size_t size) { return Counted(__libc_malloc(size)); }

void free(void* block) {
  /* Has to precede the release: the usable size can only be asked of a live block. */
  Uncount(block);
  __libc_free(block);
}

void* calloc(size_t count, size_t size) { return Counted(__libc_calloc(count, size)); }

void* realloc(void* block, size_t size) {
  /* Uncount first: glibc may move or free the block. When realloc fails the old block
     stays, so it is counted again. */
  Uncount(block);
  void* moved = __libc_realloc(block, size);
  if (moved == NULL && size != 0) return Counted(block);
  return Counted(moved);
}

void* memalign(size_t alignment, size_t size) {
  return Counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) {
  return Counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** result, size_t alignment, size_t size) {
  /* 24 is refused because 24 & 23 is 16, while 32 & 31 is 0 and passes. */
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = __libc_memalign(alignment, size);
  if (block == NULL) return ENOMEM;
  *result = Counted(block);
  return 0;
}

void* valloc(size_t size) { return Counted(__libc_valloc(size)); }
void* pvalloc(size_t size) { return Counted(__libc_pvalloc(size)); }

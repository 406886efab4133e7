/*
 * Draws a 128-bit key and hashes byte strings with it. The key comes from the system's random
 * source, or from clocks, process id and addresses run through the same hash when that source
 * fails. One key is kept for the whole process, so equal bytes hash equally throughout it, but the
 * values must not be stored for another run.
 */
#include "platform/keyed_hash.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace TOLVANE_NAMESPACE::platform {

namespace {

inline uint64_t Rotl(uint64_t v, int bits) { return (v << bits) | (v >> (64 - bits)); }

// Starting at byte 7 leaves byte 0 lowest, whatever the byte order of the machine.
inline uint64_t LoadLittle64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct SipState {
  uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
};

// A read may return fewer bytes than asked, hence the loop; end of file before size bytes counts
// as failure.
bool ReadAll(int fd, unsigned char* out, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SystemRandom(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    // GRND_NONBLOCK makes the call fail instead of waiting while the kernel's pool is not ready;
    // the device is then read, refilling the buffer from its start.
    const ssize_t n = getrandom(out + got, size - got, GRND_NONBLOCK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == size) return true;
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ReadAll(fd, out, size);
  close(fd);
  return ok;
}

}  // namespace

HashKey DrawHashKey() {
  unsigned char bytes[16];
  HashKey key;
  if (SystemRandom(bytes, sizeof bytes)) {
    key.k0 = LoadLittle64(bytes);
    key.k1 = LoadLittle64(bytes + 8);
    return key;
  }
  // No random source: a key the input cannot know in advance is still better than none.
  timespec a{}, b{};
  clock_gettime(CLOCK_REALTIME, &a);
  clock_gettime(CLOCK_MONOTONIC, &b);
  const HashKey mix{static_cast<uint64_t>(a.tv_nsec) ^ (static_cast<uint64_t>(a.tv_sec) << 32),
                    static_cast<uint64_t>(b.tv_nsec) ^ static_cast<uint64_t>(getpid())};
  const uint64_t where = reinterpret_cast<uintptr_t>(&key) ^ reinterpret_cast<uintptr_t>(&DrawHashKey);
  key.k0 = SipHash13(mix, &where, sizeof where);
  // Swapping the halves of the mix gives the second word a different key over the same input.
  key.k1 = SipHash13(HashKey{mix.k1, mix.k0}, &where, sizeof where);
  return key;
}

const HashKey& ProcessHashKey() {
  // Initialization of a local static runs once even when several threads arrive together, so they
  // all get the same key.
  static const HashKey key = DrawHashKey();
  return key;
}

// Each 8-byte word enters v3 before the compression rounds and v0 after them.
template <int kCompressionRounds, int kFinalRounds>
uint64_t SipHash(const HashKey& key, const void* data, size_t size) {
  SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
             key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const auto* p = static_cast<const unsigned char*>(data);
  const size_t whole = size & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m;
    // memcpy allows data at any alignment.
    std::memcpy(&m, p + i, 8);
    if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) m = LoadLittle64(p + i);
    s.v3 ^= m;
    for (int r = 0; r < kCompressionRounds; ++r) s.Round();
    s.v0 ^= m;
  }
  // The closing word holds the low byte of the size on top and up to seven leftover bytes below.
  // For size 11, whole is 8 and bytes 8 to 10 fill the lowest three places. It is mixed in even
  // when nothing is left over.
  uint64_t last = static_cast<uint64_t>(size & 0xFF) << 56;
  for (size_t i = whole; i < size; ++i) last |= static_cast<uint64_t>(p[i]) << (8 * (i - whole));
  s.v3 ^= last;
  for (int r = 0; r < kCompressionRounds; ++r) s.Round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int r = 0; r < kFinalRounds; ++r) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The template body is visible only here, so callers elsewhere can link only to the round counts
// instantiated below.
template uint64_t SipHash<2, 4>(const HashKey&, const void*, size_t);
template uint64_t SipHash<1, 3>(const HashKey&, const void*, size_t);

uint64_t SipHash13(const HashKey& key, const void* data, size_t size) {
  return SipHash<1, 3>(key, data, size);
}

}  // namespace tolvane::platform

// SPDX-License-Identifier: MIT
// A guarded call's shifts: the ordered moves that write each 8-byte unit
// whole, and their undo (see the shift's invariant in guard.h).
#include <cpuid.h>
#include <immintrin.h>

#include "mempool/guard.h"

namespace coffer {
namespace guard {

int gMoves = kUnknown;

namespace {

// Each unit is written by one instruction (a 16-byte store covers two, a
// 32-byte one four), in the order the shift's invariant needs: the compiler
// may not move a store across Written, and the processor makes stores
// visible in program order. Four loads come before their four stores, which
// is sound since a move's stores reach no byte it has yet to read.
inline void Written() {
  Order();
  CF_KILL_POINT();
}

using V = __m128i;
[[gnu::target("sse2")]] inline V Load(const char *p) {
  return _mm_loadu_si128(reinterpret_cast<const V *>(p));
}
[[gnu::target("sse2")]] inline void StoreV(char *p, V v) {
  _mm_storeu_si128(reinterpret_cast<V *>(p), v);
  Written();
}
[[gnu::target("sse2")]] inline void StoreUnit(char *d, const char *s) {
  _mm_storel_epi64(reinterpret_cast<V *>(d), _mm_loadl_epi64(reinterpret_cast<const V *>(s)));
  Written();
}

[[gnu::target("sse2")]] void UpSse2(char *d, const char *s, uint32_t n) {
  d += 8 * n, s += 8 * n;
  for (; n >= 8; n -= 8) {
    s -= 64, d -= 64;
    const V a = Load(s + 48), b = Load(s + 32), c = Load(s + 16), e = Load(s);
    StoreV(d + 48, a), StoreV(d + 32, b), StoreV(d + 16, c), StoreV(d, e);
  }
  for (; n; n--) s -= 8, d -= 8, StoreUnit(d, s);
}

[[gnu::target("sse2")]] void DownSse2(char *d, const char *s, uint32_t n) {
  for (; n >= 8; n -= 8, s += 64, d += 64) {
    const V a = Load(s), b = Load(s + 16), c = Load(s + 32), e = Load(s + 48);
    StoreV(d, a), StoreV(d + 16, b), StoreV(d + 32, c), StoreV(d + 48, e);
  }
  for (; n; n--, s += 8, d += 8) StoreUnit(d, s);
}

using W = __m256i;
[[gnu::target("avx")]] inline W LoadW(const char *p) {
  return _mm256_loadu_si256(reinterpret_cast<const W *>(p));
}
[[gnu::target("avx")]] inline void StoreW(char *p, W v) {
  _mm256_storeu_si256(reinterpret_cast<W *>(p), v);
  Written();
}

[[gnu::target("avx")]] void UpAvx(char *d, const char *s, uint32_t n) {
  d += 8 * n, s += 8 * n;
  for (; n >= 16; n -= 16) {
    s -= 128, d -= 128;
    const W a = LoadW(s + 96), b = LoadW(s + 64), c = LoadW(s + 32), e = LoadW(s);
    StoreW(d + 96, a), StoreW(d + 64, b), StoreW(d + 32, c), StoreW(d, e);
  }
  UpSse2(d - 8 * n, s - 8 * n, n);
}

[[gnu::target("avx")]] void DownAvx(char *d, const char *s, uint32_t n) {
  for (; n >= 16; n -= 16, s += 128, d += 128) {
    const W a = LoadW(s), b = LoadW(s + 32), c = LoadW(s + 64), e = LoadW(s + 96);
    StoreW(d, a), StoreW(d + 32, b), StoreW(d + 64, c), StoreW(d + 96, e);
  }
  DownSse2(d, s, n);
}

// Without SSE2: the x87 unit loads and stores 64-bit integers exactly.
void UnitX87(char *d, const char *s) {
  asm volatile("fildq %1\n\tfistpq %0"
               : "=m"(*reinterpret_cast<uint64_t *>(d))
               : "m"(*reinterpret_cast<const uint64_t *>(s))
               : "memory");
  Written();
}

int WidestMoves() {
  int known = __atomic_load_n(&gMoves, __ATOMIC_RELAXED);
  if (known) return known;
  unsigned a, b, c, d;
  known = kX87;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    if (d & bit_SSE2) known = kSse2;
    if ((c & bit_AVX) && (c & bit_OSXSAVE)) {
      unsigned lo, hi;
      asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      if ((lo & 6) == 6) known = kAvx;  // the system saves the vector registers
    }
  }
  __atomic_store_n(&gMoves, known, __ATOMIC_RELAXED);
  return known;
}

inline uint32_t FirstWord(const char *units, uint32_t i) {
  return *reinterpret_cast<const uint32_t *>(units + 8 * i);
}

}  // namespace

void MoveUnits(void *dst, const void *src, uint32_t count) {
  char *d = static_cast<char *>(dst);
  const char *s = static_cast<const char *>(src);
  if (d == s) return;
  switch (WidestMoves()) {
    case kAvx: return d > s ? UpAvx(d, s, count) : DownAvx(d, s, count);
    case kSse2: return d > s ? UpSse2(d, s, count) : DownSse2(d, s, count);
  }
  if (d > s)
    for (uint32_t i = count; i-- > 0;) UnitX87(d + 8 * i, s + 8 * i);
  else
    for (uint32_t i = 0; i < count; i++) UnitX87(d + 8 * i, s + 8 * i);
}

// The written units of the destination are those whose first word equals
// that of their source unit; they go back, in the move's own order, which
// a recovery cut short finds the same way. Then the count becomes 0, before
// the words journaled ahead of the shift (the units the move overwrote) are
// restored one by one: a recovery run again must not take a unit half
// restored for a unit the move wrote.
void UndoShift(char *base, GuardEntry *e) {
  char *dst = base + (e[0].at & ~kKindBits), *src = base + e[0].old;
  const uint32_t n = e[1].old;
  if (dst > src) {  // written: units w .. n - 1, the top
    uint32_t w = 0;
    while (w < n && FirstWord(dst, w) != FirstWord(src, w)) w++;
    MoveUnits(src + 8 * w, dst + 8 * w, n - w);
  } else {  // written: units 0 .. w - 1
    uint32_t w = n;
    while (w > 0 && FirstWord(dst, w - 1) != FirstWord(src, w - 1)) w--;
    MoveUnits(src, dst, w);
  }
  Store(e[1].old, 0);
}

}  // namespace guard
}  // namespace coffer

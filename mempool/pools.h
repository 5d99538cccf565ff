// SPDX-License-Identifier: MIT
// What the pools share: the calloc product and the reports of the pools
// that treat exhaustion as fatal.
#ifndef CF_MEMPOOL_POOLS_H
#define CF_MEMPOOL_POOLS_H

#include <coffer/mempool.h>

#include <cerrno>
#include <cstddef>

namespace coffer {
namespace pools {

// count x size for a pool's calloc; false when the product does not fit in
// 32 bits. *bytes gets the product even then: wrapped, it would hand out a
// block too small, which is why every caller must heed the result.
inline bool CallocBytes(size_t count, size_t size, size_t *bytes) {
  *bytes = count * size;
  return size == 0 || count <= static_cast<size_t>(0xFFFFFFFFu) / size;
}

// Takes the lock of a shared-heap pool whose region starts at base: the one
// way the library takes it, for the pool's calls and for anything else that
// reads block headers under it. A holder that died while holding it died
// inside one region-heap call (or while reading), so when the lock reports a
// dead holder the region is repaired before anything reads it, and the note
// a guarded call's heap call left resolved (guard::ResolveNotes); a region
// whose tiling is broken is left to the heap calls, which refuse it.
// Inline, as the lock is taken at every heap call and guarded commit.
void MendRegion(void *base);
inline void AcquireRegion(void *lock, void *base) {
  if (__builtin_expect(Tandel_AcquireExclLock(lock) == EOWNERDEAD, 0)) MendRegion(base);
}

// A pool's four operations.
struct Ops {
  MemPoolAllocFn alloc;
  MemPoolCallocFn calloc;
  MemPoolReallocFn realloc;
  MemPoolFreeFn free;
};
inline Ops OpsOf(const MemPool *pool) {
  return {pool->alloc, pool->calloc, pool->realloc, pool->free};
}
inline void PutOps(MemPool *pool, const Ops &ops) {
  pool->alloc = ops.alloc, pool->calloc = ops.calloc;
  pool->realloc = ops.realloc, pool->free = ops.free;
}

// The shared pool's plain operations, and those the two region pools run
// for calls inside a guarded call.
extern const Ops kSharedPlain, kSharedGuarded, kSimpleGuarded;
// The operations a region pool (shared or simple heap, as its record's
// operations say) runs for calls inside a guarded call (see guard::Begin,
// which puts them in and takes them out again). Inline: every guarded call
// asks.
inline const Ops &GuardedOps(const MemPool *pool) {
  const bool shared = pool->alloc == kSharedPlain.alloc || pool->alloc == kSharedGuarded.alloc;
  return shared ? kSharedGuarded : kSimpleGuarded;
}

constexpr const char *kOutOfMemory = "Out of memory trying to allocate %zu bytes.";
// A block handed back that the region never gave out (or took back already).
constexpr const char *kNotAllocated =
    "Shared heap: offset %u is not the payload of an allocated block.";
// Callers rely on this text as it stands, closing parenthesis missing.
constexpr const char *kCallocOverflow = "%s: integer overflow (%zu, %zu";

}  // namespace pools
}  // namespace coffer

#endif

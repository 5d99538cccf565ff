// SPDX-License-Identifier: MIT
#include "core/handle.h"

#include <cstddef>

// The asserts pin the layout that pool records and handles have in a region: 32-bit pointers and
// offsets, MemPool as six words in this order, and a CollectionHeader of 40 bytes with the pool
// copy first, so &h->mp and h are the same address when PoolAlloc passes it as the pool argument.
static_assert(sizeof(void *) == 4, "coffer is built for 32-bit targets only");
static_assert(sizeof(MemPool) == 24, "MemPool is six 32-bit words");
static_assert(offsetof(MemPool, alloc) == 0 && offsetof(MemPool, calloc) == 4 &&
                  offsetof(MemPool, realloc) == 8 && offsetof(MemPool, free) == 12 &&
                  offsetof(MemPool, base) == 16 && offsetof(MemPool, lock) == 20,
              "MemPool field order");
static_assert(sizeof(CofferVal) == 4 && sizeof(PoolOffset) == 4, "32-bit words");
static_assert(sizeof(bool) == 1, "booleans are one byte");
static_assert(offsetof(CollectionHeader, mp) == 0, "a handle is also a pool");
static_assert(offsetof(CollectionHeader, freeValFn) == 24 &&
                  offsetof(CollectionHeader, mpFreeValFn) == 28 &&
                  offsetof(CollectionHeader, ownsHandle) == 32 &&
                  offsetof(CollectionHeader, data) == 36 && sizeof(CollectionHeader) == 40,
              "CollectionHeader layout");

namespace coffer {

char *PoolStrdup(CollectionHeader *h, const char *s) {
  // n counts the terminator, so "ab" takes 3 bytes; a refused allocation returns null and copies
  // nothing.
  size_t n = std::strlen(s) + 1;
  char *copy = static_cast<char *>(PoolAlloc(h, n));
  if (copy) std::memcpy(copy, s, n);
  return copy;
}

CollectionHeader *AllocHandle(MemPool *pool) {
  auto *h = static_cast<CollectionHeader *>(pool->calloc(pool, 1, sizeof(CollectionHeader)));
  if (!h) return nullptr;
  // The pool record is copied by value, so the handle keeps working after the caller's MemPool is
  // gone.
  h->mp = *pool;
  h->freeValFn = nullptr;
  h->mpFreeValFn = nullptr;
  h->ownsHandle = true;
  h->data = nullptr;
  return h;
}

// Only handles with ownsHandle set go back; a HandleOn handle is zeroed, so it is left alone.
void ReleaseHandle(CollectionHeader *h) {
  // The handle may be the very block its pool's free releases; free reads
  // what it needs from the record before releasing it.
  if (h->ownsHandle) h->mp.free(&h->mp, h);
}

FreeValFn SetFreeValFn(CollectionHeader *h, FreeValFn fn) {
  // Setting one callback clears the other, so DropValue finds at most one set; the old value
  // returned is of the same kind only.
  FreeValFn old = h->freeValFn;
  h->freeValFn = fn;
  h->mpFreeValFn = nullptr;
  return old;
}

MpFreeValFn SetMpFreeValFn(CollectionHeader *h, MpFreeValFn fn) {
  MpFreeValFn old = h->mpFreeValFn;
  h->mpFreeValFn = fn;
  h->freeValFn = nullptr;
  return old;
}

}  // namespace coffer

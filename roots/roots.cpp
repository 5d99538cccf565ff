// SPDX-License-Identifier: MIT
// The directory of named roots: created, changed and read through a pool
// whose base is a heap region (see roots.h for what is trusted and why).
// Invariants between calls, stated where they are maintained:
// - the directory block holds two records; the header's second reserved word
//   names the current one, written by creation, destruction and Switch only;
//   the block never moves;
// - the current record's entries in use are in strictly ascending strcmp
//   order of their names, each name NUL-padded to its field;
// - the spare names an entry block of its own, or none (capacity 0), never
//   a block it has given back, and holds at least the current count less
//   one, so that a removal needs no memory.
// A change writes the whole new directory into the spare and its entry
// block, which no reader follows, and then switches to it with one store: a
// process that dies in the middle of a change leaves the directory as it was
// before the store or as it is after it, and at most a block lost.
#include <cstring>

#include "mempool/pools.h"
#include "roots/roots_internal.h"

using namespace coffer;
using namespace coffer::roots;

namespace {

ShRegionHeader *HeaderOf(MemPool *pool) { return static_cast<ShRegionHeader *>(pool->base); }

// The directory's records: the current one, and the spare beside it with
// whether its entry block is its own.
struct Directory {
  RootsDirectory *current, *spare;
  bool spareOwnsBlock;
};

// The directory, found while holding the pool's lock: the walk reads block
// headers that other processes change under that lock. Null without one.
// With d, the spare is found too.
RootsDirectory *LockedDirectory(MemPool *pool, Directory *d = nullptr) {
  if (!pool->base) return nullptr;
  if (pool->lock) pools::AcquireRegion(pool->lock, pool->base);
  const heap::RegionView v = heap::ViewOfPool(pool);
  const RootsDirectory *dir = FindDirectory(v, nullptr);
  if (dir && d) {
    d->current = const_cast<RootsDirectory *>(dir);
    d->spare = const_cast<RootsDirectory *>(SpareOf(v, dir, &d->spareOwnsBlock));
  }
  if (pool->lock) Tandel_ReleaseExclLock(pool->lock);
  return const_cast<RootsDirectory *>(dir);
}

RootsEntry *EntriesOf(MemPool *pool, RootsDirectory *dir) {
  return static_cast<RootsEntry *>(OffsetToAddr(pool, dir->entries));
}

bool NameUsable(const char *name) {
  return name && name[0] != '\0' && std::strlen(name) <= ROOTS_NAME_MAX;
}

// Gives the spare room for n entries: the current capacity, or twice it (4
// at first) when n is more. A block the spare names that is not its own is
// forgotten first (a process died after taking it, or it is damage). The
// new block is taken before the spare names it and the old one given back
// after, so the spare never names a block that is not its own. False, with
// the directory as it was, when the pool refuses.
bool Reserve(MemPool *pool, Directory *d, int32_t n) {
  RootsDirectory *spare = d->spare;
  if (!d->spareOwnsBlock) spare->entries = 0, spare->capacity = 0;
  if (spare->capacity >= n) return true;
  const int32_t have = d->current->capacity;
  const int32_t capacity = have >= n ? have : have ? 2 * have : 4;
  if (capacity > static_cast<int32_t>(0xFFFFFFFFu / sizeof(RootsEntry))) return false;
  void *block = pool->alloc(pool, capacity * sizeof(RootsEntry));
  if (!block) return false;
  void *old = d->spareOwnsBlock ? EntriesOf(pool, spare) : nullptr;
  spare->entries = AddrToOffset(pool, block);
  spare->capacity = capacity;
  CF_KILL_POINT();
  pool->free(pool, old);
  d->spareOwnsBlock = true;
  return true;
}

// Makes the spare, filled with count entries, the directory: its record is
// written whole, then the one store.
void Switch(MemPool *pool, const Directory &d, int32_t count) {
  d.spare->magic = ROOTS_DIRECTORY_MAGIC;
  d.spare->self = AddrToOffset(pool, d.spare);
  d.spare->count = count;
  CF_KILL_POINT();
  HeaderOf(pool)->reserved[1] = d.spare->self;
  CF_KILL_POINT();
}

// Copies the current entries into the spare, leaving out the one at skip
// (-1: none) and leaving a gap at gap (-1: none), both positions of the
// current entries. Returns the spare's entries.
RootsEntry *CopyAside(MemPool *pool, const Directory &d, int32_t skip, int32_t gap) {
  const RootsEntry *from = EntriesOf(pool, d.current);
  RootsEntry *to = EntriesOf(pool, d.spare);
  for (int32_t i = 0, j = 0; i < d.current->count; ++i) {
    if (i == gap) ++j;
    if (i != skip) to[j++] = from[i];
  }
  return to;
}

// Hands an entry to the caller's outputs, each of which may be null.
void Report(const RootsEntry &e, const char **outName, int32_t *outKind, PoolOffset *outRecord) {
  if (outName) *outName = e.name;
  if (outKind) *outKind = static_cast<int32_t>(e.kind);
  if (outRecord) *outRecord = e.record;
}

// True when the handle itself lies in the pool's region. Such a handle holds
// the addresses and function pointers of the process that made it, so no
// other process can use it, and a process that frees the container through
// a handle of its own would leave that block behind: named containers keep
// their handles in process memory instead.
bool HandleInRegion(MemPool *pool, const CollectionHeader *container) {
  const uint64_t at = reinterpret_cast<uintptr_t>(container);
  const uint64_t base = reinterpret_cast<uintptr_t>(pool->base);
  return at < base + heap::ViewOfPool(pool).limit && at + sizeof *container > base;
}

}  // namespace

extern "C" {

COFFER_API bool Roots_CreateDirectory(MemPool *pool) {
  if (!pool->base) return false;
  if (LockedDirectory(pool)) return true;
  auto *dir = static_cast<RootsDirectory *>(pool->calloc(pool, 2, sizeof(RootsDirectory)));
  if (!dir) return false;
  const PoolOffset off = AddrToOffset(pool, dir);
  dir[0] = RootsDirectory{ROOTS_DIRECTORY_MAGIC, off, 0, 0, 0};
  ShRegionHeader *h = HeaderOf(pool);
  const ShRegionHeader before = *h;
  h->reserved[1] = off;
  h->reserved[0] = ROOTS_REGION_MAGIC;
  if (LockedDirectory(pool)) return true;
  // The pool handed out memory that is no block of its region.
  h->reserved[0] = before.reserved[0], h->reserved[1] = before.reserved[1];
  pool->free(pool, dir);
  return false;
}

COFFER_API void Roots_DestroyDirectory(MemPool *pool) {
  Directory d;
  RootsDirectory *dir = LockedDirectory(pool, &d);
  if (!pool->base) return;
  // The words go first: a process that dies midway leaves no directory.
  HeaderOf(pool)->reserved[0] = 0;
  HeaderOf(pool)->reserved[1] = 0;
  if (!dir) return;
  pool->free(pool, EntriesOf(pool, dir));
  if (d.spareOwnsBlock) pool->free(pool, EntriesOf(pool, d.spare));
  pool->free(pool, d.spare < dir ? d.spare : dir);
}

COFFER_API bool Roots_Set(MemPool *pool, const char *name, int32_t kind,
                          const CollectionHeader *container) {
  Directory d;
  RootsDirectory *dir = LockedDirectory(pool, &d);
  if (!dir || !NameUsable(name) || !container || HandleInRegion(pool, container)) return false;
  const PoolOffset record = AddrToOffset(pool, container->data);
  if (!container->data || !RecordSound(heap::ViewOfPool(pool), kind, record, nullptr)) return false;
  int32_t at;
  const bool found = Search(heap::ViewOfPool(pool), dir, name, &at);
  if (!Reserve(pool, &d, dir->count + !found)) return false;
  RootsEntry *e = CopyAside(pool, d, -1, found ? -1 : at) + at;
  if (!found) {
    std::memset(e->name, 0, sizeof e->name);
    std::memcpy(e->name, name, std::strlen(name));
  }
  e->kind = static_cast<uint32_t>(kind);
  e->record = record;
  Switch(pool, d, dir->count + !found);
  return true;
}

COFFER_API bool Roots_Get(MemPool *pool, const char *name, int32_t *outKind,
                          PoolOffset *outRecord) {
  RootsDirectory *dir = LockedDirectory(pool);
  int32_t at;
  if (!dir || !name || !Search(heap::ViewOfPool(pool), dir, name, &at)) return false;
  Report(EntriesOf(pool, dir)[at], nullptr, outKind, outRecord);
  return true;
}

// The spare holds at least the current count less one, so Reserve takes no
// memory here unless the spare was lost (damage, or a process that died
// between taking a block and naming it; then the pool may panic).
COFFER_API bool Roots_Remove(MemPool *pool, const char *name) {
  Directory d;
  RootsDirectory *dir = LockedDirectory(pool, &d);
  int32_t at;
  if (!dir || !name || !Search(heap::ViewOfPool(pool), dir, name, &at)) return false;
  if (!Reserve(pool, &d, dir->count - 1)) return false;
  CopyAside(pool, d, at, -1);
  Switch(pool, d, dir->count - 1);
  return true;
}

COFFER_API int32_t Roots_GetCount(MemPool *pool) {
  RootsDirectory *dir = LockedDirectory(pool);
  return dir ? dir->count : -1;
}

COFFER_API bool Roots_GetAt(MemPool *pool, int32_t index, const char **outName, int32_t *outKind,
                            PoolOffset *outRecord) {
  RootsDirectory *dir = LockedDirectory(pool);
  if (!dir || index < 0 || index >= dir->count) return false;
  Report(EntriesOf(pool, dir)[index], outName, outKind, outRecord);
  return true;
}

}  // extern "C"

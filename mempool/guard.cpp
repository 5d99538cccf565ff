// SPDX-License-Identifier: MIT
// Guards: a robust lock and an undo journal in one block of a heap region
// (see coffer/guard.h for what callers get, mempool/guard.h for the
// journal's invariants).
//
// A guarded call, from the container's side:
//   Begin           the journal is empty (size 0, phase kUndoing);
//   each store      an entry for the word, counted, then the store;
//   each heap call  the heap notes the block inside its locked call;
//   Commit          phase := kCommitted, the one store that makes the call
//                   take effect; the blocks the call handed back are
//                   released; size := 0; phase := kUndoing; the dropped
//                   value goes to the callback.
// A process killed anywhere in between leaves the guard's lock to the next
// acquirer, which runs Recover before Guard_Acquire returns.
#include "mempool/guard.h"

#include <cerrno>

#include "mempool/pools.h"
#include "mempool/region_heap.h"

namespace coffer {
namespace guard {

__thread Call *tOpen __attribute__((tls_model("initial-exec"))) = nullptr;

void Overflow() { Panic("Guard journal full (%u entries).", GUARD_JOURNAL_ENTRIES); }

namespace {

// The region's lock, for a pool that has one; whether its previous holder
// died (the heap is mended by then). A simple-heap pool has one user at a
// time, so no other process can have used the heap since a death.
bool LockRegion(MemPool *pool) {
  return pool->lock ? pools::AcquireRegionMended(pool->lock, pool->base) : true;
}
void UnlockRegion(MemPool *pool) {
  if (pool->lock) Tandel_ReleaseExclLock(pool->lock);
}

// Releases the block of a block entry once, with the region's lock held.
// The entry's state says how far the heap got with it:
// - kHeld: the block is the call's: kFreeing, released, kFreed;
// - kPending or kFreeing: a process died inside the heap call that was
//   taking or releasing it, holding the region's lock, whose next holder
//   mended the heap: a block it had not finished taking is free now, one it
//   had not started releasing is still allocated. When that next holder is
//   this recovery (mended), nobody has allocated since, so an allocated
//   block is the call's and is released; a free one the heap refuses
//   untouched. When another process took the lock first it may have been
//   handed that very block, so it is left alone: a block may be lost, none
//   is released twice. (Mended tells that the lock's last holder died, not
//   that it was this guard's: should another process take the lock after
//   the death and die inside a heap call in turn, its block could be taken
//   for the call's. Closing that needs a word of the region, which the
//   heap's own repair resolves; the region header has none free yet.)
// - kFreed: nothing.
void Release(char *base, GuardEntry *e, bool mended) {
  if (e->old == kFreed) return;
  if (e->old == kHeld || mended) {
    Store(e->old, kFreeing);
    heap::Outcome out;
    heap::Free(base, base + (e->at & ~kKindBits), &out);
  }
  Store(e->old, kFreed);
}

// Finishes or undoes the call a dead holder left in the journal, holding
// the region's lock throughout. Each step is safe to run again, so a
// recovery cut short is finished by the next one:
// - kUndoing: every word is restored, in reverse (a word stored twice ends
//   with its oldest value), then phase := kUndone;
// - kUndone: the blocks the call took are given back (once each, by their
//   state); the blocks it handed back stay the container's, as they were;
//   words are not restored again, since a block given back may hold some;
// - kCommitted: the blocks the call handed back are released.
// Then size := 0 and phase := kUndoing. No callback runs: a value the dead
// holder dropped after its commit is not released by anyone.
void Recover(MemPool *pool, GuardRecord *g) {
  char *base = static_cast<char *>(pool->base);
  const bool mended = LockRegion(pool);
  GuardEntry *e = Entries(g);
  const uint32_t n = g->size;
  if (g->phase == kUndoing) {
    for (uint32_t i = n; i-- > 0;)
      if ((e[i].at & kKindBits) == kWord)
        Store(*static_cast<uint32_t *>(LinkedAddr(base, e[i].at)), e[i].old);
    Store(g->phase, kUndone);
  }
  for (uint32_t i = n; i-- > 0;) {
    const uint32_t kind = e[i].at & kKindBits;
    if (kind == (g->phase == kCommitted ? kGiven : kTaken)) Release(base, &e[i], mended);
  }
  Store(g->size, 0);
  Store(g->phase, kUndoing);
  UnlockRegion(pool);
}

GuardRecord *Record(MemPool *pool, PoolOffset guard) { return RecordAt(pool->base, guard); }

}  // namespace

void Begin(Call *c, CollectionHeader *h, PoolOffset off) {
  c->base = static_cast<char *>(h->mp.base);
  c->g = RecordAt(c->base, off);
  c->pool = &h->mp;
  c->h = h;
  c->n = c->g->size;
  c->given = 0;
  c->fresh = c->freshBytes = 0;
  c->dropping = false;
  c->drops = 0;
  tOpen = c;
}

void Commit(Call *c) {
  tOpen = nullptr;
  GuardRecord *g = c->g;
  if (c->n) {
    Store(g->phase, kCommitted);
    if (c->given) {
      const bool mended = LockRegion(c->pool);
      GuardEntry *e = Entries(g);
      if (c->given <= 2) {
        for (uint32_t i = 0; i < c->given; i++) Release(c->base, &e[c->givenAt[i]], mended);
      } else {
        for (uint32_t i = 0; i < c->n; i++)
          if ((e[i].at & kKindBits) == kGiven) Release(c->base, &e[i], mended);
      }
      UnlockRegion(c->pool);
    }
    Store(g->size, 0);
    Store(g->phase, kUndoing);
  }
  if (c->dropping) DropValue(c->h, c->drop);
  // The entries stay as they were written until the next call, which needs
  // the guard this thread holds.
  const GuardEntry *e = Entries(g);
  for (uint32_t i = 0, left = c->drops; left; i++)
    if (e[i].at == kDropped) DropValue(c->h, e[i].old), left--;
}

}  // namespace guard
}  // namespace coffer

using namespace coffer;
using namespace coffer::guard;

extern "C" COFFER_API PoolOffset Guard_Create(MemPool *pool) {
  if (!pool || !heap::RunsRegion(pool)) return 0;
  auto *g = static_cast<GuardRecord *>(pool->calloc(pool, 1, kBlockBytes));
  if (!g) return 0;
  if (Tandel_InitExclLock(&g->lock) != 0) {
    pool->free(pool, g);
    return 0;
  }
  g->self = AddrToOffset(pool, g);  // zeroed: phase kUndoing, an empty journal
  g->capacity = GUARD_JOURNAL_ENTRIES;
  Order();
  g->magic = GUARD_MAGIC;  // last: a record without it is no guard
  return g->self;
}

extern "C" COFFER_API void Guard_Destroy(MemPool *pool, PoolOffset guard) {
  if (!guard) return;
  GuardRecord *g = Record(pool, guard);
  Guard_Acquire(pool, guard);
  Tandel_ReleaseExclLock(&g->lock);
  Tandel_DestroyExclLock(&g->lock);
  g->magic = 0;
  pool->free(pool, g);
}

// A journal that is not empty with a live previous holder cannot happen:
// every call empties it before it returns. It is recovered all the same.
extern "C" COFFER_API int Guard_Acquire(MemPool *pool, PoolOffset guard) {
  GuardRecord *g = Record(pool, guard);
  const int rc = Tandel_AcquireExclLock(&g->lock);
  if (rc == EOWNERDEAD || g->size) Recover(pool, g);
  return rc;
}

extern "C" COFFER_API void Guard_Release(MemPool *pool, PoolOffset guard) {
  Tandel_ReleaseExclLock(&Record(pool, guard)->lock);
}

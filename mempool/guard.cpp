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

// The region's lock, for a pool that has one (taking it mends the heap and
// resolves the notes a dead holder left). A simple-heap pool has no lock
// and one user at a time: the recovery resolves its own guard's note.
void LockRegion(MemPool *pool) {
  if (pool->lock) pools::AcquireRegion(pool->lock, pool->base);
}
void UnlockRegion(MemPool *pool) {
  if (pool->lock) Tandel_ReleaseExclLock(pool->lock);
}

// Releases the block of the entry at index i once, with the region's lock
// held, noted in the record while the heap works on it. The entry's state
// says how far the heap got with it: kHeld, the call's (kFreeing, released,
// kFreed); kFreed, nothing. Notes are resolved before a recovery reads
// states, so no other state is found here.
void Release(char *base, GuardRecord *g, uint32_t i) {
  GuardEntry *e = Entries(g) + i;
  if (e->old != kHeld) return;
  Store(g->heapNote, i + 1);
  Store(e->old, kFreeing);
  heap::Outcome out;
  heap::Free(base, base + (e->at & ~kKindBits), &out);
  Store(e->old, kFreed);
  Store(g->heapNote, 0);
}

// The note of one record: its entry becomes kHeld when the heap left the
// block allocated, kFreed when it did not. A note that names no entry in
// use, or an entry that is settled, is only cleared.
void Resolve(heap::RegionView v, GuardRecord *g) {
  const uint32_t n = g->heapNote;
  if (n == 0) return;
  if (n <= g->size && n <= GUARD_JOURNAL_ENTRIES) {
    GuardEntry *e = Entries(g) + (n - 1);
    if ((e->at & kKindBits) != kWord && (e->old == kPending || e->old == kFreeing))
      Store(e->old, heap::IsAllocated(v, e->at & ~kKindBits, 0) ? kHeld : kFreed);
  }
  Store(g->heapNote, 0);
}

}  // namespace

void ResolveNotes(void *base) {
  const heap::RegionView v = heap::ViewOfRegion(base);
  heap::BlockAt b;
  for (uint32_t off = heap::FirstBlockOf(v); off && off < v.limit && heap::StepAt(v, off, &b);
       off += b.size) {
    const uint32_t payload = off + heap::HeadOf(v);
    if (b.allocated && b.size - heap::HeadOf(v) >= kBlockBytes && Names(base, v.limit, payload))
      Resolve(v, static_cast<GuardRecord *>(LinkedAddr(base, payload)));
  }
}

namespace {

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
  LockRegion(pool);
  Resolve(heap::ViewOfRegion(base), g);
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
    if (kind == (g->phase == kCommitted ? kGiven : kTaken)) Release(base, g, i);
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
  pools::SetGuarded(c->pool, true);
  tOpen = c;
}

void Commit(Call *c) {
  tOpen = nullptr;
  pools::SetGuarded(c->pool, false);
  GuardRecord *g = c->g;
  if (c->n) {
    Store(g->phase, kCommitted);
    if (c->given) {
      LockRegion(c->pool);
      GuardEntry *e = Entries(g);
      if (c->given <= 2) {
        for (uint32_t i = 0; i < c->given; i++) Release(c->base, g, c->givenAt[i]);
      } else {
        for (uint32_t i = 0; i < c->n; i++)
          if ((e[i].at & kKindBits) == kGiven) Release(c->base, g, i);
      }
      UnlockRegion(c->pool);
    }
    Store(g->size, 0);
    Store(g->phase, kUndoing);
  }
  if (c->dropping) DropValue(c->h, c->drop);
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

// SPDX-License-Identifier: MIT
// Guards: a robust lock and an undo journal in one block of a heap region
// (see coffer/guard.h for what callers get, mempool/guard.h for the
// journal's invariants).
//
// A guarded call, from the container's side:
//   Begin           the journal is empty (size 0, phase kUndoing);
//   each store      an entry for the word, counted, then the store;
//   each heap call  the heap notes the block inside its locked call;
//   a full journal  an extension is chained (Grow, or the heap's Extend);
//   Commit          phase := kCommitted, the one store that makes the call
//                   take effect; the blocks the call handed back are
//                   released; the dropped values go to the callback;
//                   size := 0; the extensions are released; phase :=
//                   kUndoing. A call with nothing to release commits with
//                   size := 0 alone.
// A process killed anywhere in between leaves the guard's lock to the next
// acquirer, which runs Recover before Guard_Acquire returns.
#include "mempool/guard.h"

#include <cerrno>

#include "mempool/pools.h"
#include "mempool/region_heap.h"

namespace coffer {
namespace guard {

__thread Call *tOpen __attribute__((tls_model("initial-exec"))) = nullptr;

Blocks::Blocks(char *base, GuardRecord *g) : count(1) {
  entries[0] = Entries(g);
  first[0] = 0;
  for (uint32_t link = g->more; link && (link & kLinkBits) == kLinked && count <= kMaxExtensions;) {
    auto *x = static_cast<Extension *>(LinkedAddr(base, link));
    entries[count] = Entries(x);
    first[count++] = x->first;
    link = x->next;
  }
  first[count] = 0xFFFFFFFFu;
}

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
// True when the heap refused the release: the block was none it gave out.
bool Release(char *base, GuardEntry *e, bool mended) {
  if (e->old == kFreed) return false;
  heap::Outcome out = {heap::Refusal::kNone, 0};
  if (e->old == kHeld || mended) {
    Store(e->old, kFreeing);
    heap::Free(base, base + (e->at & ~kKindBits), &out);
  }
  Store(e->old, kFreed);
  return out.refusal != heap::Refusal::kNone;
}

// The chain's last link (the record's more when there is no extension).
uint32_t *LastLink(char *base, GuardRecord *g) {
  uint32_t *link = &g->more;
  for (uint32_t k = 0; k < kMaxExtensions && *link && (*link & kLinkBits) == kLinked; k++) {
    uint32_t *next = &static_cast<Extension *>(LinkedAddr(base, *link))->next;
    if (!*next) break;
    link = next;
  }
  return link;
}

// Releases the block the chain's last link names and ends the chain before
// it, with the region's lock held and no entry in the block in use. The
// link's state tells how far the heap got with its block, as a block
// entry's does (see Release): a block linked is released through
// kUnlinking; one caught kLinking or kUnlinking by a death inside the
// heap's call is released only when this is that death's first holder of
// the lock since (mended), and may be lost otherwise.
void ReleaseLast(char *base, uint32_t *link, bool mended) {
  if ((*link & kLinkBits) == kLinked || mended) {
    Store(*link, (*link & ~kLinkBits) | kUnlinking);
    heap::Outcome out;
    heap::Free(base, base + (*link & ~kLinkBits), &out);
  }
  Store(*link, 0);
}

// Releases the journal's extensions, last first (size is 0 by then).
void ReleaseExtensions(char *base, GuardRecord *g, bool mended) {
  while (g->more) ReleaseLast(base, LastLink(base, g), mended);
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
// Then size := 0, the extensions are released, and phase := kUndoing.
// Before all this, a recovery that is the first to take the region's lock
// since a death settles the block that death left half taken or released.
// No callback runs: a value the dead holder dropped after its commit is not
// released by anyone.
void Recover(MemPool *pool, GuardRecord *g) {
  char *base = static_cast<char *>(pool->base);
  const bool mended = LockRegion(pool);
  const Blocks blocks(base, g);
  const uint32_t n = g->size;
  if (mended) {
    // First the block the death left inside a heap call (a process makes
    // one at a time), while this recovery is the one that can tell whether
    // it is the call's: a recovery cut short leaves at most its own.
    uint32_t *last = LastLink(base, g);
    if (*last & kLinkBits) ReleaseLast(base, last, true);
    blocks.Each(n, true, [&](GuardEntry *e) {
      if ((e->at & kKindBits) != kWord && (e->at & kKindBits) != kValue &&
          (e->old == kPending || e->old == kFreeing))
        Release(base, e, true);
    });
  }
  if (g->phase == kUndoing) {
    blocks.Each(n, true, [&](GuardEntry *e) {
      if ((e->at & kKindBits) == kWord)
        Store(*static_cast<uint32_t *>(LinkedAddr(base, e->at)), e->old);
    });
    Store(g->phase, kUndone);
  }
  const uint32_t kind = g->phase == kCommitted ? kGiven : kTaken;
  blocks.Each(n, true, [&](GuardEntry *e) {
    if ((e->at & kKindBits) == kind) Release(base, e, mended);
  });
  Store(g->size, 0);
  ReleaseExtensions(base, g, mended);
  Store(g->phase, kUndoing);
  UnlockRegion(pool);
}

GuardRecord *Record(MemPool *pool, PoolOffset guard) { return RecordAt(pool->base, guard); }

}  // namespace

[[noreturn]] static void Overflow(const Call *c) {
  Panic("Guard journal: no room in the region for %u more entries.",
        c->extensions < kMaxExtensions ? ExtensionCapacity(c->extensions) : 0u);
}

void Grow(Call *c) {
  LockRegion(c->pool);
  heap::Outcome out;
  const bool grown = heap::Extend(c->base, c, &out);
  UnlockRegion(c->pool);
  if (!grown) Overflow(c);
}

void NoteExtended(Call *c) {
  const uint32_t link = *c->link & ~kLinkBits;
  auto *x = static_cast<Extension *>(LinkedAddr(c->base, link));
  x->next = 0;
  x->first = c->n;
  Store(*c->link, link);  // kLinked
  c->link = &x->next;
  c->next = Entries(x);
  c->end = c->next + ExtensionCapacity(c->extensions);
  c->extensions++;
}

// The values the call dropped, to the callback in the order dropped: the
// first kept in the call, the others in kValue entries.
void DropValues(Call *c) {
  DropValue(c->h, c->drop);
  if (c->values > 1)
    Blocks(c->base, c->g).Each(c->n, false, [c](GuardEntry *e) {
      if (e->at == kValue) DropValue(c->h, e->old);
    });
}

void CommitReleasing(Call *c) {
  GuardRecord *g = c->g;
  Store(g->phase, kCommitted);
  if (c->given) {
    // A block the shared pool noted unchecked that turns out to be none
    // the region gave out is reported as the pool's release would.
    const bool mended = LockRegion(c->pool);
    uint32_t refused = 0;
    auto release = [&](GuardEntry *e) {
      if (Release(c->base, e, mended) && !refused) refused = e->at & ~kKindBits;
    };
    if (c->given <= 2) {
      for (uint32_t i = 0; i < c->given; i++) release(c->givenAt[i]);
    } else {
      Blocks(c->base, g).Each(c->n, false, [&](GuardEntry *e) {
        if ((e->at & kKindBits) == kGiven) release(e);
      });
    }
    UnlockRegion(c->pool);
    if (refused) Panic(pools::kNotAllocated, static_cast<unsigned>(refused));
  }
  if (c->values) DropValues(c);
  Store(g->size, 0);
  if (c->extensions) {
    const bool mended = LockRegion(c->pool);
    ReleaseExtensions(c->base, g, mended);
    UnlockRegion(c->pool);
  }
  Store(g->phase, kUndoing);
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
// every call empties it (and releases its extensions) before it returns.
// It is recovered all the same.
extern "C" COFFER_API int Guard_Acquire(MemPool *pool, PoolOffset guard) {
  GuardRecord *g = Record(pool, guard);
  const int rc = Tandel_AcquireExclLock(&g->lock);
  if (rc == EOWNERDEAD || g->size || g->more) Recover(pool, g);
  return rc;
}

extern "C" COFFER_API void Guard_Release(MemPool *pool, PoolOffset guard) {
  Tandel_ReleaseExclLock(&Record(pool, guard)->lock);
}

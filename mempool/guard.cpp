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

// The region's lock, for a pool that has one (taking it after a death
// mends the heap and settles the notes, see pools::AcquireRegion). A
// simple-heap pool has no lock and one user at a time: a recovery settles
// its own guard's note.
void LockRegion(MemPool *pool) {
  if (pool->lock) pools::AcquireRegion(pool->lock, pool->base);
}
void UnlockRegion(MemPool *pool) {
  if (pool->lock) Tandel_ReleaseExclLock(pool->lock);
}

// Notes the word the heap call about to start settles (see the invariants
// in guard.h); 0 once it is done.
void NoteHeap(char *base, GuardRecord *g, const uint32_t *word, NoteKind kind) {
  Mark(g->heapNote, word ? LinkedOffset(base, word) | kind : 0);
}

// Releases the block of a block entry once, with the region's lock held:
// kHeld, the block is the call's (kFreeing, released, kFreed); kFreed,
// nothing. Notes are settled before a recovery reads states, so no other
// state is met. True when the heap refused the release: the block was none
// it gave out.
bool Release(char *base, GuardRecord *g, GuardEntry *e) {
  if (e->old != kHeld) return false;
  heap::Outcome out = {heap::Refusal::kNone, 0};
  NoteHeap(base, g, &e->old, kNoteState);
  Mark(e->old, kFreeing);
  heap::Free(base, base + (e->at & ~kKindBits), &out);
  Mark(e->old, kFreed);
  NoteHeap(base, g, nullptr, kNoteState);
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
// it, with the region's lock held and no entry in the block in use: a block
// linked (or left to release by a settled note) goes through kUnlinking,
// noted. A link still kLinking names a block the heap never finished
// taking: there is nothing to release.
void ReleaseLast(char *base, GuardRecord *g, uint32_t *link) {
  if ((*link & kLinkBits) != kLinking) {
    NoteHeap(base, g, link, kNoteLink);
    Store(*link, (*link & ~kLinkBits) | kUnlinking);
    heap::Outcome out;
    heap::Free(base, base + (*link & ~kLinkBits), &out);
  }
  Store(*link, 0);
  NoteHeap(base, g, nullptr, kNoteState);
}

// Releases the journal's extensions, last first (size is 0 by then).
void ReleaseExtensions(char *base, GuardRecord *g) {
  while (g->more) ReleaseLast(base, g, LastLink(base, g));
}

// Leaves the release of the block at payload, handed back by a call that
// committed by size := 0 and died before the heap let the block go, to the
// guard's recovery: the journal becomes that of a committed call that
// handed back this one block. Each store is safe to make again, and the
// note that led here stays until size covers the entry.
void Leave(GuardRecord *g, uint32_t payload) {
  GuardEntry *e = Entries(g);
  Store(e->at, payload | kGiven);
  Store(e->old, kHeld);
  Store(g->phase, kCommitted);
  Store(g->size, 1);
}

// Settles the note of one record (see the invariants in guard.h): a block
// entry becomes kHeld when the heap left its block allocated, kFreed when
// not; a link is kept for release (kUnlinking) or cleared; a block handed
// back by a committed call that the heap left allocated is left to the
// recovery (Leave). A note that names no word of the region is only
// cleared.
void Resolve(heap::RegionView v, GuardRecord *g) {
  const uint32_t note = g->heapNote, at = note & ~kNoteBits;
  if (note == 0) return;
  if ((note & kNoteBits) == kHandedBack) {
    if (g->size == 0 && v.Holds(at, 4) && heap::IsAllocated(v, at, 0)) Leave(g, at);
  } else if (v.Holds(at, 4)) {
    uint32_t *word = static_cast<uint32_t *>(LinkedAddr(v.base, at));
    if (note & kNoteLink) {
      const uint32_t payload = *word & ~kLinkBits;
      if (*word & kLinkBits)
        Store(*word, heap::IsAllocated(v, payload, 0) ? payload | kUnlinking : 0);
    } else if (v.Holds(at - 4, 4)) {
      const uint32_t kind = word[-1] & kKindBits, payload = word[-1] & ~kKindBits;
      if ((kind == kTaken || kind == kGiven) && (*word == kPending || *word == kFreeing))
        Store(*word, heap::IsAllocated(v, payload, 0) ? kHeld : kFreed);
    }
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
// - kUndoing: every word is restored and every shift moved back, in
//   reverse (a word stored twice ends with its oldest value), then phase :=
//   kUndone;
// - kUndone: the blocks the call took are given back (once each, by their
//   state); the blocks it handed back stay the container's, as they were;
//   words are not restored again, since a block given back may hold some;
// - kCommitted: the blocks the call handed back are released.
// Then size := 0, the extensions are released, and phase := kUndoing.
// Before all this the guard's own heap note is settled (a simple-heap pool
// has no lock whose taking settles it). No callback runs: a value the dead holder dropped after its
// commit is not released by anyone.
void Recover(MemPool *pool, GuardRecord *g) {
  char *base = static_cast<char *>(pool->base);
  LockRegion(pool);
  Resolve(heap::ViewOfRegion(base), g);
  const Blocks blocks(base, g);
  const uint32_t n = g->size;
  if (g->phase == kUndoing) {
    blocks.Each(n, true, [&](GuardEntry *e) {
      if ((e->at & kKindBits) == kWord)
        Store(*static_cast<uint32_t *>(LinkedAddr(base, e->at)), e->old);
      else if (IsShift(e->at))
        UndoShift(base, e);  // its count, the entry after it, is in the same block
    });
    Store(g->phase, kUndone);
  }
  const uint32_t kind = g->phase == kCommitted ? kGiven : kTaken;
  blocks.Each(n, true, [&](GuardEntry *e) {
    if ((e->at & kKindBits) == kind) Release(base, g, e);
  });
  Store(g->size, 0);
  ReleaseExtensions(base, g);
  Store(g->phase, kUndoing);
  UnlockRegion(pool);
}

GuardRecord *Record(MemPool *pool, PoolOffset guard) { return RecordAt(pool->base, guard); }

}  // namespace

bool Joinable(const CollectionHeader *h, PoolOffset off) {
  return h && h->data && heap::RunsRegion(&h->mp) &&
         Names(h->mp.base, heap::ViewOfPool(&h->mp).limit, off);
}

void Overflow(const Call *c) {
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
  Store(c->g->heapNote, 0);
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

namespace {

// The commit of a call whose one release is the block it handed back (see
// Commit in guard.h): heapNote names the block before size := 0 commits,
// and is cleared once the heap has let it go, all under the region's lock.
void CommitHandingBack(Call *c) {
  GuardRecord *g = c->g;
  heap::Outcome out = {heap::Refusal::kNone, 0};
  LockRegion(c->pool);
  Mark(g->heapNote, c->handed | kHandedBack);
  Mark(g->size, 0);
  heap::Free(c->base, c->base + c->handed, &out);
  Mark(g->heapNote, 0);
  UnlockRegion(c->pool);
  // A block the shared pool noted unchecked that turns out to be none the
  // region gave out is reported as the pool's release would.
  if (out.refusal != heap::Refusal::kNone) Panic(pools::kNotAllocated, c->handed);
  if (Drops(c)) DropValues(c);
}

}  // namespace

void CommitReleasing(Call *c) {
  if (c->given == 1 && !c->extensions) return CommitHandingBack(c);
  if (c->given) {
    Log(c, c->handed | kGiven, kHeld);  // the first block handed back
    c->givenAt[1] = c->next - 1;
  }
  GuardRecord *g = c->g;
  Mark(g->phase, kCommitted);
  if (c->given) {
    // As in CommitHandingBack, a block that is none the region gave out is
    // reported as the pool's release would.
    LockRegion(c->pool);
    uint32_t refused = 0;
    auto release = [&](GuardEntry *e) {
      if (Release(c->base, g, e) && !refused) refused = e->at & ~kKindBits;
    };
    if (c->given <= 2) {
      for (uint32_t i = 2 - c->given; i < 2; i++) release(c->givenAt[i]);
    } else {
      Blocks(c->base, g).Each(c->n, false, [&](GuardEntry *e) {
        if ((e->at & kKindBits) == kGiven) release(e);
      });
    }
    UnlockRegion(c->pool);
    if (refused) Panic(pools::kNotAllocated, static_cast<unsigned>(refused));
  }
  if (Drops(c)) DropValues(c);
  Mark(g->size, 0);
  if (c->extensions) {
    LockRegion(c->pool);
    ReleaseExtensions(c->base, g);
    UnlockRegion(c->pool);
  }
  Mark(g->phase, kUndoing);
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

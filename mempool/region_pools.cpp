// SPDX-License-Identifier: MIT
// The two pools over a heap region: the shared-heap pool, which holds the
// caller's exclusive lock around each region-heap call and treats an
// exhausted region as fatal, and the simple-heap pool, which takes no lock
// and passes null on. Both refuse a damaged region; the shared pool says so.
#include <cerrno>
#include <cstring>

#include "mempool/guard.h"
#include "mempool/pools.h"
#include "mempool/region_heap.h"

// A holder that died may have been working for a guard's journal: its note
// is resolved while the heap, just mended, is exactly as the death left it.
void coffer::pools::MendRegion(void *base) {
  coffer::heap::Repair(base);
  coffer::guard::ResolveNotes(base);
}

namespace {

using coffer::heap::Outcome;
using coffer::heap::Refusal;
using coffer::pools::CallocBytes;
using coffer::pools::kCallocOverflow;
using coffer::pools::kNotAllocated;
using coffer::pools::kOutOfMemory;

// Messages of the shared pool when the heap refuses for a reason other than
// room: the region's headers are damaged, or the caller handed back
// something the region never gave out (or took back already).
constexpr const char *kRegionDamaged = "Shared heap region damaged at offset %u.";

// The heap sees only the headers it walks, and a block handed back that
// does not check out may be a damaged header or a pointer the region never
// gave out. So before the shared pool reports a refused block, or calls a
// failed allocation "out of memory", it checks the whole region under the
// lock: damage anywhere (a free block lost from the list by a holder killed
// in mid-release, say) is reported as damage, and otherwise the block was
// not the caller's to hand back. These paths are fatal, so the cost of the
// check does not matter.
void Settle(void *base, void *ptr, bool failed, Outcome *out) {
  bool refused = out->refusal != Refusal::kNone;
  if (refused ? !ptr : !failed) return;  // a walk from freeHead is no caller's doing
  coffer::CheckFault fault;
  if (!coffer::heap::CheckSound(base, static_cast<ShRegionHeader *>(base)->regionSize, &fault)) {
    if (out->refusal != Refusal::kDamaged) *out = {Refusal::kDamaged, fault.at};
  } else if (refused) {
    *out = {Refusal::kNotAllocated, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr) -
                                                          reinterpret_cast<uintptr_t>(base))};
  }
}

// The one way the shared pool calls the heap. A holder of the lock that
// died is mended for first (AcquireRegion). It reads the lock handle and
// the base once, before acquiring the lock, and releases that same handle:
// the record it is called through may live in the block being released or
// moved, and is not read once the heap call has run. The lock covers the
// heap call and the settling of a failure only; zero fills and panics come
// after the release, so that no other user of the region waits on them.
// ptr is the block handed back (null for none); a null result is a failure
// when wantsBlock, and then reported with size.
template <class Call>
void *UnderLock(MemPool *pool, void *ptr, size_t size, bool wantsBlock, Call call) {
  void *lock = pool->lock;
  void *base = pool->base;
  Outcome out;
  coffer::pools::AcquireRegion(lock, base);
  void *p = call(base, &out);
  const bool failed = !p && wantsBlock;
  Settle(base, ptr, failed, &out);
  Tandel_ReleaseExclLock(lock);
  if (out.refusal == Refusal::kDamaged) Panic(kRegionDamaged, static_cast<unsigned>(out.at));
  if (out.refusal == Refusal::kNotAllocated) Panic(kNotAllocated, static_cast<unsigned>(out.at));
  if (failed) Panic(kOutOfMemory, size);
  return p;
}

void *MemPoolSharedHeapAlloc(MemPool *pool, size_t size) {
  return UnderLock(pool, nullptr, size, true,
                   [=](void *base, Outcome *out) { return coffer::heap::Alloc(base, size, out); });
}

// The two pools' callocs over an allocation of theirs (the plain one, or
// that of a guarded call): the shared pool's panics on a product that does
// not fit and never returns null, the simple pool's returns null.
template <void *(*kAlloc)(MemPool *, size_t)>
void *SharedCalloc(MemPool *pool, size_t count, size_t size) {
  size_t n;
  if (!CallocBytes(count, size, &n)) Panic(kCallocOverflow, "MemPoolSharedHeapCalloc", count, size);
  void *p = kAlloc(pool, n);
  std::memset(p, 0, n);
  return p;
}

template <void *(*kAlloc)(MemPool *, size_t)>
void *SimpleCalloc(MemPool *pool, size_t count, size_t size) {
  size_t n;
  if (!CallocBytes(count, size, &n)) return nullptr;  // a wrapped product would be too small
  void *p = kAlloc(pool, n);
  if (p) std::memset(p, 0, n);
  return p;
}

void *MemPoolSharedHeapCalloc(MemPool *pool, size_t count, size_t size) {
  return SharedCalloc<MemPoolSharedHeapAlloc>(pool, count, size);
}

void *MemPoolSharedHeapRealloc(MemPool *pool, void *ptr, size_t size) {
  return UnderLock(pool, ptr, size, size != 0, [=](void *base, Outcome *out) {
    return coffer::heap::Realloc(base, ptr, size, out);
  });
}

void MemPoolSharedHeapFree(MemPool *pool, void *ptr) {
  UnderLock(pool, ptr, 0, false, [=](void *base, Outcome *out) -> void * {
    coffer::heap::Free(base, ptr, out);
    return nullptr;
  });
}

void *MemPoolSimpleHeapAlloc(MemPool *pool, size_t size) { return SH_Alloc(pool->base, size); }

void *MemPoolSimpleHeapCalloc(MemPool *pool, size_t count, size_t size) {
  return SimpleCalloc<MemPoolSimpleHeapAlloc>(pool, count, size);
}

void *MemPoolSimpleHeapRealloc(MemPool *pool, void *ptr, size_t size) {
  return SH_Realloc(pool->base, ptr, size);
}

void MemPoolSimpleHeapFree(MemPool *pool, void *ptr) { SH_Free(pool->base, ptr); }

// ---- inside a guarded call ----------------------------------------------------------
// While a guarded call is open on a container, its handle's pool runs these
// (guard::Begin puts them in, guard::Commit takes them out): the same pools,
// with the heap's noted calls, for the call open in this thread. A copy of
// the handle's pool made during the call and kept past it finds no call
// open and runs the plain calls.
using coffer::guard::tOpen;

void *GuardedSharedAlloc(MemPool *pool, size_t size) {
  coffer::guard::Call *c = tOpen;
  if (!c) return MemPoolSharedHeapAlloc(pool, size);
  return UnderLock(pool, nullptr, size, true, [=](void *base, Outcome *out) {
    return coffer::heap::AllocNoted(base, size, out, c);
  });
}

void *GuardedSharedCalloc(MemPool *pool, size_t count, size_t size) {
  return SharedCalloc<GuardedSharedAlloc>(pool, count, size);
}

void *GuardedSharedRealloc(MemPool *pool, void *ptr, size_t size) {
  coffer::guard::Call *c = tOpen;
  if (!c) return MemPoolSharedHeapRealloc(pool, ptr, size);
  return UnderLock(pool, ptr, size, size != 0, [=](void *base, Outcome *out) {
    return coffer::heap::ReallocNoted(base, ptr, size, out, c);
  });
}

// A block handed back is only noted in the journal and nothing of the
// heap's is written, so no lock is taken: the guard takes it once, when the
// call commits and releases the block with every check of a release (and
// reports one the region never gave out as this call would). A block that
// needs an entry grows a full journal as any append does (Grow, which takes
// the lock).
void GuardedSharedFree(MemPool *pool, void *ptr) {
  coffer::guard::Call *c = tOpen;
  if (!c) return MemPoolSharedHeapFree(pool, ptr);
  if (ptr) coffer::guard::NoteGiven(c, coffer::LinkedOffset(pool->base, ptr));
}

void *GuardedSimpleAlloc(MemPool *pool, size_t size) {
  coffer::guard::Call *c = tOpen;
  Outcome out;
  return c ? coffer::heap::AllocNoted(pool->base, size, &out, c) : SH_Alloc(pool->base, size);
}

void *GuardedSimpleCalloc(MemPool *pool, size_t count, size_t size) {
  return SimpleCalloc<GuardedSimpleAlloc>(pool, count, size);
}

void *GuardedSimpleRealloc(MemPool *pool, void *ptr, size_t size) {
  coffer::guard::Call *c = tOpen;
  Outcome out;
  return c ? coffer::heap::ReallocNoted(pool->base, ptr, size, &out, c)
           : SH_Realloc(pool->base, ptr, size);
}

void GuardedSimpleFree(MemPool *pool, void *ptr) {
  coffer::guard::Call *c = tOpen;
  Outcome out;
  if (c) return coffer::heap::GiveBack(pool->base, ptr, &out, c);
  SH_Free(pool->base, ptr);
}

const MemPool kSharedOps = {MemPoolSharedHeapAlloc,
                            MemPoolSharedHeapCalloc,
                            MemPoolSharedHeapRealloc,
                            MemPoolSharedHeapFree,
                            nullptr,
                            nullptr};
const MemPool kSimpleOps = {MemPoolSimpleHeapAlloc,
                            MemPoolSimpleHeapCalloc,
                            MemPoolSimpleHeapRealloc,
                            MemPoolSimpleHeapFree,
                            nullptr,
                            nullptr};

// Fills the record of a pool over region; nothing else is read or written.
bool Fill(MemPool *pool, const MemPool &ops, void *region, void *lock) {
  *pool = ops;
  pool->base = region;
  pool->lock = lock;
  return true;
}

// Formats the region when size is nonzero, then fills the record. A size the
// heap refuses leaves both the region and the record as they were, so a
// failed call has no effect at all.
bool InitRegionPool(MemPool *pool, const MemPool &ops, void *region, size_t size, void *lock) {
  return (size == 0 || SH_Reset(region, size) == 0) && Fill(pool, ops, region, lock);
}

}  // namespace

extern "C" COFFER_API bool MemPool_InitOnSharedHeap(MemPool *pool, void *region, size_t size,
                                                    void *lock) {
  return InitRegionPool(pool, kSharedOps, region, size, lock);
}

extern "C" COFFER_API bool MemPool_InitOnSimpleHeap(MemPool *pool, void *region, size_t size) {
  return InitRegionPool(pool, kSimpleOps, region, size, nullptr);
}

// The header's regionSize is read first, unlocked: it is written only when a
// region is formatted, and it bounds what the repair may read. The first
// block is judged under the lock, where no call is halfway through it.
extern "C" COFFER_API bool MemPool_AttachSharedHeap(MemPool *pool, void *region, size_t size,
                                                    void *lock) {
  if (size <= coffer::heap::kMinRegion || static_cast<ShRegionHeader *>(region)->regionSize > size)
    return false;
  coffer::pools::AcquireRegion(lock, region);
  const bool attachable = coffer::heap::Attachable(region, size);
  Tandel_ReleaseExclLock(lock);
  return attachable && Fill(pool, kSharedOps, region, lock);
}

extern "C" COFFER_API bool MemPool_AttachSimpleHeap(MemPool *pool, void *region, size_t size) {
  return coffer::heap::Attachable(region, size) && Fill(pool, kSimpleOps, region, nullptr);
}

namespace coffer {
namespace heap {

bool RunsRegion(const MemPool *pool) {
  return pool->alloc == MemPoolSharedHeapAlloc || pool->alloc == MemPoolSimpleHeapAlloc ||
         pool->alloc == GuardedSharedAlloc || pool->alloc == GuardedSimpleAlloc;
}

}  // namespace heap

namespace pools {

const Ops kSharedPlain = {MemPoolSharedHeapAlloc, MemPoolSharedHeapCalloc, MemPoolSharedHeapRealloc,
                          MemPoolSharedHeapFree};
const Ops kSharedGuarded = {GuardedSharedAlloc, GuardedSharedCalloc, GuardedSharedRealloc,
                            GuardedSharedFree};
const Ops kSimpleGuarded = {GuardedSimpleAlloc, GuardedSimpleCalloc, GuardedSimpleRealloc,
                            GuardedSimpleFree};

}  // namespace pools

namespace heap {

bool CheckInPool(const CollectionHeader *h, uint32_t recordBytes, RecordCheck check,
                 const char **outWhat, PoolOffset *outAt) {
  CheckFault fault = {nullptr, 0};
  bool sound = true;
  if (!h->data) {
    // nothing to check
  } else if (!RunsRegion(&h->mp)) {
    sound = check(h, &fault, nullptr);
  } else {
    // The tiling is read under the lock that every heap call holds; the
    // container's own blocks then stay as they are while its caller holds
    // the lock that guards it.
    RegionMap map;
    if (h->mp.lock) pools::AcquireRegion(h->mp.lock, h->mp.base);
    const bool mapped = map.Map(ViewOfPool(&h->mp), false);
    if (h->mp.lock) Tandel_ReleaseExclLock(h->mp.lock);
    const CheckSpan span = map.Span();
    sound = mapped
                ? CheckRecordIn(map.View(), OffsetOf(h, h->data), recordBytes, check, &fault, &span)
                : Fault(&fault, kCheckerOutOfMemory, 0);
  }
  if (!sound && outWhat) *outWhat = fault.what;
  if (!sound && outAt) *outAt = fault.at;
  return sound;
}

}  // namespace heap
}  // namespace coffer

// SPDX-License-Identifier: MIT
// The region heap checker: one walk over the blocks, one over the free list,
// every fault reported with its offset. It runs on regions of any content
// (an inspection tool runs it on whatever a file or mapping holds), so it
// reads only inside the mapping it is given, follows nothing it has not
// checked, and visits each block at most once. Its bitmaps come from
// CheckCalloc; it uses the C library only.
#include "mempool/region_heap.h"

namespace coffer {
namespace heap {
namespace {

struct Walk : WalkLog<4> {
  const char *base;
  uint32_t limit;    // bytes that may be read: regionSize, or less when mapped so
  uint32_t tiledTo;  // the block walk checked everything below this offset
  bool tiled;        // ... and reached the region's end

  const ShBlockHeader *At(uint32_t off) const {
    return reinterpret_cast<const ShBlockHeader *>(base + off);
  }
};

bool IsFree(const ShBlockHeader *b) { return UseOf(b) == BlockUse::kFree; }
bool IsTorn(const ShBlockHeader *b) { return UseOf(b) == BlockUse::kTorn; }

void Count(Counts *c, const ShBlockHeader *b) { CountBlock(c, IsFree(b), b->blockSize); }

// The block at o (aligned, below the limit) can be stepped over: it has room
// for its header, and a size the format allows.
bool CanStep(Walk *w, uint32_t o) {
  const uint32_t room = w->limit - o;
  FaultKind fault = FaultKind::kBlockTruncated;
  if (room >= kHead) {
    switch (SizeCheck(room, w->At(o)->blockSize)) {
      case SizeFault::kNone: return true;
      case SizeFault::kTooSmall: fault = FaultKind::kBlockTooSmall; break;
      case SizeFault::kPastEnd: fault = FaultKind::kBlockPastEnd; break;
      case SizeFault::kMisaligned: fault = FaultKind::kBlockMisaligned; break;
    }
  }
  w->Report(fault, o);
  return false;
}

// The blocks must tile the region, each naming the size of the one before.
// The walk stops at the first block it cannot step over.
void WalkBlocks(Walk *w) {
  uint32_t o = kFirstBlock, prevSize = 0;
  bool prevFree = false;
  while (o < w->limit && CanStep(w, o)) {
    const ShBlockHeader *b = w->At(o);
    if (b->prevBlockSize != prevSize) w->Report(FaultKind::kPrevSizeMismatch, o);
    if (IsTorn(b)) w->Report(FaultKind::kHalfFree, o);
    if (IsFree(b) && prevFree) w->Report(FaultKind::kAdjacentFree, o);
    w->starts.Set(o);
    if (w->counts) Count(w->counts, b);
    prevFree = IsFree(b);
    prevSize = b->blockSize;
    o += prevSize;
  }
  w->tiledTo = o;
  w->tiled = o >= w->limit;
}

// The free list must start at freeHead, reach only free blocks, each once,
// each naming the one before. A link past a tiling fault cannot be judged
// and ends the walk quietly.
void WalkList(Walk *w) {
  uint32_t from = kNoBlock, holder = 0;
  for (uint32_t o = reinterpret_cast<const ShRegionHeader *>(w->base)->freeHead; o != kNoBlock;) {
    bool inside = o >= kFirstBlock && o < w->tiledTo && o % 4 == 0;
    if (!inside || !w->starts.Get(o)) {
      if (inside || w->tiled) w->Report(FaultKind::kLinkNotBlock, holder);
      return;
    }
    const ShBlockHeader *b = w->At(o);
    if (w->listed.Get(o)) return w->Report(FaultKind::kListCycle, holder);
    if (!IsFree(b)) {
      if (!IsTorn(b)) w->Report(FaultKind::kLinkToAllocated, holder);
      return;  // a torn block was reported on the block walk
    }
    w->listed.Set(o);
    if (w->counts) ++w->counts->freeListLength;
    if (b->prevFree != from) w->Report(FaultKind::kBackLink, o);
    from = holder = o;
    o = b->nextFree;
  }
}

// Every free block the block walk saw must be on the list.
void FindUnlisted(Walk *w) {
  for (uint32_t o = kFirstBlock; o < w->tiledTo; o += w->At(o)->blockSize)
    if (IsFree(w->At(o)) && !w->listed.Get(o)) w->Report(FaultKind::kFreeUnlisted, o);
}

}  // namespace

void CountBlock(Counts *c, bool free, uint32_t size) {
  if (free) {
    ++c->freeBlocks;
    c->freeBytes += size;
    if (size > c->largestFree) c->largestFree = size;
  } else {
    ++c->allocatedBlocks;
    c->allocatedBytes += size;
  }
  ++c->sizeLog2[31 - __builtin_clz(size)];
}

State CheckRegion(const void *region, size_t mappedSize, Counts *counts, FaultSink sink,
                  void *context) {
  if (mappedSize >= 8 && IsIndexed(region))
    return CheckIndexed(region, mappedSize, counts, sink, context);
  return CheckFirstFit(region, mappedSize, counts, sink, context);
}

State CheckFirstFit(const void *region, size_t mappedSize, Counts *counts, FaultSink sink,
                    void *context) {
  Walk w{};
  w.Begin(counts, sink, context);
  w.base = static_cast<const char *>(region);
  uint32_t size = mappedSize < sizeof(ShRegionHeader)
                      ? 0
                      : static_cast<const ShRegionHeader *>(region)->regionSize;
  if (size <= kMinRegion) {
    w.Report(FaultKind::kRegionTooSmall, 0);
    return State::kDamaged;
  }
  w.limit = size;
  if (size > mappedSize) {
    w.Report(FaultKind::kRegionBeyondMapping, 0);
    w.limit = static_cast<uint32_t>(mappedSize);
  }
  if (!w.TakeBits(w.limit)) return State::kNoMemory;
  WalkBlocks(&w);
  WalkList(&w);
  FindUnlisted(&w);
  w.EndBits();
  return w.Verdict();
}

namespace {

// The state of the region and, when damaged, its first damage.
State FirstDamage(const void *region, size_t mappedSize, CheckFault *first) {
  *first = CheckFault{nullptr, 0};
  auto keep = [](void *c, FaultKind f, uint32_t at) {
    auto *p = static_cast<CheckFault *>(c);
    if (!p->what && IsDamage(f)) *p = {FaultText(f), at};
  };
  return CheckRegion(region, mappedSize, nullptr, keep, first);
}

}  // namespace

bool CheckSound(const void *region, size_t mappedSize, CheckFault *fault) {
  CheckFault first;
  if (FirstDamage(region, mappedSize, &first) != State::kDamaged) return true;
  return Fault(fault, first.what, first.at);
}

const char *FaultText(FaultKind fault) {
  static const char *const kText[kFaultKinds] = {
      "two free blocks side by side",
      "regionSize leaves no room for a block",
      "regionSize is larger than the mapping",
      "no room for a block header before the region's end",
      "blockSize is less than a block header",
      "block runs past the region's end",
      "inner blockSize is not a multiple of 4",
      "prevBlockSize disagrees with the block before",
      "one free-list link is 0 and the other is not",
      "free-list link names no block",
      "free-list link names an allocated block",
      "prevFree does not name the block before on the free list",
      "free list comes back to a block it visited",
      "free block missing from the free list",
      "region header does not carry the indexed format's tag",
      "index bitmap disagrees with the lists below it",
      "free block on the list of another size class",
      "block size is not a multiple of 8",
  };
  return kText[static_cast<unsigned>(fault)];
}

}  // namespace heap
}  // namespace coffer

extern "C" COFFER_API bool SH_CheckRegion(const void *region, size_t size, const char **outWhat,
                                          uint32_t *outAt) {
  using namespace coffer::heap;
  coffer::CheckFault first;
  const State state = FirstDamage(region, size, &first);
  if (state == State::kNoMemory) first = {coffer::kCheckerOutOfMemory, 0};
  if (state != State::kNoMemory && state != State::kDamaged) return true;
  if (outWhat) *outWhat = first.what;
  if (outAt) *outAt = first.at;
  return false;
}

// SPDX-License-Identifier: MIT
// The indexed format's checker: the index words against each other, one
// walk over the blocks, one over each list, every fault reported with its
// offset. Like the first-fit checker it runs on regions of any content: it
// reads only inside the mapping it is given, follows nothing it has not
// checked, and visits each block at most once. Its bitmaps come from
// CheckCalloc; it uses the C library only.
#include "mempool/region_heap.h"

namespace coffer {
namespace heap {
namespace indexed {
namespace {

struct Walk : WalkLog<kGrain> {
  const char *base;
  Layout l;
  uint32_t stop;     // blocks are read below this: the tiling's end, or the mapping's
  uint32_t tiledTo;  // the block walk checked everything below this offset
  bool tiled;        // ... and reached the tiling's end

  uint32_t Word(uint32_t off) const { return *reinterpret_cast<const uint32_t *>(base + off); }
  const Block *At(uint32_t off) const { return reinterpret_cast<const Block *>(base + off); }
  uint32_t RowOff(uint32_t r) const { return offsetof(RegionHead, rowMap) + 4 * r; }
};

bool Free(const Block *b) { return !(b->sizeUse & kUsed); }

void Count(Counts *c, const Block *b) { CountBlock(c, Free(b), SizeOf(b->sizeUse)); }

// A bitmap bit is set exactly when what it stands for is nonempty: a row's
// bit when its list has a head, a row in classMap when its word is not 0.
void WalkIndex(Walk *w) {
  uint32_t classMap = w->Word(offsetof(RegionHead, classMap)), rowsSeen = 0;
  for (uint32_t r = 0; r < w->l.rows; ++r) {
    uint32_t row = w->Word(w->RowOff(r)), heads = 0;
    for (uint32_t s = 0; s < kSubs; ++s)
      heads |= uint32_t(w->Word(w->l.heads + 4 * (r * kSubs + s)) != kNone) << s;
    if (row != heads) w->Report(FaultKind::kMapMismatch, w->RowOff(r));
    rowsSeen |= uint32_t(row != 0) << r;
  }
  if (classMap != rowsSeen) w->Report(FaultKind::kMapMismatch, offsetof(RegionHead, classMap));
}

// The block at o can be stepped over: a size of at least a block, ending
// inside what can be read, on the grain.
bool CanStep(Walk *w, uint32_t o) {
  uint32_t size = SizeOf(w->At(o)->sizeUse);
  FaultKind fault;
  if (size < kMinBlock)
    fault = FaultKind::kBlockTooSmall;
  else if (size > w->stop - o)
    fault = FaultKind::kBlockPastEnd;
  else if (size % kGrain != 0)
    fault = FaultKind::kSizeOffGrain;
  else
    return true;
  w->Report(fault, o);
  return false;
}

// The blocks must tile [first, end), each naming the size of the one before.
void WalkBlocks(Walk *w) {
  uint32_t o = w->l.first, prevSize = 0;
  bool prevFree = false;
  while (o < w->stop && CanStep(w, o)) {
    const Block *b = w->At(o);
    if (b->prevSize != prevSize) w->Report(FaultKind::kPrevSizeMismatch, o);
    if (Free(b) && prevFree) w->Report(FaultKind::kAdjacentFree, o);
    w->starts.Set(o);
    if (w->counts) Count(w->counts, b);
    prevFree = Free(b);
    prevSize = SizeOf(b->sizeUse);
    o += prevSize;
  }
  w->tiledTo = o;
  w->tiled = o == w->l.end;
}

// Each list must reach only free blocks of its class, each once, each
// naming the one before. A link past a tiling fault cannot be judged and
// ends the walk quietly.
void WalkList(Walk *w, uint32_t c) {
  uint32_t from = kNone, holder = w->l.heads + 4 * c;
  for (uint32_t o = w->Word(holder); o != kNone;) {
    bool inside = o >= w->l.first && o < w->tiledTo && o % kGrain == 0;
    if (!inside || !w->starts.Get(o)) {
      if (inside || w->tiled) w->Report(FaultKind::kLinkNotBlock, holder);
      return;
    }
    const Block *b = w->At(o);
    if (w->listed.Get(o)) return w->Report(FaultKind::kListCycle, holder);
    if (!Free(b)) return w->Report(FaultKind::kLinkToAllocated, holder);
    w->listed.Set(o);
    if (w->counts) ++w->counts->freeListLength;
    if (ClassOf(SizeOf(b->sizeUse)) != c) w->Report(FaultKind::kWrongClass, o);
    if (b->prevFree != from) w->Report(FaultKind::kBackLink, o);
    from = holder = o;
    o = b->nextFree;
  }
}

void FindUnlisted(Walk *w) {
  for (uint32_t o = w->l.first; o < w->tiledTo; o += SizeOf(w->At(o)->sizeUse))
    if (Free(w->At(o)) && !w->listed.Get(o)) w->Report(FaultKind::kFreeUnlisted, o);
}

}  // namespace
}  // namespace indexed

using namespace indexed;

State CheckIndexed(const void *region, size_t mappedSize, Counts *counts, FaultSink sink,
                   void *context) {
  Walk w{};
  w.Begin(counts, sink, context);
  w.base = static_cast<const char *>(region);
  if (mappedSize < offsetof(RegionHead, rowMap)) {
    w.Report(FaultKind::kRegionTooSmall, 0);
    return State::kDamaged;
  }
  const RegionHead *rh = static_cast<const RegionHead *>(region);
  if (rh->tag != kIndexedTag) w.Report(FaultKind::kNotIndexed, 0);
  w.l = LayoutOf(rh->regionSize);
  if (!LayoutFits(w.l)) w.Report(FaultKind::kRegionTooSmall, 0);
  if (w.damaged) return State::kDamaged;
  w.stop = w.l.end;
  if (rh->regionSize > mappedSize) {
    w.Report(FaultKind::kRegionBeyondMapping, 0);
    w.stop = uint32_t(mappedSize) & ~(kGrain - 1);
    if (w.stop < w.l.first) return State::kDamaged;  // the index is not all mapped
  }
  if (!w.TakeBits(w.stop)) return State::kNoMemory;
  WalkIndex(&w);
  WalkBlocks(&w);
  for (uint32_t c = 0; c < w.l.rows * kSubs; ++c) WalkList(&w, c);
  FindUnlisted(&w);
  w.EndBits();
  return w.Verdict();
}

}  // namespace heap
}  // namespace coffer

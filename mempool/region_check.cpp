// SPDX-License-Identifier: MIT
// Reading a region whose bytes may be stale, damaged or hostile: views, the
// tests of a block that a record claims to live in, and the map of a region
// against which a checker holds every block a container names.

#include <cstddef>
#include <cstring>

#include "mempool/region.h"

static_assert(sizeof(ShRegionHeader) == 16, "region header is 16 bytes");
static_assert(offsetof(ShRegionHeader, regionSize) == 0 &&
                  offsetof(ShRegionHeader, freeHead) == 4 &&
                  offsetof(ShRegionHeader, reserved) == 8,
              "region header layout");
static_assert(sizeof(ShBlockHeader) == 16, "block header is 16 bytes");
static_assert(offsetof(ShBlockHeader, blockSize) == 0 &&
                  offsetof(ShBlockHeader, prevBlockSize) == 4 &&
                  offsetof(ShBlockHeader, nextFree) == 8 && offsetof(ShBlockHeader, prevFree) == 12,
              "block header layout");
static_assert(sizeof(size_t) == sizeof(uint32_t), "region sizes are 32-bit");

namespace coffer {
namespace heap {
namespace {

// Whether a block starts at off (below limit), found by walking the tiling
// from the first block. Each step moves at least a header forward, so the
// walk ends.
bool Reaches(RegionView v, uint32_t off) {
  uint32_t o = FirstBlockOf(v);
  BlockAt b;
  while (o < off && StepAt(v, o, &b)) o += b.size;
  return o == off;
}

// The indexed tiling a reader may walk, [first, end): the layout's, cut to
// what may be read; first is 0 when no block fits in it.
struct IndexedSpan {
  uint32_t first, end;
};
IndexedSpan IndexedSpanOf(RegionView v) {
  using namespace indexed;
  const Layout l = LayoutOf(v.Header()->regionSize);
  const uint32_t end = l.end < v.limit ? l.end : v.limit & ~(kGrain - 1);
  return {end >= l.first && end - l.first >= kMinBlock ? l.first : 0, end};
}

}  // namespace

uint32_t FirstBlockOf(RegionView v) {
  if (!v.Indexed()) return v.limit >= kMinRegion ? kFirstBlock : 0;
  return IndexedSpanOf(v).first;
}

bool StepAt(RegionView v, uint32_t off, BlockAt *b) {
  if (!v.Indexed()) {
    if (v.limit < kMinRegion || off >= v.limit || !HeaderFits(v.limit, off)) return false;
    const ShBlockHeader *h = v.At<ShBlockHeader>(off);
    *b = {h->blockSize, UseOf(h) == BlockUse::kAllocated};
    return SizeFits(v.limit - off, h->blockSize);
  }
  using namespace indexed;
  const auto [first, end] = IndexedSpanOf(v);
  if (!first || off < first || off % kGrain || off > end - kMinBlock) return false;
  const uint32_t word = *v.At<uint32_t>(off), size = SizeOf(word);
  *b = {size, (word & kUsed) != 0};
  return size >= kMinBlock && size % kGrain == 0 && size <= end - off;
}

bool Attachable(const void *region, size_t mapped) {
  if (mapped > 8 && IsIndexed(region)) {
    const uint32_t size = static_cast<const ShRegionHeader *>(region)->regionSize;
    const RegionView v = {static_cast<const char *>(region), size};
    const uint32_t first = size <= mapped ? FirstBlockOf(v) : 0;
    BlockAt b;
    return first && StepAt(v, first, &b) && v.At<indexed::Block>(first)->prevSize == 0;
  }
  if (mapped <= kMinRegion) return false;
  const uint32_t size = static_cast<const ShRegionHeader *>(region)->regionSize;
  const auto *first =
      reinterpret_cast<const ShBlockHeader *>(static_cast<const char *>(region) + kFirstBlock);
  return size > kMinRegion && size <= mapped && first->prevBlockSize == 0 &&
         SizeFits(size - kFirstBlock, first->blockSize) && UseOf(first) != BlockUse::kTorn;
}

RegionView ViewOfRegion(const void *region) {
  const auto *h = static_cast<const ShRegionHeader *>(region);
  return RegionView{static_cast<const char *>(region), h ? h->regionSize : 0};
}

RegionView ViewOfPool(const MemPool *pool) { return ViewOfRegion(pool->base); }

RegionView ViewOfImage(const void *image, size_t mapped) {
  const auto *h = static_cast<const ShRegionHeader *>(image);
  uint32_t limit = mapped < sizeof *h ? 0 : h->regionSize;
  if (limit > mapped) limit = static_cast<uint32_t>(mapped);
  return RegionView{static_cast<const char *>(image), limit};
}

bool LooksAllocated(RegionView v, uint32_t payload, uint32_t bytes) {
  if (v.Indexed()) {
    BlockAt b;
    return payload >= indexed::kHeader && StepAt(v, payload - indexed::kHeader, &b) &&
           b.allocated && b.size - indexed::kHeader >= bytes;
  }
  if (payload < kFirstBlock + kHead || !v.Holds(payload - kHead, kHead + uint64_t{bytes}))
    return false;
  const ShBlockHeader *b = v.At<ShBlockHeader>(payload - kHead);
  return UseOf(b) == BlockUse::kAllocated && b->blockSize >= kHead + bytes &&
         b->blockSize <= v.limit - (payload - kHead);
}

bool IsAllocated(RegionView v, uint32_t payload, uint32_t bytes) {
  return LooksAllocated(v, payload, bytes) && Reaches(v, payload - HeadOf(v));
}

uint32_t RoomAt(RegionView v, uint32_t payload) {
  if (v.Indexed())
    return indexed::SizeOf(*v.At<uint32_t>(payload - indexed::kHeader)) - indexed::kHeader;
  return v.At<ShBlockHeader>(payload - kHead)->blockSize - kHead;
}

namespace {

// Some byte of [from, to) lies in a block the region's own records hold,
// each judged by its own header.
bool OverlapsReserved(RegionView v, uint64_t from, uint64_t to) {
  uint32_t reserved[kReservedPayloads];
  for (int i = 0, n = ReservedPayloads(v, false, reserved); i < n; i++) {
    if (!LooksAllocated(v, reserved[i], 0)) continue;
    const uint64_t start = reserved[i] - HeadOf(v);
    if (from < reserved[i] + RoomAt(v, reserved[i]) && start < to) return true;
  }
  return false;
}

}  // namespace

RegionMap::~RegionMap() {
  CheckFree(starts_);
  CheckFree(taken_);
  CheckFree(log_);
}

// The walk of Reaches over the tiling, calling visit(offset, block) for
// each block it can step over; returns where it stopped.
template <class Visit>
uint32_t WalkTiling(RegionView v, Visit visit) {
  uint32_t o = FirstBlockOf(v);
  BlockAt b;
  for (; o && StepAt(v, o, &b); o += b.size) visit(o, b);
  return o;
}

bool RegionMap::Map(RegionView v, bool forgets) {
  view_ = v;
  // Past the last allocated block no record can lie: the bitmaps end there,
  // which keeps them small on a region with a large free tail. Before the
  // first block lies the region's header (and the indexed format's index).
  const uint32_t first = FirstBlockOf(v), head = HeadOf(v);
  uint32_t end = first ? first : kFirstBlock;
  WalkTiling(v, [&](uint32_t o, const BlockAt &b) {
    if (b.allocated) end = o + b.size;
  });
  // One unit more, where an allocated block's empty payload may start.
  units_ = Units(end, 0) + 1;
  const size_t bytes = (units_ / 32 + 1) * sizeof(uint32_t);
  starts_ = static_cast<uint32_t *>(CheckCalloc(bytes));
  taken_ = static_cast<uint32_t *>(CheckCalloc(bytes));
  if (forgets) {
    room_ = 64;
    log_ = static_cast<Range *>(CheckCalloc(room_ * sizeof(Range)));
  }
  if (!starts_ || !taken_ || (forgets && !log_)) return false;
  Mark(taken_, 0, (first ? first : kFirstBlock) / 4, true);
  Mark(taken_, units_ - 1, units_, true);
  WalkTiling(v, [&](uint32_t o, const BlockAt &b) {
    if (o >= end) return;
    if (b.allocated) {
      Mark(taken_, o / 4, (o + head) / 4, true);
      Mark(starts_, (o + head) / 4, (o + head) / 4 + 1, true);
    } else {
      Mark(taken_, o / 4, Units(o, b.size), true);
    }
  });
  uint32_t reserved[kReservedPayloads];
  for (int i = 0, n = ReservedPayloads(v, true, reserved); i < n; i++)
    if (v.Holds(reserved[i], 0) && StartsPayload(reserved[i]))
      Mark(taken_, reserved[i] / 4, Units(reserved[i], RoomAt(v, reserved[i])), true);
  return true;
}

bool RegionMap::Take(uint32_t off, uint32_t bytes) {
  const uint32_t from = off / 4, to = Units(off, bytes);
  if (log_) {
    if (logged_ == room_) {
      auto *grown = static_cast<Range *>(CheckRealloc(log_, 2 * room_ * sizeof(Range)));
      if (!grown) return false;
      log_ = grown, room_ *= 2;
    }
    log_[logged_++] = Range{from, to};
  }
  Mark(taken_, from, to, true);
  return true;
}

void RegionMap::Forget() {
  for (; logged_ > 0; logged_--) Mark(taken_, log_[logged_ - 1].from, log_[logged_ - 1].to, false);
}

// Both run a word at a time over the units [from, to).
bool RegionMap::Test(const uint32_t *bits, uint32_t from, uint32_t to) {
  while (from < to) {
    const uint32_t bit = from % 32, n = to - from < 32 - bit ? to - from : 32 - bit;
    if (bits[from / 32] & ((n == 32 ? ~0u : (1u << n) - 1) << bit)) return true;
    from += n;
  }
  return false;
}

void RegionMap::Mark(uint32_t *bits, uint32_t from, uint32_t to, bool set) {
  while (from < to) {
    const uint32_t bit = from % 32, n = to - from < 32 - bit ? to - from : 32 - bit;
    const uint32_t mask = (n == 32 ? ~0u : (1u << n) - 1) << bit;
    bits[from / 32] = set ? bits[from / 32] | mask : bits[from / 32] & ~mask;
    from += n;
  }
}

const char *JudgeBlock(const CheckSpan *span, const void *base, PoolOffset off, uint64_t bytes,
                       bool byCaller, bool hold, const BlockTexts &texts) {
  if (!span) return nullptr;
  if (!SpanHolds(span, off, bytes)) return texts.outside;
  const RegionView v = {static_cast<const char *>(base), span->hi};
  RegionMap *map = span->map;
  // A block is held whole, a caller's record as large as it is.
  uint64_t extent = bytes;
  if (byCaller) {
    if (off < FirstBlockOf(v) + HeadOf(v)) return texts.notBlock;
  } else {
    if (map ? !map->StartsPayload(off) : !LooksAllocated(v, off, 0)) return texts.notBlock;
    extent = RoomAt(v, off);
    if (extent < bytes) return texts.notBlock;
  }
  if (!map)
    return OverlapsReserved(v, byCaller ? off : off - HeadOf(v), off + extent) ? texts.shared
                                                                               : nullptr;
  if (!map->Untaken(off, static_cast<uint32_t>(extent))) return texts.shared;
  if (hold && !map->Take(off, static_cast<uint32_t>(extent))) return kCheckerOutOfMemory;
  return nullptr;
}

const char *JudgeString(const CheckSpan *span, const void *base, PoolOffset off, bool hold,
                        const BlockTexts &texts) {
  if (!span) return nullptr;
  if (const char *why = JudgeBlock(span, base, off, 1, false, hold, texts)) return why;
  const RegionView v = {static_cast<const char *>(base), span->hi};
  const uint32_t room = RoomAt(v, off);
  return std::memchr(v.At<char>(off), 0, room) ? nullptr : texts.notBlock;
}

bool CheckRecordIn(RegionView v, PoolOffset off, uint32_t bytes, RecordCheck check,
                   CheckFault *fault, const CheckSpan *span) {
  const CheckSpan open = v.Span();
  if (!span) span = &open;
  if (const char *why = JudgeBlock(span, v.base, off, bytes, false, false, kRecordTexts))
    return Fault(fault, why, off);
  const CollectionHeader h = HandleAt(v, off);
  return check(&h, fault, span);
}

bool OpenRecord(CollectionHeader *h, MemPool *pool, PoolOffset off, uint32_t bytes,
                RecordCheck check) {
  if (!pool->base || !CheckRecordIn(ViewOfPool(pool), off, bytes, check, nullptr)) return false;
  *h = HandleOn(*pool, OffsetToAddr(pool, off));
  return true;
}

}  // namespace heap
}  // namespace coffer

// SPDX-License-Identifier: MIT
// The region heap's format, as everything that reads a region judges it:
// the sizes, a block header's place and size, one step of the block tiling,
// a block's use, and a reader's view of a region whose bytes it does not
// trust. The heap, its checker, named roots, the openers and coffer-inspect
// all go by these, so the format is stated here and nowhere else.
#ifndef CF_MEMPOOL_REGION_H
#define CF_MEMPOOL_REGION_H

#include <coffer/region_heap.h>

#include "core/check.h"
#include "core/handle.h"

namespace coffer {
namespace heap {

// A block header; the region header is as large, so the first block starts
// at this offset too.
constexpr uint32_t kHead = sizeof(ShBlockHeader);
constexpr uint32_t kFirstBlock = sizeof(ShRegionHeader);
static_assert(kHead == 16 && kFirstBlock == 16, "16-byte headers");
// A region must be larger than its header plus one block with no room.
constexpr uint32_t kMinRegion = kFirstBlock + kHead;
constexpr uint32_t kNoBlock = SH_NO_BLOCK;

// A block's use, read from its free-list links alone: a free block's links
// are kNoBlock or offsets of at least 16, never 0; an allocated block's
// are both 0. One 0 link is torn (damage, or a cut-short change).
enum class BlockUse { kAllocated, kFree, kTorn };
inline BlockUse UseOf(const ShBlockHeader *b) {
  if (b->nextFree == 0 && b->prevFree == 0) return BlockUse::kAllocated;
  return b->nextFree != 0 && b->prevFree != 0 ? BlockUse::kFree : BlockUse::kTorn;
}

// In the tests below, limit is the number of bytes that may be read from
// the region's start: regionSize for the heap, less when a reader's mapping
// is shorter. Both forms fold each range into one unsigned comparison; they
// need limit >= kMinRegion, which every caller establishes first.

// A block header fits at off: past the region header, 4-byte aligned, inside.
inline bool HeaderFits(uint32_t limit, uint32_t off) {
  return off - kFirstBlock <= limit - kFirstBlock - kHead && off % 4 == 0;
}

// A size a block with room bytes from its start to the limit may have: at
// least a header, ending inside, and a multiple of 4 unless the block is the
// last, so that every block after it is aligned. (One comparison folds the
// first two: the heap tests this on every block it takes.)
inline bool SizeFits(uint32_t room, uint32_t blockSize) {
  return blockSize - kHead <= room - kHead && (blockSize % 4 == 0 || blockSize == room);
}

// Which part of SizeFits a size fails, for the checker's reports.
enum class SizeFault { kNone, kTooSmall, kPastEnd, kMisaligned };
inline SizeFault SizeCheck(uint32_t room, uint32_t blockSize) {
  if (SizeFits(room, blockSize)) return SizeFault::kNone;
  if (blockSize < kHead) return SizeFault::kTooSmall;
  return blockSize > room ? SizeFault::kPastEnd : SizeFault::kMisaligned;
}

// A region as a reader sees it: the bytes [0, limit) may be read, limit
// being the smaller of the header's regionSize and what is mapped (0: too
// little for a region). Every offset is checked against limit before it is
// followed.
struct RegionView {
  const char *base;
  uint32_t limit;

  // The sum is formed on integers: an offset not yet checked may wrap.
  template <class T>
  const T *At(uint32_t off) const {
    return reinterpret_cast<const T *>(reinterpret_cast<uintptr_t>(base) + off);
  }
  const ShRegionHeader *Header() const { return At<ShRegionHeader>(0); }
  // The pool offsets a container checker may follow in this region.
  CheckSpan Span() const { return CheckSpan{kFirstBlock, limit}; }
  // bytes at off lie inside the region, past its header, 4-byte aligned.
  bool Holds(uint32_t off, uint64_t bytes) const {
    const CheckSpan span = Span();
    return SpanHolds(&span, off, bytes);
  }
};

// Whether a region of which mapped bytes are readable may be attached as it
// is: its header describes a region of at most mapped bytes, larger than a
// header and a block, whose first block has a size that fits, names no block
// before it and is not torn. Constant time; it reads no more than the two
// headers.
bool Attachable(const void *region, size_t mapped);

// The region of a pool, trusted to be mapped as large as its header says;
// limit 0 (nothing readable) for a pool without a base.
RegionView ViewOfPool(const MemPool *pool);
// A region image of which mapped bytes are readable.
RegionView ViewOfImage(const void *image, size_t mapped);
// A handle around the record at off, for the family checkers and walks.
inline CollectionHeader HandleAt(RegionView v, PoolOffset off) {
  MemPool mp = {};
  mp.base = const_cast<char *>(v.base);
  return HandleOn(mp, const_cast<char *>(v.At<char>(off)));
}

// The payload at payload is that of a block marked allocated with room for
// bytes, judged from the block's own header only: constant time, no walk.
bool LooksAllocated(RegionView v, uint32_t payload, uint32_t bytes);
// The same, and the tiling reaches the block, so its header is no stale
// word inside another block's payload.
bool IsAllocated(RegionView v, uint32_t payload, uint32_t bytes);

// What every family's record check looks like (esa::CheckRecord, ...):
// constant-time tests of a container's data record, with the region as span.
typedef bool (*RecordCheck)(const CollectionHeader *h, CheckFault *fault, const CheckSpan *span);

// Whether the record at off may be handed out: it is the payload of an
// allocated block of at least bytes, and check passes with the region as
// span. Otherwise fault (when given) tells the first problem.
bool CheckRecordIn(RegionView v, PoolOffset off, uint32_t bytes, RecordCheck check,
                   CheckFault *fault);

// Fills h as a handle opened around that record in pool's region: mp a copy
// of *pool, no release callbacks, not owned. False, h untouched, for a pool
// without a base or a record that fails CheckRecordIn.
bool OpenRecord(CollectionHeader *h, MemPool *pool, PoolOffset off, uint32_t bytes,
                RecordCheck check);

}  // namespace heap
}  // namespace coffer

#endif

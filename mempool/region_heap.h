// SPDX-License-Identifier: MIT
// The region heap's calls with their outcome, for the pools and tests, and
// its checker, for the library, coffer-inspect and tests. The format itself
// is stated in mempool/region.h.
#ifndef CF_MEMPOOL_REGION_HEAP_H
#define CF_MEMPOOL_REGION_HEAP_H

#include <cstdint>

#include "mempool/region.h"

namespace coffer {
namespace guard {
struct Call;
}
namespace heap {

// ---- checked heap calls ----------------------------------------------------
// A region is memory that other processes write too, so the heap checks the
// header words it reads before it acts on them: a link before it is followed,
// a block before it is taken or joined, a neighbour before it is written, and
// every walk is bounded. A call that meets a word that fails its check
// refuses and writes nothing: allocation and resizing return null, a release
// leaves the region as it was. The exported SH_* calls are these with the
// outcome dropped; the pools keep it to report why they failed.

enum class Refusal : uint32_t {
  kNone,          // done, or out of room
  kDamaged,       // a header failed its check; at is its offset (0: region header)
  kNotAllocated,  // ptr is not the payload of an allocated block; at is ptr's offset
};
// The heap cannot tell a damaged header of a block handed back from an
// address that was never a payload: a release or resize refused as damaged
// may be either, and only a check of the whole region tells which.

struct Outcome {
  Refusal refusal;
  uint32_t at;
};

void *Alloc(void *region, size_t size, Outcome *out);
void *Realloc(void *region, void *ptr, size_t size, Outcome *out);
void Free(void *region, void *ptr, Outcome *out);

// Chains the next extension block to the journal of call, a guarded call
// open on the region (mempool/guard.h), with the region's lock held by the
// caller. False when the region has no room for it (or, out tells, is
// damaged where it looked).
bool Extend(void *region, guard::Call *call, Outcome *out);

// Mends what a call cut short leaves: when the blocks tile the region but
// the region is damaged, rebuilds the free list and every prevBlockSize from
// the tiling, counting blocks caught half-linked as free and merging free
// neighbours. True when the region is sound afterwards; a sound region is
// left as it is (untidy included), one whose tiling is broken too.
bool Repair(void *region);

// ---- the heap checker --------------------------------------------------------
// Walks a region of any content, reading only inside the first mappedSize
// bytes, never looping, and reports every fault it finds with the offset of
// the header that holds it (0 for the region header).

enum class FaultKind : uint8_t {
  // Untidy, not damage: a release cut short leaves free neighbours, which the
  // heap uses safely and merges when it next touches them.
  kAdjacentFree,
  // Damage: each would lead a walk astray.
  kRegionTooSmall,       // regionSize (or the mapping) leaves no room for a block
  kRegionBeyondMapping,  // regionSize is larger than the mapping
  kBlockTruncated,       // a block would start too close to the end for its header
  kBlockTooSmall,        // blockSize is less than a header
  kBlockPastEnd,         // the block runs past the region's end
  kBlockMisaligned,      // an inner blockSize that is not a multiple of 4
  kPrevSizeMismatch,     // prevBlockSize disagrees with the block before
  kHalfFree,             // one free-list link is 0 and the other is not
  kLinkNotBlock,         // a free-list link (freeHead at 0) names no block
  kLinkToAllocated,      // a free-list link names an allocated block
  kBackLink,             // prevFree does not name the block before on the free list
  kListCycle,            // the free list comes back to a block it visited
  kFreeUnlisted,         // a free block the free list never reaches
};
constexpr int kFaultKinds = 14;

enum class State { kSound, kUntidy, kDamaged, kNoMemory };

// What the checker counted on its walk, for statistics as much as for tests.
// Blocks past a tiling fault are not counted.
struct Counts {
  uint32_t freeBlocks;
  uint32_t allocatedBlocks;
  uint32_t freeBytes;       // sum of free blockSize, headers included
  uint32_t allocatedBytes;  // sum of allocated blockSize, headers included
  uint32_t largestFree;     // largest free blockSize
  uint32_t freeListLength;  // blocks the free list reaches
  uint32_t sizeLog2[32];    // blocks by the highest set bit of blockSize
};

// Called once per fault, in the order they are found.
typedef void (*FaultSink)(void *context, FaultKind fault, uint32_t at);

// Checks the region at `region`, of which mappedSize bytes are readable;
// counts (when not null) gets the statistics. kNoMemory: the checker could
// not get its bitmaps (one bit per 4 bytes of region, twice) and checked no
// further than the region header. Takes its memory from CheckCalloc and uses
// no C++ runtime, so the library and tools can run it anywhere.
State CheckRegion(const void *region, size_t mappedSize, Counts *counts, FaultSink sink,
                  void *context);

// True when the region is not damaged (untidy is sound); otherwise *fault,
// when given, tells the first damage. The form of every checker, for
// CF_CHECK.
bool CheckSound(const void *region, size_t mappedSize, CheckFault *fault);

const char *FaultText(FaultKind fault);
inline bool IsDamage(FaultKind fault) { return fault != FaultKind::kAdjacentFree; }

}  // namespace heap
}  // namespace coffer

#endif

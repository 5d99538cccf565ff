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

// What one call of either format holds: the region, where its refusal goes,
// and the one place every header or index word is written. While journal is
// set, each write is noted so that it can be undone: a resize whose
// allocation turns out to have met damage (only a damaged region can do
// that) takes it back and writes nothing. An allocation of either format
// writes fewer words than the journal holds.
struct CallView {
  char *base;
  Outcome *out;
  struct Journal {
    uint32_t *word[16], old[16];
    int n;
  } * journal;

  // Each write is a kill point: the kill test stops a call between any two.
  void Put(uint32_t &word, uint32_t value) const {
    if (journal) journal->word[journal->n] = &word, journal->old[journal->n++] = word;
    word = value;
    CF_KILL_POINT();
  }
  void Undo() const {
    while (journal->n > 0) --journal->n, *journal->word[journal->n] = journal->old[journal->n];
  }
  // Record a refusal; false, so that checks can end in `return Damaged(...)`.
  bool Refuse(Refusal why, uint32_t off) const {
    *out = {why, off};
    return false;
  }
  bool Damaged(uint32_t off) const { return Refuse(Refusal::kDamaged, off); }
};

// Each call serves both formats: the region's header tells which (IsIndexed,
// one test before anything else is read).
void *Alloc(void *region, size_t size, Outcome *out);
void *Realloc(void *region, void *ptr, size_t size, Outcome *out);
void Free(void *region, void *ptr, Outcome *out);

// The same calls inside a guarded call (mempool/guard.h), which the pools
// make in place of the three above while one is open: a block taken is
// noted in the call's journal inside the heap's call, after its checks and
// before its first write, and marked held after its last; a block handed
// back is only noted, stays allocated, and is released when the call
// commits; a resize is a block taken and one handed back, so that an undo
// finds the old block as it was.
// Each first makes sure the journal has room for its notes, chaining an
// extension block to it in the same call when it has not (Extend).
void *AllocNoted(void *region, size_t size, Outcome *out, guard::Call *call);
void *ReallocNoted(void *region, void *ptr, size_t size, Outcome *out, guard::Call *call);
void GiveBack(void *region, void *ptr, Outcome *out, guard::Call *call);
// Chains the next extension block to call's journal, with the region's lock
// held by the caller, the block noted through the journal's link. False when
// the region has no room for it (or, out tells, is damaged where it looked).
bool Extend(void *region, guard::Call *call, Outcome *out);
// How a format's allocation notes its block in a guarded call's journal:
// not at all, as a block the call takes, or as the journal's next extension.
enum class Note { kNone, kTaking, kExtending };

// The indexed format's calls (see region.h), with the same convention: a
// call that meets a word failing its check refuses and writes nothing, with
// the offset of the header or index word at fault (kDamaged) or of the
// address handed back (kNotAllocated, for an address whose header says it is
// free or that lies where no block can start). Out of room is a null with no
// refusal. A realloc keeps the block when it can: a shrink splits off the
// tail (when 16 bytes or more are left over) and never fails; a growth takes
// from a free block right after. Else it moves the contents to a new block.
// Declared hidden, as they are, so that a first-fit call that branches past
// them needs no address of the library's symbol table (on i386).
#define CF_HIDDEN __attribute__((visibility("hidden")))
CF_HIDDEN void *IndexedAlloc(void *region, size_t size, Outcome *out);
CF_HIDDEN void IndexedFree(void *region, void *ptr, Outcome *out);
CF_HIDDEN void *IndexedRealloc(void *region, void *ptr, size_t size, Outcome *out);
CF_HIDDEN void *IndexedAllocNoted(void *region, size_t size, Outcome *out, guard::Call *call,
                                  Note note);
// Formats the region as one free block (SH_ResetIndexed).
int32_t IndexedReset(void *region, size_t size);
// Repair for the indexed format: when the blocks still tile the region,
// rebuilds every list and bitmap from the tiling (free neighbours merged,
// stale prevSize words rewritten); a sound region is left as it is.
bool IndexedRepair(void *region);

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
  // Damage of the indexed format alone.
  kNotIndexed,    // the region header's tag is not the indexed format's
  kMapMismatch,   // an index bitmap word disagrees with the lists or rows below it
  kWrongClass,    // a free block on the list of another size class
  kSizeOffGrain,  // a block size that is not a multiple of 8
};
constexpr int kFaultKinds = 18;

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
// Either format, told by the header; freeListLength is, for the indexed
// format, the number of blocks its lists hold.
State CheckRegion(const void *region, size_t mappedSize, Counts *counts, FaultSink sink,
                  void *context);
// Each format's own checker: the first-fit one is what a coffer that knows
// no other format runs, and it finds an indexed region damaged at its header.
State CheckFirstFit(const void *region, size_t mappedSize, Counts *counts, FaultSink sink,
                    void *context);
State CheckIndexed(const void *region, size_t mappedSize, Counts *counts, FaultSink sink,
                   void *context);

// True when the region is not damaged (untidy is sound); otherwise *fault,
// when given, tells the first damage. The form of every checker, for
// CF_CHECK.
bool CheckSound(const void *region, size_t mappedSize, CheckFault *fault);

const char *FaultText(FaultKind fault);
inline bool IsDamage(FaultKind fault) { return fault != FaultKind::kAdjacentFree; }

// What both formats' checkers keep while they walk: where faults go, what
// was found so far, one bit per unit of the region (4 bytes, or the indexed
// format's 8-byte grain) for block starts and for blocks a list reached.
template <uint32_t kUnit>
struct WalkLog {
  struct Bits {
    uint32_t *words;
    bool Get(uint32_t off) const { return words[off / (32 * kUnit)] >> (off / kUnit % 32) & 1u; }
    void Set(uint32_t off) { words[off / (32 * kUnit)] |= 1u << (off / kUnit % 32); }
  };
  Counts *counts;  // null when the caller wants none
  FaultSink sink;
  void *context;
  bool damaged, untidy;
  Bits starts, listed;

  void Begin(Counts *c, FaultSink s, void *ctx) {
    if (c) *c = Counts{};
    counts = c, sink = s, context = ctx;
  }
  // Takes both bitmaps, cleared, for the first `limit` bytes; false when
  // there is no memory for them. EndBits gives them back.
  bool TakeBits(uint32_t limit) {
    const size_t words = limit / (32 * kUnit) + 1;
    starts.words = static_cast<uint32_t *>(CheckCalloc(2 * words * sizeof(uint32_t)));
    if (!starts.words) return false;
    listed.words = starts.words + words;
    return true;
  }
  void EndBits() { CheckFree(starts.words); }
  void Report(FaultKind fault, uint32_t at) {
    (IsDamage(fault) ? damaged : untidy) = true;
    if (sink) sink(context, fault, at);
  }
  State Verdict() const {
    return damaged ? State::kDamaged : untidy ? State::kUntidy : State::kSound;
  }
};

// Adds one block of the walk to the statistics.
void CountBlock(Counts *c, bool free, uint32_t size);

}  // namespace heap
}  // namespace coffer

#endif

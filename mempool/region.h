// SPDX-License-Identifier: MIT
// The region heap's format, as everything that reads a region judges it:
// the sizes, a block header's place and size, one step of the block tiling,
// a block's use, and a reader's view of a region whose bytes it does not
// trust. The heap, its checker, named roots, the openers and coffer-inspect
// all go by these, so the format is stated here and nowhere else.
#ifndef CF_MEMPOOL_REGION_H
#define CF_MEMPOOL_REGION_H

#include <coffer/region_heap.h>

#include <cstddef>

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

// ---- the indexed format ------------------------------------------------------
// A second layout, chosen when the region is formatted (SH_ResetIndexed),
// whose calls do bounded work whatever the history: a two-level segregated
// fit. Free blocks sit on lists by size class, and two levels of bitmaps find
// the first nonempty list that fits in a few instructions. The calls, the
// checker and every reader tell the formats apart by the header's second
// word (IsIndexed).
//
// Layout (every field a 32-bit word, offsets from the region's start):
//
//   0   regionSize   the whole region, as given to SH_ResetIndexed
//   4   tag          kIndexedTag: not 4-aligned, so a first-fit call reads it
//                    as a free-list head that names no block, and refuses
//   8   reserved[2]  never read or written by the heap (named roots use them)
//   16  classMap     bit r: row r has a nonempty list
//   20  rowMap[rows] bit s of row r: list r * 16 + s is nonempty
//   ..  heads[rows * 16]  first block of each list, SH_NO_BLOCK when empty
//   first            the first block, at the next multiple of 8
//
// rows depends on regionSize alone (enough rows for a block as large as the
// region), so small regions keep a small index. The blocks tile
// [first, end), end being regionSize rounded down to a multiple of 8. Each
// block starts on a multiple of 8 and is a multiple of 8 long, at least 16:
//
//   0   sizeUse      the block's size, with kUsed set while it is allocated
//   4   prevSize     the size of the block before; 0 for the first block
//   8   nextFree     free blocks only: next block on its class list, or SH_NO_BLOCK
//   12  prevFree     free blocks only: previous block on the list, or SH_NO_BLOCK
//
// An allocated block's payload starts at byte 8 (so it is 8-aligned relative
// to the region's start) and covers the rest of the block; the link words of
// a free block are payload while it is allocated.
//
// Size classes: below 128 bytes one class per 8 bytes (row 0); from 128 on,
// row r holds the sizes with their highest bit at r + 6, cut into 16 equal
// classes. A free block is on the list of its own size's class. An
// allocation looks for a list whose every block fits (rounding the size up to
// its class's next boundary), and when there is none takes the head of the
// size's own class if that block fits.
//
// Invariants (the checker verifies each; a call checks those it relies on):
// - the blocks tile [first, end), each block's prevSize naming the size of
//   the one before; no two free blocks are side by side (a call cut short
//   can leave two, which is untidy, not damage);
// - every free block is on exactly one list, that of its size's class; each
//   list is doubly linked, its head's prevFree SH_NO_BLOCK;
// - a rowMap bit is set exactly when its list is nonempty, a classMap bit
//   exactly when its row word is nonzero.
//
// A block that stops being a block (merged into the block before it) has its
// sizeUse word cleared, so no old header lingers inside a block with kUsed
// set. A release or resize accepts an address when the 8 bytes before it are
// a header marked allocated, with a size that stays inside the tiling, whose
// neighbours agree with it both ways: the block before has the size its
// prevSize names (or it is the first block), and the block after names its
// size back and has a valid size (or it is the last). That takes constant
// time, and the tiling is not walked, so these bytes get past it: inside
// payloads (live, or left in a free block), a header marked allocated at
// the address less 8, a sizeUse word equal to its prevSize (marked
// allocated) that many bytes before it, and where its size ends (unless that
// is the tiling's end) a header marked allocated with a valid size whose
// prevSize names that size. On a sound region no other bytes do: the only
// headers are the tiling's and the cleared ones, and a free block's links
// read as a header are a free or an impossible one. Headers left from before
// the region was last formatted are such bytes too (a reset writes only the
// index and one header), so an address from before a reset may get past.
//
// Every header or index write goes through one function, followed by a
// point where the kill test can stop the process. The writes are ordered so
// that the blocks tile the region at every point: a new header is written
// whole before the one store of a size word that puts it on the tiling. What
// a call stopped midway can leave is only this: a free block missing from its
// list, or lists naming blocks off the tiling; one stale prevSize; a merged
// header not yet cleared; two free blocks side by side. Repair rebuilds the
// index from the tiling, which undoes all of it.
namespace indexed {

constexpr uint32_t kIndexedTag = 0x58444901u;
constexpr uint32_t kNone = SH_NO_BLOCK;
constexpr uint32_t kUsed = 1;       // in sizeUse; the other low bits are 0
constexpr uint32_t kGrain = 8;      // block sizes and offsets are multiples of this
constexpr uint32_t kHeader = 8;     // sizeUse and prevSize; the payload follows
constexpr uint32_t kMinBlock = 16;  // room for the two links of a free block
constexpr uint32_t kSubBits = 4;    // 16 classes a row
constexpr uint32_t kSubs = 1u << kSubBits;
constexpr uint32_t kLinear = kSubs * kGrain;  // below this, one class per kGrain bytes
constexpr uint32_t kMaxRows = 26;             // a block of 2^32 - 8 bytes is in row 25

// The words at the region's start.
struct RegionHead {
  uint32_t regionSize;
  uint32_t tag;
  uint32_t reserved[2];
  uint32_t classMap;
  uint32_t rowMap[1];  // rows of them, then the list heads
};
static_assert(offsetof(RegionHead, regionSize) == 0 && offsetof(RegionHead, tag) == 4 &&
                  offsetof(RegionHead, reserved) == 8 && offsetof(RegionHead, classMap) == 16 &&
                  offsetof(RegionHead, rowMap) == 20,
              "indexed region header layout");

// A block header, with the links a free block keeps in its first payload bytes.
struct Block {
  uint32_t sizeUse;
  uint32_t prevSize;
  uint32_t nextFree;
  uint32_t prevFree;
};
static_assert(sizeof(Block) == kMinBlock && offsetof(Block, sizeUse) == 0 &&
                  offsetof(Block, prevSize) == 4 && offsetof(Block, nextFree) == kHeader &&
                  offsetof(Block, prevFree) == 12,
              "indexed block layout");

// The size in a sizeUse word: kUsed cleared, any other stray bit kept, so
// that a size check catches it.
inline uint32_t SizeOf(uint32_t sizeUse) { return sizeUse & ~kUsed; }

// The class of a block size (a multiple of kGrain, at least kMinBlock).
inline uint32_t ClassOf(uint32_t size) {
  if (size < kLinear) return size / kGrain;
  uint32_t top = 31 - __builtin_clz(size);
  return (top - 6) * kSubs + ((size >> (top - kSubBits)) - kSubs);
}

// Where a region of regionSize bytes keeps its index and its blocks.
struct Layout {
  uint32_t rows;   // rows of classes
  uint32_t heads;  // offset of heads[0]
  uint32_t first;  // offset of the first block
  uint32_t end;    // the blocks end here
};
inline Layout LayoutOf(uint32_t regionSize) {
  Layout l;
  l.end = regionSize & ~(kGrain - 1);
  l.rows = l.end < kLinear ? 1 : ClassOf(l.end) / kSubs + 1;
  l.heads = offsetof(RegionHead, rowMap) + 4 * l.rows;
  l.first = (l.heads + 4 * kSubs * l.rows + kGrain - 1) & ~(kGrain - 1);
  return l;
}
// The region holds its header, its index and one block.
inline bool LayoutFits(const Layout &l) { return l.end >= l.first && l.end - l.first >= kMinBlock; }

}  // namespace indexed

// Whether the region's header says it has the indexed format; its first 8
// bytes must be readable. The one test that tells the formats apart.
inline bool IsIndexed(const void *region) {
  return static_cast<const indexed::RegionHead *>(region)->tag == indexed::kIndexedTag;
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
  // The region has the indexed format (and its tag can be read).
  bool Indexed() const { return limit >= 8 && IsIndexed(base); }
  // The pool offsets a container checker may follow in this region.
  CheckSpan Span() const { return CheckSpan{kFirstBlock, limit, nullptr}; }
  // bytes at off lie inside the region, past its header, 4-byte aligned.
  bool Holds(uint32_t off, uint64_t bytes) const {
    const CheckSpan span = Span();
    return SpanHolds(&span, off, bytes);
  }
};

// ---- blocks, in either format -------------------------------------------------
// What a reader needs of the tiling: where it starts, how long a block's
// header is (its payload follows), and one step. Every other reader of
// blocks goes by these, so neither format's rules are written twice.

// A block as a reader finds it: its size (header included) and whether it is
// allocated (a first-fit block caught half-linked is not).
struct BlockAt {
  uint32_t size;
  bool allocated;
};
// The offset of v's first block; 0 when the header leaves no room for one
// inside limit.
uint32_t FirstBlockOf(RegionView v);
// The bytes of a block header in v's format: 16 (first-fit) or 8 (indexed).
inline uint32_t HeadOf(RegionView v) { return v.Indexed() ? indexed::kHeader : kHead; }
// Whether a block can be stepped over at off: a header can start there and
// its size is one the format allows, ending inside limit. *b gets it. Says
// nothing of whether the tiling reaches off.
bool StepAt(RegionView v, uint32_t off, BlockAt *b);

// Whether a region of which mapped bytes are readable may be attached as it
// is: its header describes a region of at most mapped bytes, larger than a
// header and a block, whose first block has a size that fits, names no block
// before it and is not torn (in the indexed format: whose index and first
// block fit, the block naming none before it). Constant time; it reads no
// more than the two headers.
bool Attachable(const void *region, size_t mapped);

// The region of a pool, trusted to be mapped as large as its header says;
// limit 0 (nothing readable) for a pool without a base.
RegionView ViewOfPool(const MemPool *pool);
// The same for a region's first byte.
RegionView ViewOfRegion(const void *region);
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
// The capacity of the block whose payload is at payload, which LooksAllocated.
uint32_t RoomAt(RegionView v, uint32_t payload);

// The payloads the region's own records hold, which no container may name:
// those of the directory of named roots. Returns how many it wrote to out
// (0 to kReservedPayloads). Judged, the directory must pass its own checks,
// which walk the tiling: words left from before a format then name nothing.
// Unjudged, the header's reserved words are taken at their word and each
// block by its own header, in constant time, as an open reads. The named
// roots, which own those words, define it (roots/roots_check.cpp).
constexpr int kReservedPayloads = 3;
int ReservedPayloads(RegionView v, bool judged, uint32_t out[kReservedPayloads]);

// ---- the blocks a container names ------------------------------------------
// In a region, a container allocates each of its records and each key copy
// as a block of its own; a red-black tree may also link a sentinel and nodes
// that its caller placed (inside blocks of the caller's). No two of them
// share a byte, and none is the directory. Every checker holds each block
// it meets to that, through JudgeBlock and JudgeString, as far as its span
// lets it:
// - no span (a pool that is no region): the links are trusted;
// - a span without a map (an open, and a record check): constant time, from
//   the named block's own header. A block the container allocated must be
//   the payload of a block marked allocated, with room for what it holds; a
//   caller's record must lie past the first block header. Neither may
//   overlap the directory's blocks;
// - a span with a map (a whole check): a block the container allocated must
//   start an allocated payload of the block tiling, with room; a caller's
//   record must lie inside allocated payloads. Neither may share a byte with
//   a block header, free memory, the directory's blocks or a block met
//   earlier in the same check, and each one met is held (the whole payload
//   of a block), so a record reached twice is found, and the check reads
//   each byte of the region a bounded number of times whatever the links
//   say.

// A RegionMap: the block tiling of a region, with one bit per 4-byte unit
// for the units where an allocated payload starts, and one for the units no
// record may take (headers, free blocks, the directory's blocks, and the
// blocks met by the current check), up to the end of the last allocated
// block: everything past it is taken (free blocks, or past a break in the
// tiling). Its memory comes from CheckCalloc.
class RegionMap {
 public:
  RegionMap() = default;
  ~RegionMap();
  RegionMap(const RegionMap &) = delete;
  RegionMap &operator=(const RegionMap &) = delete;

  // Maps v's tiling. Where other processes allocate, the caller holds the
  // heap's lock meanwhile; blocks of the container checked afterwards do not
  // change while the caller holds the lock that guards it. A map made to
  // forget keeps a log of the blocks each check holds (see Forget). False
  // when the checker's memory is refused.
  bool Map(RegionView v, bool forgets);
  // The span of one check of a container in the mapped region.
  CheckSpan Span() { return CheckSpan{kFirstBlock, view_.limit, this}; }
  // Gives back the blocks held since Map or the last Forget, so that the
  // next container is checked on its own (another container may name the
  // same sentinel, say).
  void Forget();

  RegionView View() const { return view_; }
  bool StartsPayload(uint32_t off) const {
    return off / 4 < units_ && Test(starts_, off / 4, off / 4 + 1);
  }
  // No unit of [off, off + bytes) is taken; off + bytes lies in the view.
  bool Untaken(uint32_t off, uint32_t bytes) const {
    return Units(off, bytes) <= units_ && !Test(taken_, off / 4, Units(off, bytes));
  }
  // Takes those units for the current check; false when the log of a map
  // made to forget cannot grow.
  bool Take(uint32_t off, uint32_t bytes);

 private:
  struct Range {
    uint32_t from, to;
  };
  static uint32_t Units(uint32_t off, uint32_t bytes) {
    return static_cast<uint32_t>((uint64_t{off} + bytes + 3) / 4);
  }
  static bool Test(const uint32_t *bits, uint32_t from, uint32_t to);
  static void Mark(uint32_t *bits, uint32_t from, uint32_t to, bool set);
  RegionView view_ = {nullptr, 0};
  uint32_t units_ = 0;  // the units mapped; every unit past them is taken
  uint32_t *starts_ = nullptr, *taken_ = nullptr;
  Range *log_ = nullptr;  // null unless the map forgets
  uint32_t logged_ = 0, room_ = 0;
};

// The faults of one kind of block a checker meets, by what is wrong.
struct BlockTexts {
  const char *outside;   // not inside the span
  const char *notBlock;  // no allocated block of its size (or, a string, unterminated)
  const char *shared;    // shares bytes with what another record or the heap holds
};
#define CF_BLOCK_TEXTS(noun)                                                \
  {                                                                         \
    noun " outside the region", noun " not an allocated block of its size", \
        noun " reached twice, or overlapping another record or free memory" \
  }
constexpr BlockTexts kRecordTexts = CF_BLOCK_TEXTS("record");

// Whether span is that of a whole check, which holds every block it meets:
// a record check then holds the blocks it judges that no walk meets again.
inline bool WholeCheck(const CheckSpan *span) { return span && span->map; }

// Null when the bytes at off, which a container names and which either the
// container allocated or (byCaller) its caller placed, pass as above for
// span; otherwise the text of their fault. With hold, a map keeps the block
// as met; without, it is only tested (a block the walk meets again). base is
// the pool's.
const char *JudgeBlock(const CheckSpan *span, const void *base, PoolOffset off, uint64_t bytes,
                       bool byCaller, bool hold, const BlockTexts &texts);
// The same for a key copy: a block the container allocated, holding a string
// that ends inside it.
const char *JudgeString(const CheckSpan *span, const void *base, PoolOffset off, bool hold,
                        const BlockTexts &texts);

// What every family's record check looks like (esa::CheckRecord, ...):
// constant-time tests of a container's data record and the blocks it names
// directly, with the region as span. The family's whole checker has the
// same form.
typedef bool (*RecordCheck)(const CollectionHeader *h, CheckFault *fault, const CheckSpan *span);

// Whether the record at off may be handed out: a block the container
// allocated, of at least bytes, and check passes with span (by default the
// region's, without a map). Otherwise fault (when given) tells the first
// problem.
bool CheckRecordIn(RegionView v, PoolOffset off, uint32_t bytes, RecordCheck check,
                   CheckFault *fault, const CheckSpan *span = nullptr);

// Fills h as a handle opened around that record in pool's region: mp a copy
// of *pool, no release callbacks, not owned. False, h untouched, for a pool
// without a base or a record that fails CheckRecordIn.
bool OpenRecord(CollectionHeader *h, MemPool *pool, PoolOffset off, uint32_t bytes,
                RecordCheck check);

// Whether pool is one of the library's pools over a heap region (the shared
// or the simple heap's); a caller's own pool is not, whatever its base.
bool RunsRegion(const MemPool *pool);

// The exported checks of every family: check, the family's whole checker,
// on the container h, whose record is of recordBytes. On a region pool the
// region is mapped first, under the pool's lock, and every block is held to
// the region (see above); on any other pool the links are trusted. True when
// sound; otherwise *outWhat and *outAt (each when not null) tell the first
// fault and the offset where it was seen.
bool CheckInPool(const CollectionHeader *h, uint32_t recordBytes, RecordCheck check,
                 const char **outWhat, PoolOffset *outAt);

}  // namespace heap
}  // namespace coffer

#endif

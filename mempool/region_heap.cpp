// SPDX-License-Identifier: MIT
// The region heap: a first-two-fit allocator whose bookkeeping lives entirely
// inside a caller-supplied region and links blocks by region offset, so one
// region can be mapped at different addresses by several processes.
//
// Other processes write the region too, so a call checks the header words
// it acts on, and reads and checks all it will touch before its first write.
// A call that finds a bad word refuses and writes nothing. The checks are
// those of a well-formed region, so on one they never refuse, and the calls
// write exactly what a heap that checked nothing would.
//
// A process may die between any two writes of a call (see Put), so the
// writes are ordered to keep the tiling whole; Repair rebuilds the rest.
//
// Inside a guarded call (mempool/guard.h) the pools call AllocNoted,
// ReallocNoted and GiveBack instead, which note their blocks in the guard's
// journal inside the heap's call and so under the region's lock (see
// region_heap.h). The calls without a guard run none of it.
#include "mempool/region_heap.h"

#include <cstddef>
#include <cstring>

#include "mempool/guard.h"

namespace coffer {
namespace heap {
namespace {

constexpr uint32_t kLargestRoundable = 0xFFFFFFFCu;

// One call's view of a region: its size is read once and checked, and every
// offset read from the region is measured against it before it is followed.
//
// Every header write goes through Put, so the kill test can stop a call
// between any two of them. A process killed there leaves the region to a
// repair (Repair, run by the next holder of the shared pool's lock), which
// trusts exactly one thing: the tiling, the chain of blockSize words from
// the first block to the region's end. So every call keeps the tiling whole
// after each write: it changes it only by writing one blockSize, which moves
// it from one whole tiling to another, and a header that a new size uncovers
// is written in full before that (Split, ShrinkInPlace), while a header a new
// size covers becomes payload (Merge). A block's use follows its links: only
// the block a call hands out or takes back changes from allocated to not,
// and a repair counts such a block, caught half-linked, as free (the caller
// never got it, or was giving it back). Links and prevBlockSize, which a kill
// may leave half-written, are what a repair rebuilds from the tiling.
struct Heap : CallView {
  uint32_t size;  // regionSize as the call read it, once

  ShRegionHeader *head() const { return reinterpret_cast<ShRegionHeader *>(base); }
  ShBlockHeader *at(uint32_t off) const { return reinterpret_cast<ShBlockHeader *>(base + off); }

  bool Fits(uint32_t off) const { return HeaderFits(size, off); }
  // A size the block at off (which fits) may have.
  bool SizeFits(uint32_t off, uint32_t bs) const { return heap::SizeFits(size - off, bs); }
  // The block at off (whose size fits) is not the last.
  bool HasSuccessor(uint32_t off) const { return at(off)->blockSize < size - off; }
};

bool Open(Heap *h, void *region, Outcome *out) {
  *out = {Refusal::kNone, 0};
  *h = {{static_cast<char *>(region), out, nullptr},
        static_cast<ShRegionHeader *>(region)->regionSize};
  return h->size > kMinRegion || h->Damaged(0);
}

// ---- checks: read only ---------------------------------------------------------

// The block a free-list link leads to from `from` (kNoBlock: from freeHead): a
// free block whose size fits and whose prevFree names `from`. A link that
// names no header in the region, or an allocated block, is the fault of the
// header holding it; anything else is the fault of the block it names.
bool ListStep(const Heap &h, uint32_t from, uint32_t off) {
  uint32_t holder = from == kNoBlock ? 0 : from;
  if (!h.Fits(off)) return h.Damaged(holder);
  const ShBlockHeader *b = h.at(off);
  if (b->prevFree == from && b->nextFree != 0 && h.SizeFits(off, b->blockSize)) return true;
  return h.Damaged(UseOf(b) == BlockUse::kAllocated ? holder : off);
}

// The free block at off can be unlinked: both its list neighbours (or
// freeHead) name it back.
bool Unlinkable(const Heap &h, uint32_t off) {
  const ShBlockHeader *b = h.at(off);
  bool prevOk = b->prevFree == kNoBlock
                    ? h.head()->freeHead == off
                    : h.Fits(b->prevFree) && h.at(b->prevFree)->nextFree == off &&
                          UseOf(h.at(b->prevFree)) == BlockUse::kFree;
  bool nextOk =
      b->nextFree == kNoBlock || (h.Fits(b->nextFree) && h.at(b->nextFree)->prevFree == off &&
                                  UseOf(h.at(b->nextFree)) == BlockUse::kFree);
  return (prevOk && nextOk) || h.Damaged(off);
}

// Walks the free list and stops at the second block that can hold r bytes;
// of the (at most) two, the lower one wins, which keeps the heap compact
// without the cost of a full best-fit scan. This is the hot loop, so a step
// checks what it follows: the link (a header in the region) and the back
// link. A size only steers the choice, and the caller checks the whole of
// the block it takes; a torn block's 0 link fails the next step. No sound
// list is longer than the blocks the region can hold, so a longer walk has
// met overlapping headers. The walk has checked the chosen block's next on
// the list unless it stopped at the chosen block itself.
bool FindFit(const Heap &h, uint32_t r, uint32_t *chosen, bool *nextChecked) {
  *chosen = kNoBlock;
  *nextChecked = true;
  uint32_t from = kNoBlock, budget = h.size / kHead + 1;
  for (uint32_t o = h.head()->freeHead; o != kNoBlock; from = o, o = h.at(o)->nextFree) {
    if (!h.Fits(o)) return h.Damaged(from == kNoBlock ? 0 : from);
    const ShBlockHeader *b = h.at(o);
    if (b->prevFree != from || --budget == 0)
      return h.Damaged(UseOf(b) == BlockUse::kAllocated && from != kNoBlock ? from : o);
    if (r > b->blockSize - kHead) continue;
    if (*chosen == kNoBlock) {
      *chosen = o;
    } else {
      if (o < *chosen) *chosen = o, *nextChecked = false;
      break;
    }
  }
  return true;
}

// The block at off (whose header fits) is the first, or the block before
// it, found by prevBlockSize, names it by its size; *prev gets that block
// (kNoBlock for none). A disagreement is off's fault.
bool BackAgrees(const Heap &h, uint32_t off, uint32_t *prev) {
  const uint32_t pbs = h.at(off)->prevBlockSize;
  *prev = kNoBlock;
  if (pbs == 0) return off == kFirstBlock || h.Damaged(off);
  if (pbs < kHead || pbs % 4 != 0 || pbs > off - kFirstBlock || h.at(off - pbs)->blockSize != pbs)
    return h.Damaged(off);
  *prev = off - pbs;
  return true;
}

// The block at off (whose header fits) has a size that fits, and is the
// last or named by the prevBlockSize of the block after, which *next gets
// (kNoBlock for none). Blamed as a release's walk after a block blames.
bool ForwardAgrees(const Heap &h, uint32_t off, uint32_t *next) {
  const uint32_t bs = h.at(off)->blockSize;
  *next = kNoBlock;
  if (!h.SizeFits(off, bs)) return h.Damaged(off);
  if (bs == h.size - off) return true;
  if (!h.Fits(off + bs)) return h.Damaged(off);
  *next = off + bs;
  return h.at(*next)->prevBlockSize == bs || h.Damaged(*next);
}

// ptr is the payload of an allocated block of this region that lies on the
// tiling as far as two blocks on either side can tell: it and its
// neighbours agree both ways, and so do their outer neighbours. A header
// forged inside a payload needs forged neighbours that agree with it, and
// the run of them must meet a real header somewhere, where it disagrees:
// with this reach, a forgery needs five consistent headers in a row (three
// when it claims to reach the region's end). Only a walk of the tiling, as
// the checker makes, tells more; it costs a step per block, too much for a
// release, which is constant time on a sound region.
bool Owned(const Heap &h, void *ptr, uint32_t *off) {
  uint32_t payload =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr) - reinterpret_cast<uintptr_t>(h.base));
  *off = payload - kHead;
  if (!h.Fits(*off)) return h.Refuse(Refusal::kNotAllocated, payload);
  const ShBlockHeader *b = h.at(*off);
  BlockUse use = UseOf(b);
  // Free already: a second release.
  if (use == BlockUse::kFree) return h.Refuse(Refusal::kNotAllocated, payload);
  if (use != BlockUse::kAllocated) return h.Damaged(*off);
  uint32_t next, prev, far;
  return ForwardAgrees(h, *off, &next) && (next == kNoBlock || ForwardAgrees(h, next, &far)) &&
         BackAgrees(h, *off, &prev) && (prev == kNoBlock || BackAgrees(h, prev, &far));
}

// What releasing the block at off will join: the free blocks right after it
// (`after`) and right before it (`before`). Each is checked as a whole block
// on the list, and so are the block after them (whose prevBlockSize the
// release rewrites) and the list head (whose prevFree it rewrites). More than
// one free neighbour on a side is untidiness left by a release cut short.
struct Release {
  uint32_t off, after, before;
};

bool CheckAfter(const Heap &h, Release *rel) {
  uint32_t last = rel->off;
  for (uint32_t next; (next = last + h.at(last)->blockSize) != h.size; last = next) {
    if (!h.Fits(next)) return h.Damaged(last);
    const ShBlockHeader *b = h.at(next);
    if (b->prevBlockSize != h.at(last)->blockSize) return h.Damaged(next);
    BlockUse use = UseOf(b);
    if (use == BlockUse::kAllocated) break;
    if (use == BlockUse::kTorn || !h.SizeFits(next, b->blockSize)) return h.Damaged(next);
    if (!Unlinkable(h, next)) return false;
    ++rel->after;  // offsets only grow, so this ends
  }
  return true;
}

bool CheckBefore(const Heap &h, Release *rel) {
  for (uint32_t cur = rel->off, prev;; ++rel->before, cur = prev) {
    if (!BackAgrees(h, cur, &prev)) return false;
    if (prev == kNoBlock) return true;
    BlockUse use = UseOf(h.at(prev));
    if (use == BlockUse::kAllocated) return true;
    if (use == BlockUse::kTorn) return h.Damaged(prev);
    if (!Unlinkable(h, prev)) return false;  // offsets only shrink, so this ends
  }
}

bool CheckRelease(const Heap &h, Release *rel) {
  rel->after = rel->before = 0;
  if (!CheckAfter(h, rel) || !CheckBefore(h, rel)) return false;
  uint32_t first = h.head()->freeHead;
  return first == kNoBlock || ListStep(h, kNoBlock, first);
}

// ---- writes: only after the checks above ---------------------------------------

[[gnu::always_inline]] inline void Unlink(const Heap &h, uint32_t off) {
  ShBlockHeader *b = h.at(off);
  if (b->prevFree == kNoBlock)
    h.Put(h.head()->freeHead, b->nextFree);
  else
    h.Put(h.at(b->prevFree)->nextFree, b->nextFree);
  if (b->nextFree != kNoBlock) h.Put(h.at(b->nextFree)->prevFree, b->prevFree);
}

// Absorbs the free block at absorbed into the free block at keeper, which
// lies immediately before it. The absorbed header is left as it was: it is
// payload now.
void Merge(const Heap &h, uint32_t keeper, uint32_t absorbed) {
  Unlink(h, absorbed);
  ShBlockHeader *k = h.at(keeper);
  h.Put(k->blockSize, k->blockSize + h.at(absorbed)->blockSize);
  if (h.HasSuccessor(keeper)) h.Put(h.at(keeper + k->blockSize)->prevBlockSize, k->blockSize);
}

// Cuts need bytes off the front of the free block at off. The remainder is
// written whole before anything names it, and takes the block's place on the
// free list (the caller unlinks the front).
[[gnu::always_inline]] inline void Split(const Heap &h, uint32_t off, uint32_t need) {
  ShBlockHeader *b = h.at(off);
  uint32_t restOff = off + need;
  ShBlockHeader *rest = h.at(restOff);
  h.Put(rest->blockSize, b->blockSize - need);
  h.Put(rest->prevBlockSize, need);
  h.Put(rest->nextFree, b->nextFree);
  h.Put(rest->prevFree, off);
  if (b->nextFree != kNoBlock) h.Put(h.at(b->nextFree)->prevFree, restOff);
  if (h.HasSuccessor(restOff))
    h.Put(h.at(restOff + rest->blockSize)->prevBlockSize, rest->blockSize);
  h.Put(b->blockSize, need);
  h.Put(b->nextFree, restOff);
}

// The block goes to the front of the free list, then joins the free blocks
// after it and is joined by those before it, the first of which keeps its
// place on the list.
void ApplyRelease(const Heap &h, const Release &rel) {
  ShBlockHeader *b = h.at(rel.off);
  uint32_t oldHead = h.head()->freeHead;
  h.Put(b->prevFree, kNoBlock);
  h.Put(b->nextFree, oldHead);
  if (oldHead != kNoBlock) h.Put(h.at(oldHead)->prevFree, rel.off);
  h.Put(h.head()->freeHead, rel.off);
  for (uint32_t i = 0; i < rel.after; ++i) Merge(h, rel.off, rel.off + b->blockSize);
  for (uint32_t i = 0, cur = rel.off; i < rel.before; ++i) {
    uint32_t prev = cur - h.at(cur)->prevBlockSize;
    Merge(h, prev, cur);
    cur = prev;
  }
}

// Cuts the allocated block of a checked release down to need bytes and
// releases the rest, as a free block of its own that joins the free blocks
// after it. The rest's header is written whole, links included, before the
// block's new size uncovers it, and only then put on the list: a list
// never leads into a payload. The caller has checked that the rest is
// larger than a header.
void ShrinkInPlace(const Heap &h, const Release &rel, uint32_t need) {
  ShBlockHeader *b = h.at(rel.off);
  const uint32_t restOff = rel.off + need;
  ShBlockHeader *rest = h.at(restOff);
  const uint32_t oldHead = h.head()->freeHead;
  h.Put(rest->blockSize, b->blockSize - need);
  h.Put(rest->prevBlockSize, need);
  h.Put(rest->nextFree, oldHead);
  h.Put(rest->prevFree, kNoBlock);
  if (h.HasSuccessor(restOff))
    h.Put(h.at(restOff + rest->blockSize)->prevBlockSize, rest->blockSize);
  h.Put(b->blockSize, need);
  if (oldHead != kNoBlock) h.Put(h.at(oldHead)->prevFree, restOff);
  h.Put(h.head()->freeHead, restOff);
  for (uint32_t i = 0; i < rel.after; ++i) Merge(h, restOff, restOff + rest->blockSize);
}

// ---- the calls -------------------------------------------------------------------

// The block is noted in call's journal as kNote says (see AllocNoted).
template <Note kNote = Note::kNone>
void *AllocIn(const Heap &h, size_t size, guard::Call *call = nullptr) {
  // Rounding the three largest sizes up would wrap to 0.
  if (size > kLargestRoundable) return nullptr;
  uint32_t r = (static_cast<uint32_t>(size) + 3u) & ~3u;
  uint32_t off;
  bool nextChecked;
  if (h.head()->freeHead == kNoBlock || !FindFit(h, r, &off, &nextChecked) || off == kNoBlock)
    return nullptr;
  // A remainder of 16 bytes or less would be a block with no room, so the
  // whole block goes out instead. The fit leaves need <= blockSize. A split
  // rewrites the prevBlockSize of the block after, which must have room for
  // its header; the list neighbours it rewrites are checked.
  ShBlockHeader *b = h.at(off);
  uint32_t need = r + kHead, next = off + b->blockSize;
  bool split = need < b->blockSize - kHead;
  if (b->nextFree == 0 || !h.SizeFits(off, b->blockSize) ||
      (split && next != h.size && !h.Fits(next)))
    return h.Damaged(off), nullptr;
  if (!nextChecked && b->nextFree != kNoBlock && !ListStep(h, off, b->nextFree)) return nullptr;
  if (kNote == Note::kTaking) guard::NoteTaking(call, off + kHead, r);
  if (kNote == Note::kExtending) guard::NoteExtending(call, off + kHead);
  if (split) Split(h, off, need);
  Unlink(h, off);
  h.Put(b->nextFree, 0);
  h.Put(b->prevFree, 0);
  return h.base + off + kHead;
}

bool FreeIn(const Heap &h, void *ptr) {
  Release rel;
  if (!Owned(h, ptr, &rel.off) || !CheckRelease(h, &rel)) return false;
  ApplyRelease(h, rel);
  return true;
}

// A new block is taken while the old one is held, so they never overlap.
// The release is checked before the allocation, so that a refusal leaves
// the region as it was, and again after it; on a sound region the
// allocation writes only checked words and the second check passes, while
// on a damaged one it may not, and the allocation is undone. The copy comes
// last: a release writes headers only, never the payload. A shrink that
// finds no new block keeps the block where it is, so freeing memory never
// needs memory; the checked release covers every word it writes.
void *ReallocIn(const Heap &h, void *ptr, size_t size, bool *changed) {
  *changed = false;
  if (!ptr) {
    void *p = AllocIn(h, size);
    *changed = p != nullptr;
    return p;
  }
  Release rel;
  if (!Owned(h, ptr, &rel.off) || !CheckRelease(h, &rel)) return nullptr;
  if (size == 0) {
    ApplyRelease(h, rel);
    *changed = true;
    return nullptr;
  }
  uint32_t capacity = h.at(rel.off)->blockSize - kHead;
  if (capacity == size) return ptr;
  Heap::Journal journal;
  journal.n = 0;
  Heap logged = h;
  logged.journal = &journal;
  void *q = AllocIn(logged, size);
  if (!q && size < capacity && h.out->refusal == Refusal::kNone) {
    const uint32_t need = ((static_cast<uint32_t>(size) + 3u) & ~3u) + kHead;
    *changed = need < h.at(rel.off)->blockSize - kHead;  // the rest is more than a header
    if (*changed) ShrinkInPlace(h, rel, need);
    return ptr;
  }
  if (!q) return nullptr;
  if (!CheckRelease(h, &rel)) return logged.Undo(), nullptr;
  ApplyRelease(h, rel);
  std::memmove(q, ptr, capacity < size ? capacity : size);
  *changed = true;
  return q;
}

// ---- repair ----------------------------------------------------------------------

// The blocks tile the region: from the first block, each size fits and the
// last ends exactly at the region's end.
bool Tiles(const Heap &h) {
  for (uint32_t o = kFirstBlock; o != h.size; o += h.at(o)->blockSize)
    if (!h.Fits(o) || !h.SizeFits(o, h.at(o)->blockSize)) return false;
  return true;
}

// Rebuilds everything but the tiling from it, in one pass: each run of
// blocks that are not allocated (free, or torn by a call cut short) becomes
// one free block, every prevBlockSize names the block before, and the free
// blocks are listed in the order of their offsets. Only words that differ
// are written, through Put. A process killed here leaves a region this pass
// mends as well: a block's size grows only over blocks that are not
// allocated, a free block's links are never written 0 and an allocated
// block's never at all, so each block keeps the use it had.
void Rebuild(const Heap &h) {
  auto set = [&h](uint32_t &word, uint32_t value) {
    if (word != value) h.Put(word, value);
  };
  uint32_t last = kNoBlock, prevSize = 0;  // the last free block listed
  for (uint32_t o = kFirstBlock; o != h.size; o += prevSize) {
    ShBlockHeader *b = h.at(o);
    set(b->prevBlockSize, prevSize);
    if (UseOf(b) != BlockUse::kAllocated) {
      for (uint32_t n; (n = o + b->blockSize) != h.size && UseOf(h.at(n)) != BlockUse::kAllocated;)
        h.Put(b->blockSize, b->blockSize + h.at(n)->blockSize);
      set(b->prevFree, last);
      set(last == kNoBlock ? h.head()->freeHead : h.at(last)->nextFree, o);
      last = o;
    }
    prevSize = b->blockSize;
  }
  set(last == kNoBlock ? h.head()->freeHead : h.at(last)->nextFree, kNoBlock);
}

// A checking build checks the whole region after every call that changed
// it and stops at once when the region is damaged. Only calls that went
// through are checked: a refused call wrote nothing. A call that went
// through on a region damaged where it did not look stops here too, so the
// tests that expect such calls to go on (the kill test, the fuzz targets)
// build the heap without this check.
void CheckAfterCall([[maybe_unused]] const Heap &h) {
  CF_CHECK("region heap", CheckSound, h.base, h.size);
}

}  // namespace

// Each call tells the format first: one test of a word that the first-fit
// calls read anyway (freeHead), and an indexed region goes to its own calls.
// The first-fit call is a function of its own, so that an indexed call
// passes the test without its set-up.
[[gnu::noinline]] static void *FirstFitAlloc(void *region, size_t size, Outcome *out) {
  Heap h;
  if (!Open(&h, region, out)) return nullptr;
  void *p = AllocIn(h, size);
  if (p) CheckAfterCall(h);
  return p;
}

void *Alloc(void *region, size_t size, Outcome *out) {
  if (IsIndexed(region)) return IndexedAlloc(region, size, out);
  return FirstFitAlloc(region, size, out);
}

void Free(void *region, void *ptr, Outcome *out) {
  if (IsIndexed(region)) return IndexedFree(region, ptr, out);
  Heap h;
  if (!Open(&h, region, out) || !ptr) return;
  if (FreeIn(h, ptr)) CheckAfterCall(h);
}

void *Realloc(void *region, void *ptr, size_t size, Outcome *out) {
  if (IsIndexed(region)) return IndexedRealloc(region, ptr, size, out);
  Heap h;
  if (!Open(&h, region, out)) return nullptr;
  bool changed;
  void *p = ReallocIn(h, ptr, size, &changed);
  if (changed && out->refusal == Refusal::kNone) CheckAfterCall(h);
  return p;
}

// A noted allocation of either format.
static void *TakeNoted(void *region, size_t size, Outcome *out, guard::Call *call, Note note) {
  if (IsIndexed(region)) return IndexedAllocNoted(region, size, out, call, note);
  Heap h;
  if (!Open(&h, region, out)) return nullptr;
  void *p = note == Note::kTaking ? AllocIn<Note::kTaking>(h, size, call)
                                  : AllocIn<Note::kExtending>(h, size, call);
  if (p) CheckAfterCall(h);
  return p;
}

bool Extend(void *region, guard::Call *call, Outcome *out) {
  if (call->extensions == guard::kMaxExtensions ||
      !TakeNoted(region, guard::ExtensionBytes(call->extensions), out, call, Note::kExtending))
    return false;
  guard::NoteExtended(call);
  return true;
}

// The journal has room for a heap call's notes (a resize makes two: the
// room its allocation makes serves its handing back too), or the call
// cannot be made: a panic, after which the guard's next holder undoes the
// guarded call.
static void MakeRoom(void *region, Outcome *out, guard::Call *call) {
  if (!guard::Roomy(call) && !Extend(region, call, out)) guard::Overflow(call);
}

void *AllocNoted(void *region, size_t size, Outcome *out, guard::Call *call) {
  MakeRoom(region, out, call);
  void *p = TakeNoted(region, size, out, call, Note::kTaking);
  if (p) guard::NoteTaken(call);
  return p;
}

// Nothing of the heap's is written for a block handed back, and until the
// call commits the block is the caller's, allocated, whose header nobody
// else writes: its constant-time test needs no lock. The guard releases it
// through Free, with every check of a release.
void GiveBack(void *region, void *ptr, Outcome *out, guard::Call *call) {
  *out = {Refusal::kNone, 0};
  if (!ptr) return;
  MakeRoom(region, out, call);
  const uint32_t payload = LinkedOffset(region, ptr);
  if (!LooksAllocated(ViewOfRegion(region), payload, 0))
    return (void)(*out = {Refusal::kNotAllocated, payload});
  guard::NoteGiven(call, payload);
}

// A block that already has the size asked for stays.
void *ReallocNoted(void *region, void *ptr, size_t size, Outcome *out, guard::Call *call) {
  *out = {Refusal::kNone, 0};
  if (!ptr) return AllocNoted(region, size, out, call);
  if (size == 0) return GiveBack(region, ptr, out, call), nullptr;
  const RegionView v = ViewOfRegion(region);
  const uint32_t payload = LinkedOffset(region, ptr);
  if (!LooksAllocated(v, payload, 0)) return *out = {Refusal::kNotAllocated, payload}, nullptr;
  const uint32_t capacity = RoomAt(v, payload);
  if (capacity == size) return ptr;
  void *q = AllocNoted(region, size, out, call);
  if (!q) return nullptr;
  std::memcpy(q, ptr, capacity < size ? capacity : size);
  guard::NoteGiven(call, payload);
  return q;
}

bool Repair(void *region) {
  if (IsIndexed(region)) return IndexedRepair(region);
  Heap h;
  Outcome out;
  if (!Open(&h, region, &out)) return false;
  const State state = CheckRegion(region, h.size, nullptr, nullptr, nullptr);
  if (state == State::kSound || state == State::kUntidy) return true;
  if (!Tiles(h)) return false;
  Rebuild(h);
  CheckAfterCall(h);
  return true;
}

}  // namespace heap
}  // namespace coffer

using namespace coffer::heap;

extern "C" COFFER_API int32_t SH_Reset(void *region, size_t size) {
  if (size <= kMinRegion) return -1;
  ShRegionHeader *h = static_cast<ShRegionHeader *>(region);
  h->regionSize = size;
  h->freeHead = kFirstBlock;
  ShBlockHeader *b = reinterpret_cast<ShBlockHeader *>(static_cast<char *>(region) + kFirstBlock);
  b->blockSize = size - kFirstBlock;
  b->prevBlockSize = 0;
  b->nextFree = kNoBlock;
  b->prevFree = kNoBlock;
  return 0;
}

extern "C" COFFER_API int32_t SH_ResetIndexed(void *region, size_t size) {
  return IndexedReset(region, size);
}

extern "C" COFFER_API void *SH_Alloc(void *region, size_t size) {
  Outcome out;
  return Alloc(region, size, &out);
}

extern "C" COFFER_API void SH_Free(void *region, void *ptr) {
  Outcome out;
  Free(region, ptr, &out);
}

extern "C" COFFER_API void *SH_Realloc(void *region, void *ptr, size_t size) {
  Outcome out;
  return Realloc(region, ptr, size, &out);
}

extern "C" COFFER_API bool SH_Repair(void *region) { return Repair(region); }

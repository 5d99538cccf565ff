// SPDX-License-Identifier: MIT
// The indexed region heap: a two-level segregated fit over a tiling of
// blocks with boundary tags (the format is stated in mempool/region.h).
//
// As in the first-fit heap, other processes write the region too: a call
// reads and checks every header and index word it will act on or write
// before its first write, and refuses, writing nothing, when one fails. The
// checks are local (a block, its two neighbours, their list neighbours, the
// list heads and bitmap words it uses), so they cost a constant.
#include <cstring>

#include "mempool/guard.h"
#include "mempool/region_heap.h"

namespace coffer {
namespace heap {
namespace indexed {
namespace {

// One call's view of a region: the size read once, the layout it implies,
// and every offset read from the region measured against it before use.
// An allocation writes at most 14 words (CallView's journal holds 16).
struct Heap : CallView {
  Layout l;

  RegionHead *head() const { return reinterpret_cast<RegionHead *>(base); }
  Block *at(uint32_t off) const { return reinterpret_cast<Block *>(base + off); }
  uint32_t &Word(uint32_t off) const { return *reinterpret_cast<uint32_t *>(base + off); }
  uint32_t RowOff(uint32_t r) const { return offsetof(RegionHead, rowMap) + 4 * r; }
  uint32_t HeadOff(uint32_t c) const { return l.heads + 4 * c; }
  uint32_t &RowMap(uint32_t r) const { return Word(RowOff(r)); }
  uint32_t &ListHead(uint32_t c) const { return Word(HeadOff(c)); }

  // A block can start at off: on the grain, with room for a block before the end.
  bool CanStart(uint32_t off) const {
    return off - l.first <= l.end - l.first - kMinBlock && off % kGrain == 0;
  }
  // sizeUse is a valid header word for a block at off (which can start).
  bool SizeFits(uint32_t off, uint32_t sizeUse) const {
    uint32_t size = SizeOf(sizeUse);
    return size >= kMinBlock && size % kGrain == 0 && size <= l.end - off;
  }
  uint32_t SizeAt(uint32_t off) const { return SizeOf(at(off)->sizeUse); }
  bool IsFree(uint32_t off) const { return !(at(off)->sizeUse & kUsed); }
};

bool Open(Heap *h, void *region, Outcome *out) {
  *out = {Refusal::kNone, 0};
  const RegionHead *rh = static_cast<RegionHead *>(region);
  *h = {{static_cast<char *>(region), out, nullptr}, LayoutOf(rh->regionSize)};
  return (rh->tag == kIndexedTag && LayoutFits(h->l)) || h->Damaged(0);
}

// ---- checks: read only --------------------------------------------------------

// The list link at holder (a block, or a list head's word) names off, which
// must be a free block of class c whose prevFree is back. A link that names
// no block start, or an allocated block, is the holder's fault; the rest is
// the fault of the block it names.
bool Linked(const Heap &h, uint32_t holder, uint32_t off, uint32_t c, uint32_t back) {
  if (!h.CanStart(off) || !h.IsFree(off)) return h.Damaged(holder);
  const Block *b = h.at(off);
  return (h.SizeFits(off, b->sizeUse) && ClassOf(b->sizeUse) == c && b->prevFree == back) ||
         h.Damaged(off);
}

// The bitmap bits over class c agree with its list head and row.
bool MapsAgree(const Heap &h, uint32_t c) {
  uint32_t r = c / kSubs, s = c % kSubs, row = h.RowMap(r);
  if ((row >> s & 1) != (h.ListHead(c) != kNone) || row >> kSubs) return h.Damaged(h.RowOff(r));
  return (h.head()->classMap >> r & 1) == (row != 0) || h.Damaged(offsetof(RegionHead, classMap));
}

// The free block at off (whose size fits) can be unlinked: its list
// neighbours name it back, and its class's bitmaps agree.
bool Unlinkable(const Heap &h, uint32_t off) {
  const Block *b = h.at(off);
  uint32_t c = ClassOf(b->sizeUse), p = b->prevFree;
  if ((h.ListHead(c) == off) != (p == kNone) ||
      (p != kNone && (!h.CanStart(p) || !h.IsFree(p) || h.at(p)->nextFree != off ||
                      !h.SizeFits(p, h.at(p)->sizeUse) || ClassOf(h.at(p)->sizeUse) != c)))
    return h.Damaged(off);
  return (b->nextFree == kNone || Linked(h, off, b->nextFree, c, off)) && MapsAgree(h, c);
}

// A block can be pushed on the list of class c: its head is a free block of
// class c first on it. (When the head is a block the call unlinks first,
// the head it leaves is that block's next, which Unlinkable checked.)
bool Pushable(const Heap &h, uint32_t c) {
  uint32_t first = h.ListHead(c);
  return (first == kNone || Linked(h, h.HeadOff(c), first, c, kNone)) && MapsAgree(h, c);
}

// The first class whose every block holds need bytes; past the last class
// when none does.
uint32_t FitClass(uint32_t need) {
  if (need < kLinear) return ClassOf(need);
  uint32_t step = 1u << (31 - __builtin_clz(need) - kSubBits);
  uint64_t up = (uint64_t{need} + step - 1) & ~uint64_t{step - 1};
  return up > 0xFFFFFFF8u ? kMaxRows * kSubs : ClassOf(uint32_t(up));
}

// The first nonempty class from c on (kNone: none), by the bitmaps, which
// must agree with the words they lead to.
[[gnu::always_inline]] inline bool FindClass(const Heap &h, uint32_t c, uint32_t *found) {
  *found = kNone;
  uint32_t r = c / kSubs, classMap = h.head()->classMap;
  uint32_t row = r < h.l.rows ? h.RowMap(r) & (~0u << c % kSubs) : 0;
  if (!row) {
    uint32_t rows = r + 1 < 32 ? classMap & (~0u << (r + 1)) : 0;
    if (!rows) return true;
    r = __builtin_ctz(rows);
    if (r >= h.l.rows) return h.Damaged(offsetof(RegionHead, classMap));
    row = h.RowMap(r);
  }
  if (!(classMap >> r & 1)) return h.Damaged(offsetof(RegionHead, classMap));
  uint32_t s = row ? __builtin_ctz(row) : kSubs;
  if (s >= kSubs || h.ListHead(r * kSubs + s) == kNone) return h.Damaged(h.RowOff(r));
  *found = r * kSubs + s;
  return true;
}

// What giving back the block at off touches: its neighbours (`before` and
// `after`, kNone when there is none or it is allocated), the block after
// the merged one (`next`, kNone at the end) and the merged block's extent.
struct Release {
  uint32_t off, before, after, next;
  uint32_t start, size;
};

// Starts fetching the block at off (when it is one of the region's) for a
// write: in a large region each list neighbour is a cache miss, and a call
// that asks for all of them at once waits for them once.
void Fetch(const Heap &h, uint32_t off) {
  if (off - h.l.first < h.l.end - h.l.first) __builtin_prefetch(h.base + off, 1);
}

// ptr is the payload of a block marked allocated, which lies on the tiling
// as far as its neighbours tell: the block before has the size its
// prevSize names (or it is the first), and the block after names its size
// back (or it is the last). Neighbours that are free must be unlinkable.
bool CheckRelease(const Heap &h, void *ptr, Release *rel) {
  uint32_t payload =
      uint32_t(reinterpret_cast<uintptr_t>(ptr) - reinterpret_cast<uintptr_t>(h.base));
  uint32_t off = payload - kHeader;
  if (!h.CanStart(off) || h.IsFree(off)) return h.Refuse(Refusal::kNotAllocated, payload);
  const Block *b = h.at(off);
  if (!h.SizeFits(off, b->sizeUse)) return h.Damaged(off);
  uint32_t size = SizeOf(b->sizeUse), ps = b->prevSize;
  *rel = {off, kNone, kNone, off + size, off, size};
  if (ps == 0 ? off != h.l.first
              : ps % kGrain || ps < kMinBlock || ps > off - h.l.first || h.SizeAt(off - ps) != ps)
    return h.Damaged(off);
  if (ps && h.IsFree(off - ps)) rel->before = rel->start = off - ps, rel->size += ps;
  if (rel->next != h.l.end) {
    const Block *n = h.at(rel->next);
    if (n->prevSize != size || !h.SizeFits(rel->next, n->sizeUse)) return h.Damaged(rel->next);
    if (h.IsFree(rel->next)) {
      rel->after = rel->next, rel->size += SizeOf(n->sizeUse), rel->next += SizeOf(n->sizeUse);
      if (rel->next != h.l.end && h.at(rel->next)->prevSize != SizeOf(n->sizeUse))
        return h.Damaged(rel->next);
    }
  }
  uint32_t c = ClassOf(rel->size);
  Fetch(h, h.ListHead(c));
  if (rel->before != kNone)
    Fetch(h, h.at(rel->before)->prevFree), Fetch(h, h.at(rel->before)->nextFree);
  if (rel->after != kNone)
    Fetch(h, h.at(rel->after)->prevFree), Fetch(h, h.at(rel->after)->nextFree);
  return (rel->before == kNone || Unlinkable(h, rel->before)) &&
         (rel->after == kNone || Unlinkable(h, rel->after)) && Pushable(h, c);
}

// ---- writes: only after the checks above ----------------------------------------

void Unlink(const Heap &h, uint32_t off) {
  Block *b = h.at(off);
  uint32_t c = ClassOf(b->sizeUse), r = c / kSubs;
  if (b->prevFree == kNone)
    h.Put(h.ListHead(c), b->nextFree);
  else
    h.Put(h.at(b->prevFree)->nextFree, b->nextFree);
  if (b->nextFree != kNone) h.Put(h.at(b->nextFree)->prevFree, b->prevFree);
  if (h.ListHead(c) != kNone) return;
  h.Put(h.RowMap(r), h.RowMap(r) & ~(1u << c % kSubs));
  if (h.RowMap(r) == 0) h.Put(h.head()->classMap, h.head()->classMap & ~(1u << r));
}

// Puts the free block at off (on the tiling, size written) first on its list.
void Push(const Heap &h, uint32_t off) {
  Block *b = h.at(off);
  uint32_t c = ClassOf(b->sizeUse), r = c / kSubs, first = h.ListHead(c);
  h.Put(b->nextFree, first);
  h.Put(b->prevFree, kNone);
  if (first != kNone) h.Put(h.at(first)->prevFree, off);
  h.Put(h.ListHead(c), off);
  if (!(h.RowMap(r) >> c % kSubs & 1)) h.Put(h.RowMap(r), h.RowMap(r) | 1u << c % kSubs);
  if (!(h.head()->classMap >> r & 1)) h.Put(h.head()->classMap, h.head()->classMap | 1u << r);
}

// The block at next (kNone or the end: none) now follows a block of size bytes.
void Follows(const Heap &h, uint32_t next, uint32_t size) {
  if (next != h.l.end) h.Put(h.at(next)->prevSize, size);
}

// Cuts the block at off, of size bytes, to keep bytes with sizeUse flag
// `used`, the rest (at least kMinBlock, reaching to the block at next, and
// free) going on its list: the rest's header first, then the one store that
// puts it on the tiling, then the block after learns of it.
void Cut(const Heap &h, uint32_t off, uint32_t size, uint32_t keep, uint32_t used, uint32_t next) {
  uint32_t restOff = off + keep;
  Block *rest = h.at(restOff);
  h.Put(rest->prevSize, keep);
  h.Put(rest->sizeUse, size - keep);
  h.Put(h.at(off)->sizeUse, keep | used);
  Follows(h, next, size - keep);
  Push(h, restOff);
}

void ApplyRelease(const Heap &h, const Release &rel) {
  if (rel.after != kNone) Unlink(h, rel.after);
  if (rel.before != kNone) Unlink(h, rel.before);
  h.Put(h.at(rel.start)->sizeUse, rel.size);
  Follows(h, rel.next, rel.size);
  if (rel.before != kNone) h.Put(h.at(rel.off)->sizeUse, 0);
  if (rel.after != kNone) h.Put(h.at(rel.after)->sizeUse, 0);
  Push(h, rel.start);
}

// ---- the calls ---------------------------------------------------------------------

// The block size that holds size bytes of payload; 0 when none can.
uint32_t Need(const Heap &h, size_t size) {
  if (size > h.l.end - h.l.first - kHeader) return 0;
  uint32_t need = (uint32_t(size) + kHeader + kGrain - 1) & ~(kGrain - 1);
  return need < kMinBlock ? kMinBlock : need;
}

// The block is noted in call's journal as kNote says, after the checks and
// before the first write (see AllocNoted).
template <Note kNote = Note::kNone>
void *Alloc(const Heap &h, size_t size, guard::Call *call = nullptr) {
  uint32_t need = Need(h, size), c, off;
  if (!need || !FindClass(h, FitClass(need), &c)) return nullptr;
  if (c == kNone) {  // no list that surely fits: the head of the size's own class may
    c = ClassOf(need);
    if (c / kSubs >= h.l.rows || !(h.RowMap(c / kSubs) >> c % kSubs & 1)) return nullptr;
    if (!MapsAgree(h, c)) return nullptr;
  }
  off = h.ListHead(c);
  if (!Linked(h, h.HeadOff(c), off, c, kNone)) return nullptr;
  Block *b = h.at(off);
  uint32_t size0 = SizeOf(b->sizeUse), next = off + size0;
  if (size0 < need) return nullptr;
  // The block's successor and its list's next are written; a rest of the
  // block goes to its own list, whose head is written too.
  bool cut = size0 - need >= kMinBlock;
  Fetch(h, b->nextFree);
  if (cut) Fetch(h, h.ListHead(ClassOf(size0 - need)));
  if (next != h.l.end && h.at(next)->prevSize != size0) return h.Damaged(next), nullptr;
  if (b->nextFree != kNone && !Linked(h, off, b->nextFree, c, off)) return nullptr;
  if (!MapsAgree(h, c) || (cut && !Pushable(h, ClassOf(size0 - need)))) return nullptr;
  if (kNote == Note::kTaking) guard::NoteTaking(call, off + kHeader, need - kHeader);
  if (kNote == Note::kExtending) guard::NoteExtending(call, off + kHeader);
  Unlink(h, off);
  if (cut)
    Cut(h, off, size0, need, kUsed, next);
  else
    h.Put(b->sizeUse, size0 | kUsed);
  return h.base + off + kHeader;
}

// Resizes in place when the block, or it and a free block right after it,
// can hold need: true when done. false with no refusal: it must move.
bool Resize(const Heap &h, const Release &rel, uint32_t need) {
  uint32_t size = h.SizeAt(rel.off), room = size, next = rel.off + size;
  if (rel.after != kNone) room += h.SizeAt(rel.after), next = rel.next;
  if (need > room) return false;
  // A shrink with nothing to cut off keeps the block as it is.
  if (need <= size && (size - need < kMinBlock || rel.after == kNone)) {
    if (size - need < kMinBlock) return true;
    if (!Pushable(h, ClassOf(size - need))) return false;
    Cut(h, rel.off, size, need, kUsed, next);
    return true;
  }
  if (room - need >= kMinBlock && !Pushable(h, ClassOf(room - need))) return false;
  Unlink(h, rel.after);
  if (room - need >= kMinBlock) {
    Cut(h, rel.off, room, need, kUsed, next);
  } else {
    h.Put(h.at(rel.off)->sizeUse, room | kUsed);
    Follows(h, next, room);
  }
  h.Put(h.at(rel.after)->sizeUse, 0);  // inside the block or its cut-off rest now
  return true;
}

void *Realloc(const Heap &h, void *ptr, size_t size, bool *changed) {
  *changed = true;
  if (!ptr) {
    void *p = Alloc(h, size);
    *changed = p != nullptr;
    return p;
  }
  Release rel;
  if (!CheckRelease(h, ptr, &rel)) return *changed = false, nullptr;
  if (size == 0) return ApplyRelease(h, rel), nullptr;
  uint32_t need = Need(h, size), capacity = h.SizeAt(rel.off) - kHeader;
  if (need && Resize(h, rel, need)) return ptr;
  *changed = false;
  if (h.out->refusal != Refusal::kNone) return nullptr;
  Heap::Journal journal;
  journal.n = 0;
  Heap logged = h;
  logged.journal = &journal;
  void *q = Alloc(logged, size);
  if (!q) return nullptr;
  if (!CheckRelease(h, ptr, &rel)) return logged.Undo(), nullptr;
  std::memcpy(q, ptr, capacity < size ? capacity : size);
  ApplyRelease(h, rel);
  *changed = true;
  return q;
}

// A checking build checks the whole region after every call that changed it.
void CheckAfterCall([[maybe_unused]] const Heap &h) {
  CF_CHECK("region heap", CheckSound, h.base, h.head()->regionSize);
}

}  // namespace
}  // namespace indexed

using namespace indexed;

int32_t IndexedReset(void *region, size_t size) {
  Layout l = LayoutOf(uint32_t(size));
  if (reinterpret_cast<uintptr_t>(region) % kGrain || !LayoutFits(l)) return -1;
  uint32_t *word = static_cast<uint32_t *>(region), c = ClassOf(l.end - l.first);
  word[0] = uint32_t(size);
  word[1] = kIndexedTag;
  for (uint32_t r = 0; r < l.rows; ++r) word[offsetof(RegionHead, rowMap) / 4 + r] = 0;
  for (uint32_t k = 0; k < l.rows * kSubs; ++k) word[l.heads / 4 + k] = k == c ? l.first : kNone;
  word[offsetof(RegionHead, rowMap) / 4 + c / kSubs] = 1u << c % kSubs;
  word[offsetof(RegionHead, classMap) / 4] = 1u << c / kSubs;
  Block *b = reinterpret_cast<Block *>(static_cast<char *>(region) + l.first);
  *b = {l.end - l.first, 0, kNone, kNone};
  return 0;
}

void *IndexedAlloc(void *region, size_t size, Outcome *out) {
  Heap h;
  if (!Open(&h, region, out)) return nullptr;
  void *p = Alloc(h, size);
  if (p) CheckAfterCall(h);
  return p;
}

void *IndexedAllocNoted(void *region, size_t size, Outcome *out, guard::Call *call, Note note) {
  Heap h;
  if (!Open(&h, region, out)) return nullptr;
  void *p = note == Note::kTaking ? Alloc<Note::kTaking>(h, size, call)
                                  : Alloc<Note::kExtending>(h, size, call);
  if (p) CheckAfterCall(h);
  return p;
}

void IndexedFree(void *region, void *ptr, Outcome *out) {
  Heap h;
  Release rel;
  if (!Open(&h, region, out) || !ptr || !CheckRelease(h, ptr, &rel)) return;
  ApplyRelease(h, rel);
  CheckAfterCall(h);
}

void *IndexedRealloc(void *region, void *ptr, size_t size, Outcome *out) {
  Heap h;
  if (!Open(&h, region, out)) return nullptr;
  bool changed;
  void *p = Realloc(h, ptr, size, &changed);
  if (changed && out->refusal == Refusal::kNone) CheckAfterCall(h);
  return p;
}

// ---- repair -----------------------------------------------------------------------

namespace {

// Walks the tiling by sizes alone: true when it reaches the end exactly.
bool Tiles(const Heap &h) {
  for (uint32_t o = h.l.first; o != h.l.end; o += h.SizeAt(o))
    if (!h.SizeFits(o, h.at(o)->sizeUse)) return false;
  return true;
}

// Rewrites what the tiling implies: merged free neighbours, prevSize words,
// then every list and bitmap. Each size store moves from one tiling to
// another, so a repair cut short can be run again.
void Rebuild(const Heap &h) {
  for (uint32_t o = h.l.first, prev = 0; o != h.l.end; prev = h.SizeAt(o), o += prev) {
    if (h.at(o)->prevSize != prev) h.Put(h.at(o)->prevSize, prev);
    for (uint32_t n; h.IsFree(o) && (n = o + h.SizeAt(o)) != h.l.end && h.IsFree(n);) {
      h.Put(h.at(o)->sizeUse, h.SizeAt(o) + h.SizeAt(n));
      h.Put(h.at(n)->sizeUse, 0);
    }
  }
  h.Put(h.head()->classMap, 0);
  for (uint32_t r = 0; r < h.l.rows; ++r) h.Put(h.RowMap(r), 0);
  for (uint32_t c = 0; c < h.l.rows * kSubs; ++c) h.Put(h.ListHead(c), kNone);
  for (uint32_t o = h.l.first; o != h.l.end; o += h.SizeAt(o))
    if (h.IsFree(o)) Push(h, o);
}

}  // namespace

bool IndexedRepair(void *region) {
  Heap h;
  Outcome out;
  if (!Open(&h, region, &out) || !Tiles(h)) return false;
  const State state = CheckIndexed(region, h.head()->regionSize, nullptr, nullptr, nullptr);
  if (state == State::kSound || state == State::kUntidy) return true;
  Rebuild(h);
  CheckAfterCall(h);
  return true;
}

}  // namespace heap
}  // namespace coffer

// SPDX-License-Identifier: MIT
// The region heap against a model: operations decoded from a byte string run
// through the checked heap calls and both pools, and after each the whole
// observable state must match the model: the offset returned, the refusal,
// every header word, the checker's verdict and counts, and every other byte.
// An address that is no live payload (one released before, say) is refused.
#ifndef CF_TESTS_SUPPORT_HEAP_DRIVER_H
#define CF_TESTS_SUPPORT_HEAP_DRIVER_H

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mempool/region_heap.h"

namespace coffer_test {

// A 4-byte aligned region filled with a marker byte, so that stale bytes show.
struct Region {
  explicit Region(uint32_t size, uint8_t fill = 0xA5) : words(size / 4 + 1, fill * 0x01010101u) {}
  char *base() { return reinterpret_cast<char *>(words.data()); }
  uint32_t off(const void *p) { return p ? uint32_t(static_cast<const char *>(p) - base()) : 0; }
  std::vector<uint32_t> words;
};

// The offsets of the words that differ between two images.
inline std::vector<uint32_t> Changed(const std::vector<uint32_t> &a,
                                     const std::vector<uint32_t> &b) {
  std::vector<uint32_t> offs;
  for (uint32_t w = 0, n = uint32_t(a.size()); w < n; w += 256)
    if (std::memcmp(&a[w], &b[w], 4 * std::min(256u, n - w)))
      for (uint32_t k = w; k < std::min(w + 256, n); ++k)
        if (a[k] != b[k]) offs.push_back(4 * k);
  return offs;
}

// Called by the lock calls of a program that interposes its own (a fuzz
// target cannot), so that the model sees the shared pool lock its heap call.
inline std::function<void()> g_onAcquire, g_onRelease;

// The allocator restated over a block map (offset -> size, free) and a free
// list in list order. Calls take and give payload offsets, 0 for none.
class HeapModel {
 public:
  explicit HeapModel(uint32_t size) : size_(size), list_{16} { blocks_[16] = {size - 16, true}; }
  uint32_t Alloc(uint64_t size) {  // takes the lower of the first two free blocks that fit
    uint32_t off = 0, fits = 0, need = uint32_t((size + 3) / 4 * 4 + 16);
    for (auto o = list_.begin(); o != list_.end() && fits < 2; ++o)
      if ((size + 3) / 4 * 4 + 16 <= blocks_.at(*o).first) off = fits++ ? std::min(off, *o) : *o;
    if (!off) return 0;
    auto at = std::find(list_.begin(), list_.end(), off);
    auto &b = blocks_[off];
    if (b.first - need > 16)  // the rest takes the block's place on the list
      blocks_[ *at = off + need] = {b.first - need, true}, b.first = need;
    else
      list_.erase(at);
    b.second = false;
    return off + 16;
  }
  uint32_t Free(uint32_t payload) {  // 0, as a release returns
    if (!payload) return 0;
    auto it = blocks_.find(payload - 16), next = std::next(it);
    it->second.second = true;
    list_.insert(list_.begin(), it->first);
    if (next != blocks_.end() && next->second.second) Absorb(it, next);
    if (it != blocks_.begin() && std::prev(it)->second.second) Absorb(std::prev(it), it);
    return 0;
  }
  uint32_t Realloc(uint32_t payload, uint32_t size) {
    if (!payload || !size) return payload ? Free(payload) : Alloc(size);
    if (Capacity(payload) == size) return payload;
    uint32_t moved = Alloc(size), need = (size + 3) / 4 * 4 + 16, &bs = blocks_[payload - 16].first;
    if (moved || size > Capacity(payload)) return moved ? Free(payload), moved : 0;
    // With no room to move, a shrink releases the block's tail. The last block
    // of a region whose size is no multiple of 4 may hold less than need.
    if (bs > need + 16)
      blocks_[payload - 16 + need] = {bs - need, false}, bs = need, Free(payload + need);
    return payload;
  }
  uint32_t Capacity(uint32_t payload) const { return blocks_.at(payload - 16).first - 16; }
  bool InHeader(uint32_t off) const {  // the region's size and freeHead, or a block header
    auto next = blocks_.upper_bound(off);
    return off < 8 || (next != blocks_.begin() && off - std::prev(next)->first < 16);
  }
  // "" when every header word and the checker's counts agree with the model.
  std::string Differs(char *region) const {
    const uint32_t head[2] = {size_, list_.empty() ? SH_NO_BLOCK : list_[0]};
    if (std::memcmp(region, head, sizeof head)) return "the region header";
    std::map<uint32_t, size_t> place;  // on the free list
    for (size_t i = 0; i < list_.size(); ++i) place[list_[i]] = i;
    coffer::heap::Counts c, m{};
    m.freeListLength = uint32_t(list_.size());
    uint32_t prevSize = 0;
    for (const auto &[off, b] : blocks_) {
      size_t i = b.second ? place.at(off) : 0;
      uint32_t next = i + 1 < list_.size() ? list_[i + 1] : SH_NO_BLOCK,
               prev = i ? list_[i - 1] : SH_NO_BLOCK;
      const uint32_t want[4] = {b.first, prevSize, b.second ? next : 0, b.second ? prev : 0};
      if (std::memcmp(region + off, want, sizeof want)) return "block " + std::to_string(off);
      prevSize = b.first;
      (b.second ? m.freeBlocks : m.allocatedBlocks)++;
      (b.second ? m.freeBytes : m.allocatedBytes) += b.first;
      m.largestFree = std::max(m.largestFree, b.second ? b.first : 0);
      m.sizeLog2[31 - __builtin_clz(b.first)]++;
    }
    if (coffer::heap::CheckRegion(region, size_, &c, nullptr, nullptr) !=
        coffer::heap::State::kSound)
      return "the checker finds a fault";
    return std::memcmp(&c, &m, sizeof c) ? "the checker's counts" : "";
  }

 private:
  using It = std::map<uint32_t, std::pair<uint32_t, bool>>::iterator;
  void Absorb(It keeper, It absorbed) {
    list_.erase(std::find(list_.begin(), list_.end(), absorbed->first));
    keeper->second.first += absorbed->second.first;
    blocks_.erase(absorbed);
  }
  uint32_t size_;
  std::vector<uint32_t> list_;
  std::map<uint32_t, std::pair<uint32_t, bool>> blocks_;  // block -> (size, free)
};

// The indexed format has no model of its placement; its reference is the
// set of live ranges (payload -> size, each filled with its own byte). A
// step keeps them disjoint, inside the tiling and 8-aligned, in blocks with
// less than 16 bytes to spare; writes into none but the one it works on; and
// keeps a moved one's contents. A refused call writes nothing and a live
// block is never refused; a shrink stays in place, and so does a growth that
// the free block right after can hold; an allocation finds room whenever a
// free block holds its size rounded up to its class. After each step the
// checker finds the region sound, with counts that match the live set.
// Operations are decoded as DriveHeap's.
inline std::string DriveIndexedHeap(const uint8_t *data, size_t n) {
  static const uint32_t kSizes[] = {256, 1000, 4099, 16384, 65536};
  static const uint32_t kEdges[] = {0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000000u, 0, 8, 9, 120};
  const uint32_t regionSize = kSizes[data[0] % 5];
  Region region(regionSize, data[1]);
  char *base = region.base();
  const std::vector<uint32_t> blank = region.words;
  if (coffer::heap::IndexedReset(base, 24) != -1 ||
      coffer::heap::IndexedReset(base + 4, regionSize) != -1 || region.words != blank ||
      coffer::heap::IndexedReset(base, regionSize) != 0)
    return "formats a region it cannot hold, or misaligned";
  const coffer::heap::RegionView view = {base, regionSize};
  const uint32_t first = coffer::heap::FirstBlockOf(view), end = regionSize & ~7u;
  std::map<uint32_t, std::pair<uint32_t, uint8_t>> live;  // payload -> size, fill
  std::vector<uint32_t> gone, before;
  coffer::heap::Counts c{};
  coffer::heap::CheckRegion(base, regionSize, &c, nullptr, nullptr);
  auto block = [&](uint32_t at, coffer::heap::BlockAt b = {0, false}) {  // size 0: none there
    return coffer::heap::StepAt(view, at, &b), b;
  };
  std::string fault;
  for (size_t i = 2; i + 4 <= n && fault.empty(); i += 4) {
    const uint8_t *op = data + i;
    const uint32_t step = uint32_t(i / 4), what = op[0] % 8, v = (op[1] & 63u) << 8 | op[2];
    const bool handsBack = what >= 3 && what < 7, foreign = handsBack && op[3] % 8 == 1;
    uint32_t off = 0;
    if (foreign)
      off = !gone.empty() && op[2] % 2 ? gone[v % gone.size()] : 1 + v % (regionSize + 64);
    else if (handsBack && !live.empty() && op[3] % 8 > 1)
      off = std::next(live.begin(), op[3] % live.size())->first;
    if (foreign && live.count(off)) continue;
    const uint32_t capacity = off && !foreign ? block(off - 8).size - 8 : 0;
    const uint32_t size = what == 3 || what == 4 ? 0
                          : op[1] < 64           ? v % 48
                          : op[1] < 128          ? v % 600
                          : op[1] < 192          ? v % regionSize
                          : op[2] % 8 < 7        ? kEdges[op[2] % 8]
                                                 : capacity + 8 * (op[3] % 3);
    // The block that holds size, and the least free block sure to be found for it.
    const uint32_t need = size > 1u << 31 ? ~0u : std::max(16u, (size + 15) & ~7u),
                   grain = need < 128 ? 8 : 1u << (27 - __builtin_clz(need)),
                   top = need > ~0u - grain ? ~0u : (need + grain - 1) & ~(grain - 1);
    const coffer::heap::BlockAt next = block(off + capacity);  // the block after it
    coffer::heap::Outcome out = {coffer::heap::Refusal::kNone, 0};
    void *ptr = off ? base + off : nullptr, *got = nullptr;
    before = region.words;
    if (!handsBack)
      got = coffer::heap::Alloc(base, size, &out);
    else if (what < 5)
      coffer::heap::Free(base, ptr, &out);
    else
      got = coffer::heap::Realloc(base, ptr, size, &out);
    const uint32_t at = region.off(got);
    const bool refused = out.refusal != coffer::heap::Refusal::kNone;
    const bool resized = handsBack && what >= 5 && off && size && !foreign;
    if (foreign ? !refused || (out.refusal == coffer::heap::Refusal::kNotAllocated
                                   ? out.at != off
                                   : off % 8 || out.at != off - 8)
                : refused || out.at)
      fault = "refusal " + std::to_string(int(out.refusal)) + " at " + std::to_string(out.at);
    else if (refused && region.words != before)
      fault = "a refused call wrote";
    else if (got && (at % 8 || at < first + 8 || size > end - at))
      fault = "payload " + std::to_string(at) + " misplaced";
    else if (got && block(at - 8).size >= need + 16)
      fault = "a block handed out keeps a rest that could be free";
    else if (resized &&
             (size <= capacity || (!next.allocated && need - 8 <= capacity + next.size)) &&
             at != off)
      fault = "a resize the block or the free one after it holds moved or failed";
    else if (!got && (!handsBack || resized) && c.largestFree >= top)
      fault = "no room found for " + std::to_string(size);
    const auto was = resized ? live.at(off) : std::pair<uint32_t, uint8_t>{0, 0};
    const uint32_t kept = std::min(size, was.first);
    if (got && std::count(base + at, base + at + kept, char(was.second)) != long(kept))
      fault = "contents lost";
    for (uint32_t o : Changed(before, region.words)) {  // no other live payload changes
      auto in = live.upper_bound(o);
      if (in != live.begin() && (--in)->first != off && o - in->first < in->second.first)
        fault = "wrote the word at " + std::to_string(o) + " of a live payload";
    }
    if (off && !foreign && (got || !resized)) live.erase(off);
    if (off && !foreign && got != ptr && (got || !resized)) gone.push_back(off);
    if (got) {
      auto above = live.lower_bound(at);
      if ((above != live.end() && at + size > above->first) ||
          (above != live.begin() && std::prev(above)->first + std::prev(above)->second.first > at))
        fault = "payload " + std::to_string(at) + " overlaps a live one";
      std::memset(got, int(step), size), live[at] = {size, uint8_t(step)};
    }
    if (fault.empty() && coffer::heap::CheckRegion(base, regionSize, &c, nullptr, nullptr) !=
                             coffer::heap::State::kSound)
      fault = "the checker finds a fault";
    else if (fault.empty() &&
             (c.allocatedBlocks != live.size() || c.freeListLength != c.freeBlocks ||
              uint64_t{c.largestFree} * c.freeBlocks < c.freeBytes ||
              c.allocatedBytes + c.freeBytes != end - first))
      fault = "the checker's counts";
    // Now and then: a repair writes nothing, and the first-fit checker (a
    // coffer that knows no other format) finds the header unsound.
    before = region.words;
    if (fault.empty() && op[3] % 16 == 0 && (!coffer::heap::Repair(base) || region.words != before))
      fault = "a repair of a sound region wrote";
    else if (fault.empty() && op[3] % 16 == 0 &&
             coffer::heap::CheckFirstFit(base, regionSize, nullptr, nullptr, nullptr) !=
                 coffer::heap::State::kDamaged)
      fault = "the first-fit checker takes the format for its own";
    if (!fault.empty()) fault = "step " + std::to_string(step) + ": " + fault;
  }
  return fault;
}

// Four bytes an operation: what (alloc, free, realloc, calloc) through what
// (the checked heap calls, simple pool, shared pool), a size, and a live
// block, null or an address that is none. The shared pool panics where the
// heap fails, so such calls go through the simple pool; while it holds its
// lock its record is scribbled over, for a container's handle is released
// through itself. Returns "" or the first step that differed. A first byte
// of 128 or more drives the indexed format instead.
inline std::string DriveHeap(const uint8_t *data, size_t n) {
  static const uint32_t kSizes[] = {33, 64, 100, 257, 1024, 4099, 65536};
  static const uint32_t kEdges[] = {0xFFFFFFFFu, 0xFFFFFFFDu, 0xFFFFFFFCu, 0x80000000u, 0, 16};
  if (n < 2) return "";
  if (data[0] >= 128) return DriveIndexedHeap(data, n);
  const uint32_t regionSize = kSizes[data[0] % 7];
  Region region(regionSize, data[1]);
  char *base = region.base();
  TandelExclLock lock;
  MemPool pools[3], held;  // pools[0] stands for the checked heap calls
  Tandel_InitExclLock(&lock);
  if (MemPool_InitOnSimpleHeap(&held, base, 32)) return "a region of 32 bytes formatted";
  MemPool_InitOnSimpleHeap(&pools[0], base, regionSize);
  MemPool_InitOnSimpleHeap(&pools[1], base, 0);
  MemPool_InitOnSharedHeap(&pools[2], base, 0, &lock);
  if (pools[1].calloc(&pools[1], 0x40000001u, 4)) return "a calloc of 2^32 + 4 bytes served";
  HeapModel model(regionSize);
  std::map<uint32_t, uint32_t> live;   // payload -> size
  std::vector<uint32_t> gone, before;  // payloads handed back; an image of the region
  std::string fault, locks;            // + taken, - released
  g_onAcquire = [&] {
    locks += region.words == before ? "+" : "+ after a write";
    held = pools[2], std::memset(&pools[2], 0xEE, sizeof held);
  };
  g_onRelease = [&] { locks += "-", pools[2] = held; };
  for (size_t i = 2; i + 4 <= n && fault.empty(); i += 4) {
    const uint8_t *op = data + i;
    const uint32_t step = uint32_t(i / 4), what = op[0] % 8, via = op[0] / 8 % 3;
    const uint32_t v = (op[1] & 63u) << 8 | op[2], count = 1 + op[3] % 4;
    const bool handsBack = what >= 3 && what < 7, foreign = handsBack && op[3] % 8 == 1;
    uint32_t off = 0, want = 0;
    if (foreign)
      off = !gone.empty() && op[2] % 2 ? gone[v % gone.size()] : 1 + v % (regionSize + 64);
    else if (handsBack && !live.empty() && op[3] % 8 > 1)
      off = std::next(live.begin(), op[3] % live.size())->first;
    if (foreign && live.count(off)) continue;
    uint32_t size = op[1] < 64        ? v % 48
                    : op[1] < 128     ? v % 600
                    : op[1] < 192     ? v % regionSize
                    : op[2] % 7 < 6   ? kEdges[op[2] % 7]
                    : off && !foreign ? model.Capacity(off)
                                      : 0;
    size = what == 3 || what == 4 ? 0 : what == 7 ? size / count * count : size;
    const uint32_t after = off && !foreign ? off + model.Capacity(off) : 0;  // the next block
    if (!foreign)
      want = !handsBack ? model.Alloc(size) : what < 5 ? model.Free(off) : model.Realloc(off, size);
    const bool releases = handsBack && (what < 5 || (off && !size));
    MemPool *mp = &pools[via == 2 && (foreign || (!want && !releases)) ? 1 : via];
    void *got = nullptr, *ptr = off ? base + off : nullptr;
    coffer::heap::Outcome out = {coffer::heap::Refusal::kNone, 0};
    before = region.words;
    locks.clear();
    if (what == 7) {
      got = mp->calloc(mp, count, size / count);
      if (got && std::count(base + want, base + want + size, 0) != long(size))
        fault = "calloc left bytes unzeroed";
    } else if (what < 3) {
      got = via ? mp->alloc(mp, size) : coffer::heap::Alloc(base, size, &out);
    } else if (what < 5) {
      via ? mp->free(mp, ptr) : coffer::heap::Free(base, ptr, &out);
    } else {
      got = via ? mp->realloc(mp, ptr, size) : coffer::heap::Realloc(base, ptr, size, &out);
      const char *was = reinterpret_cast<char *>(before.data()) + off;  // a release keeps it
      if (got && live.count(off) && std::memcmp(got, was, std::min(live[off], size)))
        fault = "contents lost";
    }
    if (region.off(got) != want)
      fault = "returned " + std::to_string(region.off(got)) + " not " + std::to_string(want);
    const bool refused = out.refusal != coffer::heap::Refusal::kNone;
    const bool outside = off % 4 || off < 32 || off > regionSize;  // where no header could be
    if (via == 0 && what != 7 &&
        (foreign ? !refused || (out.refusal == coffer::heap::Refusal::kNotAllocated ? out.at != off
                                                                                    : outside)
                 : refused || out.at))
      fault = "refusal " + std::to_string(int(out.refusal)) + " at " + std::to_string(out.at);
    if (!locks.empty() && locks != "+-") fault = "lock calls " + locks;
    // Only the region's size and freeHead, the headers of blocks left, of the
    // block handed back and of the one after it (which a release may absorb),
    // and the payload handed out change.
    for (uint32_t o : Changed(before, region.words))
      if (foreign || !(model.InHeader(o) || (off && (o - off + 16 < 16 || o - after < 16)) ||
                       (want && o - want < size)))
        fault = "wrote the word at " + std::to_string(o);
    if (off && !foreign && (got || releases)) live.erase(off), gone.push_back(off);
    if (got) std::memset(got, int(step), size), live[want] = size;  // as a caller would
    if (fault.empty()) fault = model.Differs(base);
    if (!fault.empty()) fault = "step " + std::to_string(step) + ": " + fault;
  }
  g_onAcquire = g_onRelease = nullptr;
  Tandel_DestroyExclLock(&lock);
  return fault;
}

}  // namespace coffer_test

#endif

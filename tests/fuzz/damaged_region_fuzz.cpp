// SPDX-License-Identifier: MIT
// Regions of any content, attached as they are: heap calls and checker must
// not crash, loop or touch a byte outside the region (a heap block of just
// its size, for the sanitizer; the checker also gets a shorter mapping), and
// a refused call writes nothing. The sized attach, told a mapping of any
// size (the block is that large), reads nothing past it and takes only a
// region that fits it. While calls keep the heap's contract (blocks
// handed back are live) on an undamaged region, no call refuses and it stays
// undamaged; an allocation refuses only a damaged region. Input: a count n
// (and the mapping), n operations of 4 bytes, then the region, regionSize (up
// to 64 KiB) long. A regionSize with its top bit set picks the indexed
// format: the region is formatted so, the operations run on it, its bytes
// are then xor-ed with the input's (regionSize aside, which the calls trust),
// and all goes on as for a region given whole.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mempool/region_heap.h"

using namespace coffer::heap;

static bool Damaged(const char *region, uint32_t mapped) {
  return CheckRegion(region, mapped, nullptr, nullptr, nullptr) == State::kDamaged;
}

static void Check(bool ok, const char *what) {
  if (!ok) std::fprintf(stderr, "%s\n", what), std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t start = 1 + 4 * (size ? data[0] % 9 : 0);
  uint32_t regionSize;
  if (size < start + 4) return 0;
  std::memcpy(&regionSize, data + start, 4);
  const bool indexed = regionSize >> 31;
  if ((regionSize &= ~(1u << 31)) > (1u << 16)) return 0;
  const uint32_t mapped = std::max(regionSize, 16u), part = std::max(mapped / 2, 16u);
  // The mapping claimed: the region's size most often, else 0 to 1.3 times it.
  const uint32_t pick = data[0] / 9, claimed = pick < 15 ? mapped : mapped / 10 * (pick - 15);
  char *region = static_cast<char *>(std::calloc(std::max(claimed, 1u), 1));
  const size_t given = std::min<size_t>(size - start, claimed);
  MemPool mp, untouched;
  std::vector<void *> live, stale;  // blocks the heap gave out: held, handed back
  bool contract = true;             // every call so far kept it, on an undamaged region
  auto run = [&] {
    for (const uint8_t *op = data + 1; op < data + start; op += 4) {
      const uint32_t arg = op[1] | op[2] << 8, what = op[0] % 4, count = 1 + op[3] % 4;
      std::vector<void *> &from = op[3] % 3 == 1 ? live : stale;
      const size_t pick = op[3] / 3 % (from.size() + 1);
      const bool isLive = &from == &live && pick < live.size(), alloc = what % 3 == 0;
      void *ptr = op[3] % 3 && pick < from.size()
                      ? from[pick]
                      : reinterpret_cast<void *>(uintptr_t(region) + arg);
      const uint32_t n = what == 0 ? arg : what == 3 ? count * (arg % 512 / 4) : arg % 512;
      const bool wasDamaged = Damaged(region, mapped);
      const std::vector<char> before(region, region + mapped);
      Outcome out = {Refusal::kNone, 0};
      void *p = what == 0   ? Alloc(region, n, &out)
                : what == 1 ? (Free(region, ptr, &out), nullptr)
                : what == 2 ? Realloc(region, ptr, n, &out)
                            : mp.calloc(&mp, count, n / count);
      const bool refused = out.refusal != Refusal::kNone;
      Check(!refused || !std::memcmp(before.data(), region, mapped), "a refused call wrote");
      Check(out.refusal != Refusal::kDamaged || out.at < mapped, "damage outside the region");
      Check(!alloc || out.refusal != Refusal::kDamaged || wasDamaged, "an allocation refused");
      if (contract && !wasDamaged && (alloc || isLive))
        Check(!refused && !Damaged(region, mapped), "a call refused or damaged a sound region");
      contract = contract && !wasDamaged && (alloc || isLive || refused);
      if (isLive && !refused && p != ptr && (p || what == 1 || n == 0))
        stale.push_back(ptr), live.erase(live.begin() + pick);
      if (p) std::memset(p, 0xEE, n);  // as a caller would
      if (p && p != ptr) live.push_back(p);
    }
  };
  if (indexed && claimed >= mapped && SH_ResetIndexed(region, regionSize) == 0) {
    MemPool_InitOnSimpleHeap(&mp, region, 0);
    run();
    for (size_t i = 4; i < given; ++i) region[i] ^= data[start + i];
  } else {
    std::memcpy(region, data + start, given);
    if (given >= 4) std::memcpy(region, &regionSize, 4);  // the format's bit cleared
  }
  std::memset(&mp, 0x5A, sizeof mp), untouched = mp;
  const bool attached = MemPool_AttachSimpleHeap(&mp, region, claimed);
  Check(attached ? regionSize <= claimed : !std::memcmp(&mp, &untouched, sizeof mp),
        "an attach took a region past the mapping, or wrote the record");
  if (claimed < mapped) return std::free(region), 0;  // the heap calls trust regionSize
  if (!attached) MemPool_InitOnSimpleHeap(&mp, region, 0);
  std::vector<char> cut(region, region + part);  // a mapping shorter than the region
  Check(part == mapped || Damaged(cut.data(), part), "a cut mapping checks clean");
  run();
  std::free(region);
  return 0;
}

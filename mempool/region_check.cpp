// SPDX-License-Identifier: MIT
// Reading a region whose bytes may be stale, damaged or hostile: views and
// the tests of a block that a record claims to live in.
#include <cstddef>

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

// Whether a block starts at off (below limit, which is at least kMinRegion),
// found by walking the tiling from the first block. Each step moves at least
// a header forward, so the walk ends.
bool Reaches(RegionView v, uint32_t off) {
  uint32_t o = kFirstBlock;
  while (o < off) {
    if (!HeaderFits(v.limit, o)) return false;
    const uint32_t size = v.At<ShBlockHeader>(o)->blockSize;
    if (!SizeFits(v.limit - o, size)) return false;
    o += size;
  }
  return o == off;
}

}  // namespace

bool Attachable(const void *region, size_t mapped) {
  if (mapped <= kMinRegion) return false;
  const uint32_t size = static_cast<const ShRegionHeader *>(region)->regionSize;
  const auto *first =
      reinterpret_cast<const ShBlockHeader *>(static_cast<const char *>(region) + kFirstBlock);
  return size > kMinRegion && size <= mapped && first->prevBlockSize == 0 &&
         SizeFits(size - kFirstBlock, first->blockSize) && UseOf(first) != BlockUse::kTorn;
}

RegionView ViewOfPool(const MemPool *pool) {
  const auto *h = static_cast<const ShRegionHeader *>(pool->base);
  return RegionView{static_cast<const char *>(pool->base), h ? h->regionSize : 0};
}

RegionView ViewOfImage(const void *image, size_t mapped) {
  const auto *h = static_cast<const ShRegionHeader *>(image);
  uint32_t limit = mapped < sizeof *h ? 0 : h->regionSize;
  if (limit > mapped) limit = static_cast<uint32_t>(mapped);
  return RegionView{static_cast<const char *>(image), limit};
}

bool LooksAllocated(RegionView v, uint32_t payload, uint32_t bytes) {
  if (payload < kFirstBlock + kHead || !v.Holds(payload - kHead, kHead + uint64_t{bytes}))
    return false;
  const ShBlockHeader *b = v.At<ShBlockHeader>(payload - kHead);
  return UseOf(b) == BlockUse::kAllocated && b->blockSize >= kHead + bytes &&
         b->blockSize <= v.limit - (payload - kHead);
}

bool IsAllocated(RegionView v, uint32_t payload, uint32_t bytes) {
  return LooksAllocated(v, payload, bytes) && Reaches(v, payload - kHead);
}

bool CheckRecordIn(RegionView v, PoolOffset off, uint32_t bytes, RecordCheck check,
                   CheckFault *fault) {
  if (!LooksAllocated(v, off, bytes))
    return Fault(fault, "not the payload of an allocated block", off);
  const CollectionHeader h = HandleAt(v, off);
  const CheckSpan span = v.Span();
  return check(&h, fault, &span);
}

bool OpenRecord(CollectionHeader *h, MemPool *pool, PoolOffset off, uint32_t bytes,
                RecordCheck check) {
  if (!pool->base || !CheckRecordIn(ViewOfPool(pool), off, bytes, check, nullptr)) return false;
  *h = HandleOn(*pool, OffsetToAddr(pool, off));
  return true;
}

}  // namespace heap
}  // namespace coffer

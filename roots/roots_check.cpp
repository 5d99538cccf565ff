// SPDX-License-Identifier: MIT
// Reading a directory of named roots, and judging the records it names, in
// a region whose bytes may be stale, damaged or hostile: every offset is
// checked against the region before it is followed, and every walk is
// bounded by the region's size.
#include <cstddef>
#include <cstring>

#include "roots/roots_internal.h"

static_assert(sizeof(RootsDirectory) == 20, "RootsDirectory is 20 bytes");
static_assert(offsetof(RootsDirectory, magic) == 0 && offsetof(RootsDirectory, self) == 4 &&
                  offsetof(RootsDirectory, entries) == 8 && offsetof(RootsDirectory, count) == 12 &&
                  offsetof(RootsDirectory, capacity) == 16,
              "RootsDirectory layout");
static_assert(sizeof(RootsEntry) == 48, "RootsEntry is 48 bytes");
static_assert(offsetof(RootsEntry, name) == 0 && offsetof(RootsEntry, kind) == 40 &&
                  offsetof(RootsEntry, record) == 44,
              "RootsEntry layout");

namespace coffer {
namespace roots {
namespace {

using heap::RegionView;

bool EntryNameSound(const RootsEntry &e) {
  return e.name[0] != '\0' && std::memchr(e.name, 0, sizeof e.name) != nullptr;
}

const char *EntriesFault(RegionView v, const RootsDirectory *dir) {
  const RootsEntry *e = Entries(v, dir);
  for (int32_t i = 0; i < dir->count; i++) {
    if (!EntryNameSound(e[i])) return "a root's name is empty or unterminated";
    if (i > 0 && std::strcmp(e[i - 1].name, e[i].name) >= 0) return "roots out of name order";
    if (!KindOf(e[i].kind)) return "a root of no known kind";
    if (!v.Holds(e[i].record, 4)) return "a root's record lies outside the region";
  }
  return nullptr;
}

// The record at off is one of the two of an allocated directory block.
bool InDirectoryBlock(RegionView v, PoolOffset off) {
  return heap::IsAllocated(v, off, kDirectoryBlock) ||
         (off >= sizeof(RootsDirectory) &&
          heap::IsAllocated(v, off - sizeof(RootsDirectory), kDirectoryBlock));
}

// The checks run in two groups. Until the record is known to be an allocated
// block with the directory's magic and its own offset, failing words are
// taken for words left from before a format (stale); past that, for damage.
const char *DirectoryFault(RegionView v, const RootsDirectory **out, bool *stale) {
  *stale = true;
  if (v.limit < sizeof(ShRegionHeader) || v.Header()->reserved[0] != ROOTS_REGION_MAGIC)
    return "no directory";
  const PoolOffset off = v.Header()->reserved[1];
  const RootsDirectory *dir = v.At<RootsDirectory>(off);
  if (!v.Holds(off, sizeof *dir)) return "directory outside the region";
  if (!InDirectoryBlock(v, off))
    return "directory not in an allocated block (left from before a format?)";
  if (dir->magic != ROOTS_DIRECTORY_MAGIC || dir->self != off) return "no directory record there";
  *stale = false;
  const uint64_t bytes = uint64_t{sizeof(RootsEntry)} * static_cast<uint32_t>(dir->capacity);
  if (dir->count < 0 || dir->count > dir->capacity ||
      (dir->capacity > 0 && !v.Holds(dir->entries, bytes)))
    return "directory sizes damaged";
  if (dir->capacity > 0 && !heap::IsAllocated(v, dir->entries, static_cast<uint32_t>(bytes)))
    return "directory entries not in an allocated block";
  *out = dir;
  return EntriesFault(v, dir);
}

}  // namespace

const RootsDirectory *FindDirectory(RegionView v, const char **why, bool *stale) {
  const RootsDirectory *dir = nullptr;
  bool isStale;
  const char *fault = DirectoryFault(v, &dir, &isStale);
  if (why) *why = fault;
  if (stale) *stale = fault && isStale;
  return fault ? nullptr : dir;
}

const RootsDirectory *SpareOf(RegionView v, const RootsDirectory *dir, bool *ownsBlock) {
  const bool first = heap::IsAllocated(v, dir->self, kDirectoryBlock);
  const RootsDirectory *spare = first ? dir + 1 : dir - 1;
  const uint64_t bytes = uint64_t{sizeof(RootsEntry)} * static_cast<uint32_t>(spare->capacity);
  *ownsBlock = spare->capacity > 0 && spare->entries != dir->entries &&
               v.Holds(spare->entries, bytes) &&
               heap::IsAllocated(v, spare->entries, static_cast<uint32_t>(bytes));
  return spare;
}

bool Search(RegionView v, const RootsDirectory *dir, const char *name, int32_t *at) {
  const RootsEntry *e = Entries(v, dir);
  int32_t lo = 0, hi = dir->count;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (std::strcmp(e[mid].name, name) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *at = lo;
  return lo < dir->count && std::strcmp(e[lo].name, name) == 0;
}

}  // namespace roots

// The directory's block (whichever of its two records the header names) and
// the entry blocks of both records.
int heap::ReservedPayloads(RegionView v, bool judged, uint32_t out[kReservedPayloads]) {
  using roots::kDirectoryBlock;
  if (v.limit < sizeof(ShRegionHeader) || v.Header()->reserved[0] != ROOTS_REGION_MAGIC) return 0;
  uint32_t block = v.Header()->reserved[1];
  int n = 0;
  if (judged) {
    const RootsDirectory *dir = roots::FindDirectory(v, nullptr);
    if (!dir) return 0;
    bool spareOwns;
    const RootsDirectory *spare = roots::SpareOf(v, dir, &spareOwns);
    out[n++] = block < LinkedOffset(v.base, spare) ? block : block - sizeof(RootsDirectory);
    if (dir->capacity > 0) out[n++] = dir->entries;
    if (spareOwns) out[n++] = spare->entries;
    return n;
  }
  if (!LooksAllocated(v, block, kDirectoryBlock) && block >= sizeof(RootsDirectory))
    block -= sizeof(RootsDirectory);  // the header names the second record
  out[n++] = block;
  for (uint32_t rec = block; rec < block + kDirectoryBlock; rec += sizeof(RootsDirectory))
    if (v.Holds(rec, sizeof(RootsDirectory)) && v.At<RootsDirectory>(rec)->entries)
      out[n++] = v.At<RootsDirectory>(rec)->entries;
  return n;
}

}  // namespace coffer

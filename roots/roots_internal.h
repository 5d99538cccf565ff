// SPDX-License-Identifier: MIT
// Internal operations of the named roots: the kinds of container a root may
// name, reading a directory and judging the records it names in a region
// whose bytes are not trusted. Nothing here allocates or writes, so the
// inspection tool builds the same code.
#ifndef CF_ROOTS_ROOTS_INTERNAL_H
#define CF_ROOTS_ROOTS_INTERNAL_H

#include <coffer/roots.h>

#include "esa/esa_internal.h"
#include "hst/hst_internal.h"
#include "mempool/guard.h"
#include "mempool/region.h"
#include "rbt/rbt_internal.h"

namespace coffer {
namespace roots {

// The kinds of container a root can name, one row each, in the order of
// their numbers: the kind, its name, its data record, the family's checker
// (a whole container) and record check (constant time, before an open), and
// how coffer-inspect dumps it (a function the tool defines). A new family is
// one row here.
#define CF_ROOT_KINDS(X)                                                                  \
  X(ROOTS_KIND_ARRAY, "array", EsaArrayData, esa::Check, esa::CheckRecord, DumpArray)     \
  X(ROOTS_KIND_RBT, "rbt", RbtTreeData, rbt::CheckAs<rbt::kStringKeys>, rbt::CheckRecord, \
    DumpStringKeys)                                                                       \
  X(ROOTS_KIND_RBT_INT32, "rbt-int32", RbtTreeData, rbt::CheckAs<rbt::kInt32Keys>,        \
    rbt::CheckRecord, DumpInt32Keys)                                                      \
  X(ROOTS_KIND_RBT_VOIDPTR, "rbt-voidptr", RbtTreeData, rbt::CheckAs<rbt::kPointerKeys>,  \
    rbt::CheckRecord, DumpPointerKeys)                                                    \
  X(ROOTS_KIND_HST, "hst", HstTreeData, hst::CheckTree, hst::CheckRecord, DumpStringTree) \
  X(ROOTS_KIND_GUARD, "guard", GuardRecord, guard::Check, guard::CheckRecord, DumpGuard)

struct Kind {
  uint32_t kind;
  const char *name;  // as coffer-inspect shows and takes it
  uint32_t recordBytes;
  heap::RecordCheck check, checkRecord;
  int64_t (*size)(heap::RegionView v, PoolOffset off);  // what the record counts
};

// The row of kind, or null for a number no kind has.
const Kind *KindOf(uint32_t kind);
// The row of a kind's name, or null.
const Kind *KindNamed(const char *name);

// The record at off can be named or opened as kind: the payload of an
// allocated block with the kind's record whose record check passes.
bool RecordSound(heap::RegionView v, uint32_t kind, PoolOffset off, CheckFault *fault);

// The region's directory, or null with the reason there is none that can be
// trusted (see roots.h for what is checked), and whether the words only lead
// to no directory (stale: none was made, or it is left from before a format)
// rather than to a damaged one. Reads block headers, so a caller holds the
// heap's lock when other processes may allocate.
const RootsDirectory *FindDirectory(heap::RegionView v, const char **why, bool *stale = nullptr);

// The directory block holds two records side by side: the one the region
// header names (current) and the other (spare), into which a change writes
// before it switches to it.
constexpr uint32_t kDirectoryBlock = 2 * sizeof(RootsDirectory);

// The spare beside a directory FindDirectory returned, and whether the entry
// block it names is one of its own: an allocated block of its capacity, not
// the current one's. Walks the tiling, as FindDirectory does.
const RootsDirectory *SpareOf(heap::RegionView v, const RootsDirectory *dir, bool *ownsBlock);

// The entries of a directory FindDirectory returned.
inline const RootsEntry *Entries(heap::RegionView v, const RootsDirectory *dir) {
  return v.At<RootsEntry>(dir->entries);
}

// True when name has an entry, at *at; else *at is where it would go.
bool Search(heap::RegionView v, const RootsDirectory *dir, const char *name, int32_t *at);

}  // namespace roots
}  // namespace coffer

#endif

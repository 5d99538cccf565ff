// SPDX-License-Identifier: MIT
// The table of the kinds of container a root can name (see CF_ROOT_KINDS).
#include <cstring>

#include "roots/roots_internal.h"

namespace coffer {
namespace roots {
namespace {

template <class Record>
int64_t SizeOf(heap::RegionView v, PoolOffset off) {
  return v.At<Record>(off)->size;
}

#define CF_KIND_ROW(kind, name, Record, check, checkRecord, dump) \
  {kind, name, sizeof(Record), check, checkRecord, SizeOf<Record>},
constexpr Kind kKinds[] = {CF_ROOT_KINDS(CF_KIND_ROW)};
#undef CF_KIND_ROW
constexpr uint32_t kCount = sizeof kKinds / sizeof kKinds[0];

// Row i is kind i + 1, so a kind is its row's index.
constexpr bool InOrder() {
  for (uint32_t i = 0; i < kCount; i++)
    if (kKinds[i].kind != i + 1) return false;
  return true;
}
static_assert(InOrder(), "the kinds are numbered from 1 in the order of their rows");

}  // namespace

const Kind *KindOf(uint32_t kind) {
  return kind >= 1 && kind <= kCount ? &kKinds[kind - 1] : nullptr;
}

const Kind *KindNamed(const char *name) {
  for (const Kind &k : kKinds)
    if (std::strcmp(k.name, name) == 0) return &k;
  return nullptr;
}

bool RecordSound(heap::RegionView v, uint32_t kind, PoolOffset off, CheckFault *fault) {
  const Kind *k = KindOf(kind);
  if (!k) return Fault(fault, "no such kind", off);
  return heap::CheckRecordIn(v, off, k->recordBytes, k->checkRecord, fault);
}

}  // namespace roots
}  // namespace coffer

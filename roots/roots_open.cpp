// SPDX-License-Identifier: MIT
// Handles opened around containers by root name: the root's kind must be the
// one asked for, and the record then passes the family's own open checks.
#include "roots/roots_internal.h"

using namespace coffer;
using namespace coffer::roots;

namespace {

bool OpenNamed(CollectionHeader *h, MemPool *pool, uint32_t kind, const char *name) {
  int32_t found;
  PoolOffset record;
  const Kind *k = KindOf(kind);
  return Roots_Get(pool, name, &found, &record) && static_cast<uint32_t>(found) == kind &&
         heap::OpenRecord(h, pool, record, k->recordBytes, k->checkRecord);
}

}  // namespace

extern "C" {

COFFER_API bool ESA_OpenNamedArray(EsaArray *arr, MemPool *pool, const char *name) {
  return OpenNamed(arr, pool, ROOTS_KIND_ARRAY, name);
}
COFFER_API bool RBT_OpenNamedTree(RbtTree *tree, MemPool *pool, const char *name) {
  return OpenNamed(tree, pool, ROOTS_KIND_RBT, name);
}
COFFER_API bool RbtInt32_OpenNamedTree(RbtTree *tree, MemPool *pool, const char *name) {
  return OpenNamed(tree, pool, ROOTS_KIND_RBT_INT32, name);
}
COFFER_API bool RbtVoidPtr_OpenNamedTree(RbtTree *tree, MemPool *pool, const char *name) {
  return OpenNamed(tree, pool, ROOTS_KIND_RBT_VOIDPTR, name);
}
COFFER_API bool HST_OpenNamedTree(HstTree *tree, MemPool *pool, const char *name) {
  return OpenNamed(tree, pool, ROOTS_KIND_HST, name);
}

}  // extern "C"

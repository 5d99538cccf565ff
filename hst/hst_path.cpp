// SPDX-License-Identifier: MIT
// Path lookup and path insertion over the path rules of hst_internal.h.
#include <cstdlib>
#include <cstring>

#include "hst/hst_internal.h"

using namespace coffer;
using namespace coffer::hst;

namespace {

// Walks the names of a path copy from the root (see the path rules in
// hst_internal.h). With create set, a missing name is made with defaultVal.
// Returns the node named, or null when a name is missing or cannot be made.
template <class S>
HstNode *WalkNames(S s, HstTree *tree, char *copy, bool create) {
  HstTreeData *data = Data(tree);
  const char sep = data->separator;
  HstNode *node = Root(tree);
  // An empty path has no first character to skip and names nothing.
  if (copy[0] == '\0') return nullptr;
  if (copy[1] == '\0') return node;
  for (char *name = copy + 1;;) {
    NameCut cut(name, sep);
    int32_t slot;
    HstNode *child = FindChildIn(tree, node, name, &slot);
    if (!child && create) child = InsertChild(s, tree, node, name, data->defaultVal, slot);
    if (!child) return nullptr;
    node = child;
    if (cut.IsLast()) return node;
    name = cut.Rest();
  }
}

}  // namespace

char *coffer::hst::CopyPath(const char *path) {
  size_t len = std::strlen(path) + 1;
  char *copy = static_cast<char *>(std::malloc(len));
  if (copy) std::memcpy(copy, path, len);
  return copy;
}

extern "C" {

// Both walk a process-heap copy of the path, so the caller's string is never
// written and nothing of the walk lands in the pool.
COFFER_API HstNode *HST_Find(HstTree *tree, const char *path) {
  char *copy = CopyPath(path);
  if (!copy) return nullptr;
  HstNode *node = WalkNames(DirectStores{}, tree, copy, false);
  std::free(copy);
  return node;
}

COFFER_API HstNode *HST_Insert(HstTree *tree, const char *path, CofferVal val) {
  CF_HST_CHECKED(tree);
  char *copy = CopyPath(path);
  if (!copy) return nullptr;
  HstNode *node = Guarded(tree, [&](auto s) {
    HstNode *n = WalkNames(s, tree, copy, true);
    // The old value is overwritten, not released: replacing never releases.
    if (n) s.Set(n->val, val);
    return n;
  });
  std::free(copy);
  return node;
}

}  // extern "C"

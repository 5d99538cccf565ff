// SPDX-License-Identifier: MIT
// The string tree's records, its creation, the node primitives and the
// accessors that read a node and its children.
#include <cstddef>

#include "hst/hst_internal.h"
#include "mempool/region.h"

// The records live in a region that several processes map at different addresses, so their layout
// is pinned here: a build whose field sizes or offsets differ fails to compile instead of reading
// another build's records wrongly.
static_assert(sizeof(HstTreeData) == 24, "HstTreeData is 24 bytes");
static_assert(offsetof(HstTreeData, root) == 0 && offsetof(HstTreeData, size) == 4 &&
                  offsetof(HstTreeData, separator) == 8 && offsetof(HstTreeData, reserved) == 9 &&
                  offsetof(HstTreeData, defaultVal) == 12 &&
                  offsetof(HstTreeData, childCapacity) == 16 &&
                  offsetof(HstTreeData, childCapacityIncrement) == 20,
              "HstTreeData layout");
// A node is five 4-byte words: three pool offsets (parent, child array, name copy), the value and
// the subtree value count.
static_assert(sizeof(HstNode) == 20, "HstNode is 20 bytes");
static_assert(offsetof(HstNode, parent) == 0 && offsetof(HstNode, children) == 4 &&
                  offsetof(HstNode, key) == 8 && offsetof(HstNode, val) == 12 &&
                  offsetof(HstNode, subtreeValCount) == 16,
              "HstNode layout");

using namespace coffer;
using namespace coffer::hst;

extern "C" {

// Builds a pool over the standard heap on the stack and hands it to HST_AllocTreeEx, which takes
// the handle and the record from it.
COFFER_API HstTree *HST_AllocTree(char separator, CofferVal defaultVal, int32_t childCapacity,
                                  int32_t childCapacityIncrement) {
  MemPool heap;
  MemPool_InitOnStdHeap(&heap);
  return HST_AllocTreeEx(&heap, separator, defaultVal, childCapacity, childCapacityIncrement);
}

COFFER_API HstTree *HST_AllocTreeEx(MemPool *pool, char separator, CofferVal defaultVal,
                                    int32_t childCapacity, int32_t childCapacityIncrement) {
  HstTree *tree = AllocHandle(pool);
  if (!tree) return nullptr;
  // Until this call succeeds tree->data is null, so the HST_FreeTree below has no record to
  // release.
  if (!HST_CreateTreeData(tree, separator, defaultVal, childCapacity, childCapacityIncrement)) {
    HST_FreeTree(tree);  // data is null, so only the handle goes
    return nullptr;
  }
  return tree;
}

COFFER_API bool HST_CreateTreeData(HstTree *tree, char separator, CofferVal defaultVal,
                                   int32_t childCapacity, int32_t childCapacityIncrement) {
  // In checking builds the new tree is checked as this call returns.
  CF_HST_CHECKED(tree);
  // Calloc leaves size and root at 0; the root's AllocNode then raises size to 1, the minimum
  // CheckRecord accepts.
  auto *data = static_cast<HstTreeData *>(PoolCalloc(tree, sizeof(HstTreeData)));
  tree->data = data;
  if (!data) return false;
  data->separator = separator;
  data->defaultVal = defaultVal;
  data->childCapacity = childCapacity;
  data->childCapacityIncrement = childCapacityIncrement;
  // The root is named "" and its parent word stays 0 from calloc, so a fresh tree has no guard;
  // the blocks are the call's own, hence DirectStores.
  HstNode *root = AllocNode(DirectStores{}, tree, "", defaultVal);  // size becomes 1
  if (!root) {
    // Without a root the record goes back and data returns to null, so the handle reads as holding
    // no tree.
    PoolFree(tree, data);
    tree->data = nullptr;
    return false;
  }
  // Stored as an offset so every process that maps the region at its own address finds the same
  // root.
  data->root = OffsetOf(tree, root);
  return true;
}

// Size counts every node, the root included: a fresh tree reports 1.
COFFER_API int32_t HST_GetSize(HstTree *tree) { return Data(tree)->size; }

COFFER_API FreeValFn HST_SetFreeValFn(HstTree *tree, FreeValFn fn) {
  return SetFreeValFn(tree, fn);
}

COFFER_API MpFreeValFn HST_SetMpFreeValFn(HstTree *tree, MpFreeValFn fn) {
  return SetMpFreeValFn(tree, fn);
}

COFFER_API HstNode *HST_GetRoot(HstTree *tree) { return Root(tree); }

// The root's parent word holds the guard, if any.
COFFER_API HstNode *HST_GetParent(HstTree *tree, HstNode *node) {
  // The root's parent word holds a guard offset or 0, never a node, so it is not followed for the
  // root.
  return node == Root(tree) ? nullptr : ParentOf(tree, node);
}

COFFER_API const char *HST_GetKey(HstTree *tree, HstNode *node) {
  return RecordAt<const char>(tree, node->key);
}

COFFER_API CofferVal HST_GetVal(HstTree *, HstNode *node) { return node->val; }

COFFER_API void HST_SetVal(HstTree *, HstNode *node, CofferVal val) { node->val = val; }

// A node without a child array answers 0 without building a transient handle.
COFFER_API int32_t HST_GetNumChildren(HstTree *tree, HstNode *node) {
  if (!node->children) return 0;
  EsaArray kids = Children(tree, node);
  return ESA_GetSize(&kids);
}

COFFER_API HstNode *HST_GetChild(HstTree *tree, HstNode *node, int32_t index) {
  if (!node->children) return nullptr;
  EsaArray kids = Children(tree, node);
  // An index out of range reads as value 0, which is the null offset.
  return NodeAt(tree, static_cast<PoolOffset>(ESA_GetVal(&kids, index)));
}

COFFER_API HstNode *HST_FindChild(HstTree *tree, HstNode *node, const char *key) {
  // The insertion slot FindChildIn reports is not needed here and is dropped.
  int32_t slot;
  return FindChildIn(tree, node, key, &slot);
}

// Guarded picks the store policy once from whether the root names a guard. The node comes back
// detached: parent 0, in no child array, though size already counts it.
COFFER_API HstNode *HSTAllocNode(HstTree *tree, const char *key, CofferVal val) {
  return Guarded(tree, [&](auto s) { return AllocNode(s, tree, key, val); });
}

COFFER_API bool HSTAllocChild(HstTree *tree, HstNode *node) {
  return Guarded(tree, [&](auto s) { return AllocChildArray(s, tree, node); });
}

COFFER_API HstNode *HSTInsertChildNode(HstTree *tree, HstNode *parent, HstNode *node) {
  return Guarded(tree, [&](auto s) { return InsertChildNode(s, tree, parent, node); });
}

COFFER_API HstNode *HST_InsertChild(HstTree *tree, HstNode *parent, const char *key,
                                    CofferVal val) {
  CF_HST_CHECKED(tree);
  // kSlotAfterEqual puts the new child after every sibling with the same name.
  return Guarded(tree,
                 [&](auto s) { return InsertChild(s, tree, parent, key, val, kSlotAfterEqual); });
}

COFFER_API void HSTFreeNode(HstTree *tree, HstNode *node) {
  // The comma operator makes the lambda return 0, giving the void FreeNode a value to hand through
  // Guarded.
  Guarded(tree, [&](auto s) { return FreeNode(s, tree, node), 0; });
}

COFFER_API bool HST_OpenTree(HstTree *tree, MemPool *pool, PoolOffset record) {
  // Only CheckRecord's constant-time checks run before the record is accepted.
  return heap::OpenRecord(tree, pool, record, sizeof(HstTreeData), CheckRecord);
}

COFFER_API bool HST_CheckTree(HstTree *tree, const char **outWhat, PoolOffset *outAt) {
  // CheckTree is Check without the associative arrays' value counts.
  return heap::CheckInPool(tree, sizeof(HstTreeData), CheckTree, outWhat, outAt);
}

COFFER_API bool HST_AttachGuard(HstTree *tree, PoolOffset guard) {
  return AttachGuard(tree, guard);
}

}  // extern "C"

namespace coffer {
namespace hst {

template <class S>
HstNode *AllocNode(S s, HstTree *tree, const char *key, CofferVal val) {
  // A null key fails before any allocation, so the pool sees no calls.
  if (!key) return nullptr;
  // Both allocations are always asked for, key copy first, so a pool sees
  // the same sequence of calls whichever of them it refuses.
  char *keyCopy = PoolStrdup(tree, key);
  auto *node = static_cast<HstNode *>(PoolCalloc(tree, sizeof(HstNode)));
  if (!keyCopy || !node) {
    // Only what was granted goes back: a pool sees no free of a null block.
    if (keyCopy) PoolFree(tree, keyCopy);
    if (node) PoolFree(tree, node);
    return nullptr;
  }
  // Calloc leaves parent, children and subtreeValCount at 0; the node is the call's own, so it is
  // written directly.
  node->key = OffsetOf(tree, keyCopy);
  node->val = val;
  HstTreeData *data = Data(tree);
  // The record is not the call's own, so the size goes through the policy and is journaled when
  // guarded.
  s.Set(data->size, data->size + 1);
  return node;
}

template <class S>
bool AllocChildArray(S s, HstTree *tree, HstNode *node) {
  // An existing array is never replaced: the call fails instead.
  if (node->children) return false;
  HstTreeData *data = Data(tree);
  EsaArray kids = TransientHandle(tree, nullptr);
  // The capacities go to the array unchanged; it guards against unusable
  // ones. The array's blocks are the call's own: made without a policy.
  if (!ESA_CreateArrayData(&kids, data->childCapacity, data->childCapacityIncrement)) return false;
  // The node may predate the call, so its children word goes through the policy.
  s.Set(node->children, OffsetOf(tree, kids.data));
  return true;
}

namespace {

// Adds the entry naming node at its place among parent's children (after
// every sibling of the same name with kSlotAfterEqual).
template <class S>
bool AddEntry(S s, HstTree *tree, HstNode *parent, HstNode *node, const char *key, int32_t slot) {
  EsaArray kids = Children(tree, parent);
  // Example: siblings "a","b","b","c" and key "b" give slot 3, after both "b" entries.
  if (slot == kSlotAfterEqual) esa::Bisect(tree, esa::Data(&kids), key, false, &slot);
  return esa::InsertAt(s, &kids, slot, key, OffsetOf(tree, node));
}

}  // namespace

template <class S>
HstNode *InsertChild(S s, HstTree *tree, HstNode *parent, const char *key, CofferVal val,
                     int32_t slot) {
  // A node gets its child array only when its first child is added.
  if (!parent->children && !AllocChildArray(s, tree, parent)) return nullptr;
  HstNode *node = AllocNode(s, tree, key, val);
  if (!node) return nullptr;
  if (!AddEntry(s, tree, parent, node, key, slot)) {
    // FreeNode returns the name copy and node and takes back the size AllocNode added; the child
    // array made above stays with the parent, empty.
    FreeNode(s, tree, node);
    return nullptr;
  }
  node->parent = OffsetOf(tree, parent);  // the call's own node
  return node;
}

template <class S>
HstNode *InsertChildNode(S s, HstTree *tree, HstNode *parent, HstNode *node) {
  if (!parent->children && !AllocChildArray(s, tree, parent)) return nullptr;
  // The node already exists, so it is filed under its own name and its parent word goes through
  // the policy.
  if (!AddEntry(s, tree, parent, node, HST_GetKey(tree, node), kSlotAfterEqual)) return nullptr;
  s.Set(node->parent, OffsetOf(tree, parent));
  return node;
}

template <class S>
void FreeBlocks(S s, HstTree *tree, HstNode *node) {
  if (node->children) {
    EsaArray kids = Children(tree, node);
    // Only the array's own blocks go back; the children its entries name stay allocated.
    esa::FreeData(s, &kids, false);  // its entries hold no values of the tree's
  }
  PoolFree(tree, RecordAt<char>(tree, node->key));
  PoolFree(tree, node);
}

template <class S>
void FreeNode(S s, HstTree *tree, HstNode *node) {
  FreeBlocks(s, tree, node);
  HstTreeData *data = Data(tree);
  s.Set(data->size, data->size - 1);
}

template <class S>
bool ReplaceKey(S s, HstTree *tree, HstNode *node, const char *newKey) {
  // The new copy is made first, so on failure the node keeps its old name untouched.
  char *copy = PoolStrdup(tree, newKey);
  if (!copy) return false;
  PoolFree(tree, RecordAt<char>(tree, node->key));
  s.Set(node->key, OffsetOf(tree, copy));
  return true;
}

// The step templates are defined only in this file; these instantiations for both policies let the
// other files link against the header's declarations.
#define CF_HST_NODE_STEPS(S)                                                                \
  template HstNode *AllocNode(S, HstTree *, const char *, CofferVal);                       \
  template bool AllocChildArray(S, HstTree *, HstNode *);                                   \
  template HstNode *InsertChild(S, HstTree *, HstNode *, const char *, CofferVal, int32_t); \
  template HstNode *InsertChildNode(S, HstTree *, HstNode *, HstNode *);                    \
  template void FreeBlocks(S, HstTree *, HstNode *);                                        \
  template void FreeNode(S, HstTree *, HstNode *);                                          \
  template bool ReplaceKey(S, HstTree *, HstNode *, const char *);
CF_HST_NODE_STEPS(DirectStores)
CF_HST_NODE_STEPS(JournaledStores)

// One store makes the tree guarded; a root that names another guard keeps
// it.
bool AttachGuard(HstTree *tree, PoolOffset guard) {
  // A guard that cannot join this tree's region is refused before the root is touched.
  if (!guard::Joinable(tree, guard)) return false;
  HstNode *root = Root(tree);
  // Attaching the guard the root already names succeeds; a different one is refused and the root
  // keeps its guard.
  if (root->parent != 0) return root->parent == guard;
  root->parent = guard;
  return true;
}

}  // namespace hst
}  // namespace coffer

// SPDX-License-Identifier: MIT
// Whole-tree operations of the string tree: releasing values and subtrees,
// removal, clearing, freeing, renaming a detached node and copying subtrees.
//
// A tree may be as deep as it has nodes (a path of a million names makes a
// chain a million nodes deep), so no walk here recurses: releasing and
// copying share one depth-first visit that goes down through the child
// arrays and back up through the parent links, with nothing of its own but
// a few locals.
#include <cstring>

#include "hst/hst_internal.h"

using namespace coffer;
using namespace coffer::hst;

namespace {

// Index of the entry of node in its parent's child array, or -1. Entries of
// equal names stand side by side and the bisection may land on any of them,
// so the entry holding this very node is picked among them: a sibling of the
// same name (HST_InsertChild and cloning allow one) keeps its own entry.
int32_t EntryOf(HstTree *tree, EsaArray *kids, HstNode *node) {
  const char *key = HST_GetKey(tree, node);
  int32_t found;
  if (!ESA_Find(kids, key, &found)) return -1;
  const CofferVal off = OffsetOf(tree, node);
  const int32_t size = ESA_GetSize(kids);
  for (int32_t i = found; i >= 0 && std::strcmp(ESA_GetKey(kids, i), key) == 0; i--)
    if (ESA_GetVal(kids, i) == off) return i;
  for (int32_t i = found + 1; i < size && std::strcmp(ESA_GetKey(kids, i), key) == 0; i++)
    if (ESA_GetVal(kids, i) == off) return i;
  return -1;
}

// The depth-first visit of the subtree under top, children in name order:
// visit->Enter(node) before a node's children, visit->Leave(node) after
// them. Either may refuse, which ends the visit (false).
//
// It keeps no stack. The way down takes the child at the node's bookmark
// (visit->Bookmark(node), an int32_t the visitor keeps for each node entered
// and not yet left, 0 from Enter on), the way back up the parent link, read
// before Leave, which may release the node. So, between the steps:
// - the nodes from top down to the current one are entered and not left, and
//   each one's bookmark counts the children already visited, the one being
//   visited included;
// - child arrays and parent links of the subtree do not change until Leave
//   of their node (the visitor may change the node itself, and what lies
//   outside the subtree).
template <class Visit>
bool VisitDepthFirst(HstTree *tree, HstNode *top, Visit *visit) {
  if (!visit->Enter(top)) return false;
  for (HstNode *node = top;;) {
    int32_t &next = visit->Bookmark(node);
    if (next < HST_GetNumChildren(tree, node)) {
      HstNode *child = HST_GetChild(tree, node, next++);
      if (!visit->Enter(child)) return false;
      node = child;
      continue;
    }
    HstNode *up = node == top ? nullptr : HST_GetParent(tree, node);
    if (!visit->Leave(node)) return false;
    if (!up) return true;
    node = up;
  }
}

// Releasing: each node's value and the node itself once its children have
// gone. The bookmark is the node's own value count, which nothing reads
// again: the node is on its way out.
struct ReleaseVisit {
  HstTree *tree;
  int32_t &Bookmark(HstNode *node) { return node->subtreeValCount; }
  bool Enter(HstNode *node) { return node->subtreeValCount = 0, true; }
  bool Leave(HstNode *node) {
    HSTFreeVal(tree, node->val);
    HSTFreeNode(tree, node);  // its child array names children already gone
    return true;
  }
};

}  // namespace

extern "C" {

COFFER_API void HSTFreeVal(HstTree *tree, CofferVal val) { DropValue(tree, val); }

COFFER_API void HSTFreeSubtree(HstTree *tree, HstNode *node) {
  ReleaseVisit release{tree};
  VisitDepthFirst(tree, node, &release);
}

COFFER_API void HST_RemoveSubtree(HstTree *tree, HstNode *node) {
  CF_HST_CHECKED(tree);
  RemoveSubtree(tree, node);
}

COFFER_API void HST_Clear(HstTree *tree) {
  CF_HST_CHECKED(tree);
  HstNode *root = HST_GetRoot(tree);
  const int32_t n = HST_GetNumChildren(tree, root);
  for (int32_t i = 0; i < n; i++) HSTFreeSubtree(tree, HST_GetChild(tree, root, i));
  if (root->children) {
    EsaArray kids = Children(tree, root);
    ESA_FreeArray(&kids);
    root->children = 0;
  }
  HSTFreeVal(tree, root->val);
  // The root starts over as at creation; its old value is gone, so a later
  // clear or free must not see it again.
  // size needs no reset: every node released above counted itself out, so
  // it reads 1, the root, as on a fresh tree.
  root->val = Data(tree)->defaultVal;
  root->subtreeValCount = 0;
}

COFFER_API void HST_FreeTree(HstTree *tree) {
  if (!tree) return;
  if (HstTreeData *data = Data(tree)) {
    HST_Clear(tree);  // every value, the root's included, released once
    HSTFreeNode(tree, HST_GetRoot(tree));
    PoolFree(tree, data);
    tree->data = nullptr;  // a handle the caller keeps must not name the record
  }
  ReleaseHandle(tree);
}

COFFER_API bool HSTReplaceKey(HstTree *tree, HstNode *node, const char *newKey) {
  char *copy = PoolStrdup(tree, newKey);
  if (!copy) return false;
  PoolFree(tree, RecordAt<char>(tree, node->key));
  node->key = OffsetOf(tree, copy);
  return true;
}

COFFER_API HstNode *HST_CloneSubtree(HstTree *tree, HstNode *src, HstCloneValFn cloneValFn,
                                     const char *newKey, HstNode *dstParent) {
  CF_HST_CHECKED(tree);
  return CloneSubtree(tree, src, cloneValFn, newKey, dstParent);
}

}  // extern "C"

namespace {

// Copying: the visit goes over the source, which it never changes; copy is
// the copy of the node it stands in, made on Enter (value first, then the
// node) and attached under the copy above on Leave, after its own children.
// Until then its parent link already names the copy above (the top's names
// nothing), which is how the visitor finds that copy on the way up, and its
// value count serves as the source node's bookmark; the source's count
// replaces it on Leave. So the whole copy stays detached until the top is attached last,
// and the source's children are counted before any copy joins them.
struct CloneVisit {
  HstTree *tree;
  HstCloneValFn cloneValFn;
  const char *newKey;
  HstNode *dstParent;
  HstNode *top = nullptr;
  HstNode *copy = nullptr;

  HstNode *Above(HstNode *node) { return node == top ? nullptr : NodeAt(tree, node->parent); }
  int32_t &Bookmark(HstNode *) { return copy->subtreeValCount; }

  bool Enter(HstNode *src) {
    const CofferVal defaultVal = Data(tree)->defaultVal;
    CofferVal val = defaultVal;
    const bool cloned = src->val != defaultVal;
    if (cloned) {
      val = 0;
      if (!cloneValFn(tree, src->val, &val)) return Unwind(copy);  // it keeps no copy
    }
    HstNode *made = AllocNode(tree, HST_GetKey(tree, src), val);
    if (!made) {
      if (cloned) HSTFreeVal(tree, val);
      return Unwind(copy);
    }
    made->parent = copy ? OffsetOf(tree, copy) : 0;
    if (!top) top = made;
    copy = made;
    return true;
  }

  bool Leave(HstNode *src) {
    HstNode *up = Above(copy);
    copy->subtreeValCount = src->subtreeValCount;
    const bool attached = up ? HSTInsertChildNode(tree, up, copy) != nullptr
                             : (!newKey || HSTReplaceKey(tree, copy, newKey)) &&
                                   HSTInsertChildNode(tree, dstParent, copy) != nullptr;
    if (!attached) return Unwind(copy);
    copy = up;
    return true;
  }

  // A failure releases what was copied from the node where it happened up
  // to the top, each copy with the children attached to it so far, values
  // included. Always false, the visit's end.
  bool Unwind(HstNode *from) {
    while (from) {
      HstNode *up = Above(from);
      HSTFreeSubtree(tree, from);
      from = up;
    }
    return false;
  }
};

}  // namespace

namespace coffer {
namespace hst {

void RemoveSubtree(HstTree *tree, HstNode *node) {
  // The root has no entry to unlink and the tree record must keep naming a
  // live root, so removing it empties the tree instead.
  if (node == HST_GetRoot(tree)) {
    HST_Clear(tree);
    return;
  }
  HstNode *parent = HST_GetParent(tree, node);
  if (parent && parent->children) {
    EsaArray kids = Children(tree, parent);
    int32_t index = EntryOf(tree, &kids, node);
    if (index >= 0) ESA_Remove(&kids, index);
  }
  HSTFreeSubtree(tree, node);
}

HstNode *CloneSubtree(HstTree *tree, HstNode *src, HstCloneValFn cloneValFn, const char *newKey,
                      HstNode *dstParent) {
  CloneVisit clone{tree, cloneValFn, newKey, dstParent};
  return VisitDepthFirst(tree, src, &clone) ? clone.top : nullptr;
}

}  // namespace hst
}  // namespace coffer

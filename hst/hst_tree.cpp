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
    HstNode *up = node == top ? nullptr : ParentOf(tree, node);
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
    FreeNode(DirectStores{}, tree, node);  // its child array names children already gone
    return true;
  }
};

// The first node of the subtree under node that a depth-first visit leaves:
// down the first children to a node without any.
HstNode *Deepest(HstTree *tree, HstNode *node) {
  for (const EsaArrayData *kids; (kids = ChildArray(tree, node)) && kids->size;)
    node = NodeAt(tree, static_cast<PoolOffset>(esa::EntriesOf(tree, kids)[0].val));
  return node;
}

// The same visit for a guarded call, reading the subtree only: the way on
// from a node is its next sibling, found by the node's own entry in its
// parent's child array, else the parent. The blocks handed back stay as
// they were until the call commits, so the visit reads them on. Calls
// leave(node) for each node, in the order ReleaseVisit meets them.
template <class Leave>
void VisitReadOnly(HstTree *tree, HstNode *top, Leave leave) {
  for (HstNode *node = Deepest(tree, top);;) {
    HstNode *up = node == top ? nullptr : ParentOf(tree, node);
    HstNode *next = nullptr;
    if (up) {
      EsaArray kids = Children(tree, up);
      next = HST_GetChild(tree, up, EntryOf(tree, &kids, node) + 1);
    }
    leave(node);
    if (!up) return;
    node = next ? Deepest(tree, next) : up;
  }
}

}  // namespace

extern "C" {

COFFER_API void HSTFreeVal(HstTree *tree, CofferVal val) { DropValue(tree, val); }

COFFER_API void HSTFreeSubtree(HstTree *tree, HstNode *node) {
  Guarded(tree, [&](auto s) { return FreeSubtree(s, tree, node), 0; });
}

COFFER_API void HST_RemoveSubtree(HstTree *tree, HstNode *node) {
  CF_HST_CHECKED(tree);
  Guarded(tree, [&](auto s) { return RemoveSubtree(s, tree, node), 0; });
}

COFFER_API void HST_Clear(HstTree *tree) {
  CF_HST_CHECKED(tree);
  Guarded(tree, [&](auto s) { return Clear(s, tree), 0; });
}

COFFER_API void HST_FreeTree(HstTree *tree) {
  if (!tree) return;
  if (HstTreeData *data = Data(tree)) {
    // The handle outlives the call: the values go to its callback at commit.
    Guarded(tree, [&](auto s) {
      Clear(s, tree);  // every value, the root's included, released once
      FreeNode(s, tree, Root(tree));
      PoolFree(tree, data);
      return 0;
    });
    tree->data = nullptr;  // a handle the caller keeps must not name the record
  }
  ReleaseHandle(tree);
}

COFFER_API bool HSTReplaceKey(HstTree *tree, HstNode *node, const char *newKey) {
  return Guarded(tree, [&](auto s) { return ReplaceKey(s, tree, node, newKey); });
}

COFFER_API HstNode *HST_CloneSubtree(HstTree *tree, HstNode *src, HstCloneValFn cloneValFn,
                                     const char *newKey, HstNode *dstParent) {
  CF_HST_CHECKED(tree);
  return Guarded(tree,
                 [&](auto s) { return CloneSubtree(s, tree, src, cloneValFn, newKey, dstParent); });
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
template <class S>
struct CloneVisit {
  S s;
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
    HstNode *made = AllocNode(s, tree, HST_GetKey(tree, src), val);
    if (!made) {
      if (cloned) s.Drop(tree, val);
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
    const bool attached = up ? InsertChildNode(s, tree, up, copy) != nullptr
                             : (!newKey || ReplaceKey(s, tree, copy, newKey)) &&
                                   InsertChildNode(s, tree, dstParent, copy) != nullptr;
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
      FreeSubtree(s, tree, from);
      from = up;
    }
    return false;
  }
};

}  // namespace

namespace coffer {
namespace hst {

template <class S>
void FreeSubtree(S s, HstTree *tree, HstNode *node) {
  if (!S::kJournaled) {
    ReleaseVisit release{tree};
    VisitDepthFirst(tree, node, &release);
    return;
  }
  int32_t freed = 0;
  VisitReadOnly(tree, node, [&](HstNode *n) {
    s.Drop(tree, n->val);
    FreeBlocks(s, tree, n);
    freed++;
  });
  HstTreeData *data = Data(tree);
  s.Set(data->size, data->size - freed);
}

template <class S>
void RemoveSubtree(S s, HstTree *tree, HstNode *node) {
  // The root has no entry to unlink and the tree record must keep naming a
  // live root, so removing it empties the tree instead.
  if (node == HST_GetRoot(tree)) return Clear(s, tree);
  HstNode *parent = ParentOf(tree, node);
  if (parent && parent->children) {
    EsaArray kids = Children(tree, parent);
    int32_t index = EntryOf(tree, &kids, node);
    // The entry holds no value of the tree's: its array's handle has no
    // callback.
    if (index >= 0) esa::RemoveAt(s, &kids, index);
  }
  FreeSubtree(s, tree, node);
}

template <class S>
void Clear(S s, HstTree *tree) {
  HstNode *root = HST_GetRoot(tree);
  const int32_t n = HST_GetNumChildren(tree, root);
  for (int32_t i = 0; i < n; i++) FreeSubtree(s, tree, HST_GetChild(tree, root, i));
  if (root->children) {
    EsaArray kids = Children(tree, root);
    esa::FreeData(s, &kids, false);
    s.Set(root->children, 0);
  }
  s.Drop(tree, root->val);
  // The root starts over as at creation; its old value is gone, so a later
  // clear or free must not see it again.
  // size needs no reset: every node released above counted itself out, so
  // it reads 1, the root, as on a fresh tree.
  s.Set(root->val, Data(tree)->defaultVal);
  s.Set(root->subtreeValCount, 0);
}

template <class S>
HstNode *CloneSubtree(S s, HstTree *tree, HstNode *src, HstCloneValFn cloneValFn,
                      const char *newKey, HstNode *dstParent) {
  CloneVisit<S> clone{s, tree, cloneValFn, newKey, dstParent};
  return VisitDepthFirst(tree, src, &clone) ? clone.top : nullptr;
}

#define CF_HST_TREE_STEPS(S)                            \
  template void FreeSubtree(S, HstTree *, HstNode *);   \
  template void RemoveSubtree(S, HstTree *, HstNode *); \
  template void Clear(S, HstTree *);                    \
  template HstNode *CloneSubtree(S, HstTree *, HstNode *, HstCloneValFn, const char *, HstNode *);
CF_HST_TREE_STEPS(DirectStores)
CF_HST_TREE_STEPS(JournaledStores)

}  // namespace hst
}  // namespace coffer

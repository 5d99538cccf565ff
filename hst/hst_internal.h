// SPDX-License-Identifier: MIT
// Accessors shared by the string tree's source files: the one place where
// the tree's offsets become records, the transient handle over a node's
// child array, and the node primitives behind the exported ones, which the
// tree's own walks call directly rather than through the exported names.
#ifndef CF_HST_HST_INTERNAL_H
#define CF_HST_HST_INTERNAL_H

#include <coffer/hst.h>

#include "core/check.h"
#include "core/handle.h"
#include "esa/esa_internal.h"
#include "mempool/guard.h"

namespace coffer {
namespace hst {

// The tree's one place where offsets become records.
inline HstTreeData *Data(const HstTree *tree) { return static_cast<HstTreeData *>(tree->data); }
inline HstNode *NodeAt(const HstTree *tree, PoolOffset off) { return RecordAt<HstNode>(tree, off); }
inline HstNode *Root(const HstTree *tree) { return NodeAt(tree, Data(tree)->root); }
// The node's child array record; null when it has none.
inline EsaArrayData *ChildArray(const HstTree *tree, const HstNode *node) {
  return RecordAt<EsaArrayData>(tree, node->children);
}

// An EsaArray handle on the stack around the node's child array (data null
// when the node has none). It carries no release callback, so the array never
// treats the node offsets it stores as values to release.
inline EsaArray Children(const HstTree *tree, const HstNode *node) {
  return TransientHandle(tree, ChildArray(tree, node));
}

// The record's own invariants, checked in constant time before anything it
// names is followed: size at least 1, a root named "" whose parent word is
// 0 or names a guard of the region (GuardSound). With a span, size must fit the region, and the
// root, its name, its child array and that array's entry block are judged as blocks the tree
// allocated (heap::JudgeBlock, in mempool/region.h); a whole check holds the
// root and its name here, and its walk the rest. Faults are reported at the
// record.
bool CheckRecord(const HstTree *tree, CheckFault *fault, const CheckSpan *span = nullptr);

// Invariants of a tree between calls: the record's; every node is reachable
// from the root, exactly once, and size counts them (nodes the caller holds
// detached after HSTAllocNode are not allowed to exist while a checked call
// runs); each node's child array holds the children in strcmp order of their
// names, each entry named like its node, whose parent names the array's
// owner. With counts, as the associative arrays keep them, every
// subtreeValCount is at least the sum of its children's (what the node holds
// itself is not recorded anywhere else). With a span, every record and name
// copy is judged as a block the tree allocated, and held as met when the
// span has a map, so a node reached twice is damage. Without one, only the
// count bounds the walk.
bool Check(const HstTree *tree, bool counts, CheckFault *fault, const CheckSpan *span = nullptr);
// The same without the counts, in the form every family's checker has.
inline bool CheckTree(const HstTree *tree, CheckFault *fault, const CheckSpan *span) {
  return Check(tree, false, fault, span);
}

// Checking builds check the tree whenever a call that changed it returns.
// Only the calls a caller makes on a whole tree do so: the node primitives
// run while a copy is still detached.
#define CF_HST_CHECKED(tree) CF_CHECK_ON_RETURN("string tree", coffer::hst::Check, tree, false)

// HST_FindChild, searching the child array in place (no handle is needed to
// read it) with the array's own bisection, so that among children of one
// name it finds the one ESA_Find finds. When no child has the name, *slot is
// where one would go among node's children, after every smaller name, ready
// for InsertChild.
inline HstNode *FindChildIn(const HstTree *tree, const HstNode *node, const char *key,
                            int32_t *slot) {
  *slot = 0;
  const EsaArrayData *kids = ChildArray(tree, node);
  if (!kids) return nullptr;
  const int32_t found = esa::Bisect(tree, kids, key, true, slot);
  if (found < 0) return nullptr;
  return NodeAt(tree, static_cast<PoolOffset>(esa::EntriesOf(tree, kids)[found].val));
}

// A tree's guard: kept in its root's parent word, which is 0 without one
// (HST_AttachGuard). Older readers refuse a root with a parent, so no version
// that knows nothing of guards changes a guarded tree; this one never reads
// the root's parent as a node.
inline PoolOffset GuardOf(const HstTree *tree) { return Root(tree)->parent; }

// The parent of a node that is not the root.
inline HstNode *ParentOf(const HstTree *tree, const HstNode *node) {
  return NodeAt(tree, node->parent);
}

// The store policies of mempool/guard.h: every changing call of the tree
// runs its steps below over one, chosen once per call by Guarded. Stores
// into a block the call took need no policy (an undo gives the block back),
// so the steps write the nodes they make directly.
using guard::DirectStores;
using guard::JournaledStores;
template <class F>
[[gnu::always_inline]] inline auto Guarded(HstTree *tree, F f) {
  return guard::WithStores(tree, GuardOf(tree), f);
}

// The steps of the changing calls, each over a store policy S (explicitly
// instantiated for both). Guarded, a step that hands blocks back reads them
// and writes none of them: until the call commits they stay as they were,
// so the values they held are still there for the callback (S::Drop), and
// they need no journal.
//
// AllocNode, AllocChildArray and InsertChild are the node primitives of
// HSTAllocNode, HSTAllocChild and HST_InsertChild. InsertChild puts the new
// child at slot, which FindChildIn reported for an absent name;
// kSlotAfterEqual puts it after every sibling of the same name.
// InsertChildNode, FreeNode, FreeSubtree, ReplaceKey are those of
// HSTInsertChildNode, HSTFreeNode, HSTFreeSubtree and HSTReplaceKey;
// RemoveSubtree, Clear and CloneSubtree the calls of HST_RemoveSubtree,
// HST_Clear and HST_CloneSubtree without the check on return, for the
// associative arrays, which run them many times within one call of theirs
// and check once when it returns.
template <class S>
HstNode *AllocNode(S s, HstTree *tree, const char *key, CofferVal val);
template <class S>
bool AllocChildArray(S s, HstTree *tree, HstNode *node);
constexpr int32_t kSlotAfterEqual = -1;
template <class S>
HstNode *InsertChild(S s, HstTree *tree, HstNode *parent, const char *key, CofferVal val,
                     int32_t slot);
template <class S>
HstNode *InsertChildNode(S s, HstTree *tree, HstNode *parent, HstNode *node);
template <class S>
void FreeNode(S s, HstTree *tree, HstNode *node);
template <class S>
void FreeSubtree(S s, HstTree *tree, HstNode *node);
template <class S>
bool ReplaceKey(S s, HstTree *tree, HstNode *node, const char *newKey);
template <class S>
void RemoveSubtree(S s, HstTree *tree, HstNode *node);
template <class S>
void Clear(S s, HstTree *tree);
template <class S>
HstNode *CloneSubtree(S s, HstTree *tree, HstNode *src, HstCloneValFn cloneValFn,
                      const char *newKey, HstNode *dstParent);

// FreeNode without the count: the node's child array (esa::FreeData: its
// entries' name copies, its entry block, its record; the children they name
// are the caller's), its name and the node go back. Guarded, every block is
// handed back read only.
template <class S>
void FreeBlocks(S s, HstTree *tree, HstNode *node);

// HST_AttachGuard.
bool AttachGuard(HstTree *tree, PoolOffset guard);
// Whether the root's parent word is 0 or names a guard of the tree's region
// (judged inside span when given).
bool GuardSound(const HstTree *tree, const CheckSpan *span);

// Path rules, shared with the associative arrays. A path's first character
// stands for the leading separator and is skipped; the rest is names joined
// by the tree's separator. A walk cuts each name in place by writing NUL over
// the separator behind it, and puts the separator back before it moves on or
// returns: NameCut does both, so every way out of a walk restores the path.
class NameCut {
 public:
  // Cuts the name that starts at name. A NUL separator never cuts: it would
  // match the terminator and lead the walk past it.
  NameCut(char *name, char sep) : sep_(sep), at_(nullptr) {
    if (!sep) return;
    for (char *p = name; *p; ++p)  // strchr, written out: names are short
      if (*p == sep) {
        at_ = p;
        *p = '\0';
        return;
      }
  }
  ~NameCut() {
    if (at_) *at_ = sep_;
  }
  NameCut(const NameCut &) = delete;
  NameCut &operator=(const NameCut &) = delete;

  // The name is the last one: nothing follows it, or only the separator
  // itself (a trailing separator ends the walk there).
  bool IsLast() const { return !at_ || at_[1] == '\0'; }
  // The text after the separator; null when the name runs to the end.
  char *Rest() const { return at_ ? at_ + 1 : nullptr; }
  // Leaves the name cut: the walk ends here and says so by the cut.
  void Keep() { at_ = nullptr; }

 private:
  char sep_;
  char *at_;
};

// A copy of path on the process heap (never the pool, which the walk must
// not touch for a lookup), or null when malloc refuses. Freed with free.
char *CopyPath(const char *path);

}  // namespace hst
}  // namespace coffer

#endif

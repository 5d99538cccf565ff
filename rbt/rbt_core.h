// SPDX-License-Identifier: MIT
// The key-dependent procedures of the red-black trees, written once over a
// key policy. A policy K provides:
//
//   using Arg                      the key as callers pass it
//   kKeyInNode                     whether the node's key word is the key
//                                  itself rather than a reference to it
//   static bool Acquire(tree, key, uint32_t *word)
//                                  makes the node's key word (the string
//                                  family copies the key into the pool);
//                                  false when it cannot
//   static void Release(tree, word) gives back what Acquire made
//   struct Probe                   one descent's comparator: Probe(tree, key),
//                                  Compare(node) < 0, 0, > 0 as the key comes
//                                  before, equals or follows the node's key,
//                                  Went(left) after each step, true when the
//                                  descent goes left (the string family keeps
//                                  its common prefixes there)
//
// Every instance is a hidden function of its family; the exported calls are
// thin wrappers around them (CF_RBT_DEFINE_FAMILY below).
#ifndef CF_RBT_CORE_H
#define CF_RBT_CORE_H

#include "mempool/region.h"
#include "rbt/rbt_internal.h"

namespace coffer {
namespace rbt {

// One step of a descent: compares the key with x's. A key kept outside the
// node (K::kKeyInNode false) costs a second memory access at every step,
// after the node's own; both children are then requested ahead, so that the
// next node is on its way while the key is read and compared.
template <class K>
inline int Step(const Ctx &c, typename K::Probe &probe, const RbtNode *x) {
  if (!K::kKeyInNode) {
    Touch(c.NodeAt(x->left));
    Touch(c.NodeAt(x->right));
  }
  return probe.Compare(x);
}

// Fills a node to be linked: red, no links yet.
template <class S>
void Fill(S s, const Ctx &c, RbtNode *node, uint32_t word, uint8_t owns, CofferVal val) {
  s.Set(node->parent, c.nilOff);
  s.Set(node->left, c.nilOff);
  s.Set(node->right, c.nilOff);
  s.Set(node->key, word);
  s.SetByte(node->color, kRed);
  s.SetByte(node->ownsNode, owns);
  s.Set(node->val, val);
}

template <class K, class S>
RbtNode *InsertNode(RbtTree *tree, RbtNode *node, typename K::Arg key, CofferVal val, S s) {
  uint32_t word;
  if (!K::Acquire(tree, key, &word)) return nullptr;
  uint8_t owns = 0;
  if (!node) {
    node = static_cast<RbtNode *>(PoolCalloc(tree, sizeof(RbtNode)));
    if (!node) {
      K::Release(tree, word);
      return nullptr;
    }
    owns = 1;
  }
  Ctx c(tree);
  // A node the call took needs no journal: an undo gives the block back. A
  // caller's node gets its old contents back.
  if (owns)
    Fill(DirectStores{}, c, node, word, owns, val);
  else
    Fill(s, c, node, word, owns, val);

  // Equal keys go right, after every node they equal: insertion order.
  typename K::Probe probe(tree, key);
  RbtNode *y = c.nil;
  bool left = false;
  for (PoolOffset xo = c.d->root; xo != c.nilOff;) {
    y = c.NodeAt(xo);
    left = Step<K>(c, probe, y) < 0;
    probe.Went(left);
    xo = ChildLink(y, !left);
  }
  // The last comparison was against y, so it also says on which side of y
  // the node goes.
  Attach<S>(c, node, y, left);
  return node;
}

// Insertion and removal, the calls made most, branch to a guarded function
// of their own by hand: through guard::WithStores the unguarded path would
// set up the closure too.
template <class K>
[[gnu::noinline]] RbtNode *InsertJournaled(RbtTree *tree, RbtNode *node, typename K::Arg key,
                                           CofferVal val, PoolOffset g) {
  return guard::Run<guard::StrictStores>(
      tree, g, [&](auto s) { return InsertNode<K>(tree, node, key, val, s); });
}

template <class K>
RbtNode *Insert(RbtTree *tree, RbtNode *node, typename K::Arg key, CofferVal val) {
  const PoolOffset g = GuardOf(tree);
  if (__builtin_expect(g != 0, 0)) return InsertJournaled<K>(tree, node, key, val, g);
  return InsertNode<K>(tree, node, key, val, DirectStores{});
}

// Without a guard the value goes first, while z is still linked and
// counted; with one it goes once the call has committed. Blocks handed back
// in a guarded call are released at commit too.
template <class K, class S>
void RemoveNode(Ctx c, S s, RbtNode *z) {
  s.Drop(c.t, z->val);
  Unlink<S>(c, z);
  K::Release(c.t, z->key);
  if (z->ownsNode) PoolFree(c.t, z);
  s.Set(c.d->size, c.d->size - 1);
}

template <class K>
[[gnu::noinline]] void RemoveJournaled(RbtTree *tree, RbtNode *node, PoolOffset g) {
  guard::Run<guard::StrictStores>(tree, g,
                                  [&](auto s) { return RemoveNode<K>(Ctx(tree), s, node), 0; });
}

template <class K>
void Remove(RbtTree *tree, RbtNode *node) {
  const PoolOffset g = GuardOf(tree);
  if (__builtin_expect(g != 0, 0)) return RemoveJournaled<K>(tree, node, g);
  RemoveNode<K>(Ctx(tree), DirectStores{}, node);
}

// Takes every node out at once, guarded (S is StrictStores): a walk in
// order that writes no node, dropping each value (in ascending order) and
// handing back each node the tree owns and each key copy (blocks noted in
// the journal, released at commit), so the journal holds one block entry
// and one value per block rather than a removal's stores. With detach the
// record is emptied too (two words); without, the caller hands the record
// back as well.
template <class K, class S>
void DropAll(Ctx c, S s, bool detach) {
  for (RbtNode *x = Minimum(c); x;) {
    RbtNode *next = Successor(c, x);
    s.Drop(c.t, x->val);
    K::Release(c.t, x->key);
    if (x->ownsNode) PoolFree(c.t, x);
    x = next;
  }
  if (!detach) return;
  s.Set(c.d->root, c.nilOff);
  s.Set(c.d->size, 0);
}

// A guarded range removal is one guarded call, all or nothing: the whole
// tree through DropAll, any other range node by node.
template <class K>
[[gnu::noinline]] void RemoveRangeJournaled(RbtTree *tree, PoolOffset g, RbtNode *first,
                                            RbtNode *end) {
  guard::Call call;
  guard::Begin(&call, tree, g);
  const StrictStores s{&call};
  Ctx c(tree);
  if (!end && first == Minimum(c)) {
    DropAll<K>(c, s, true);
  } else {
    for (RbtNode *next; first != end; first = next) {
      next = Successor(c, first);
      RemoveNode<K>(c, s, first);
    }
  }
  guard::Commit(&call);
}

// Removes first up to but not including end (null: to the last node), in
// ascending order. Nodes keep their identity, so next stays valid.
template <class K>
void RemoveRange(RbtTree *tree, RbtNode *first, RbtNode *end) {
  if (first == end) return;
  if (const PoolOffset g = GuardOf(tree)) return RemoveRangeJournaled<K>(tree, g, first, end);
  Ctx c(tree);
  for (;;) {
    RbtNode *next = Successor(c, first);
    RemoveNode<K>(c, DirectStores{}, first);
    if (next == end) return;
    first = next;
  }
}

template <class K>
void Clear(RbtTree *tree) {
  Ctx c(tree);
  if (c.d->size == 0) return;
  RemoveRange<K>(tree, Minimum(c), nullptr);
}

// Guarded, the nodes, the tree's own sentinel and the record go in one
// guarded call; the values reach the callback once it has committed, while
// the handle still names the record.
template <class K>
[[gnu::noinline]] void FreeJournaled(RbtTree *tree, PoolOffset g) {
  guard::Call call;
  guard::Begin(&call, tree, g);
  Ctx c(tree);
  DropAll<K>(c, StrictStores{&call}, false);
  if (c.d->ownsNil) PoolFree(tree, c.nil);
  PoolFree(tree, c.d);
  guard::Commit(&call);
}

template <class K>
void FreeTree(RbtTree *tree) {
  if (!tree) return;
  auto *d = static_cast<RbtTreeData *>(tree->data);
  if (d) {
    if (const PoolOffset g = GuardOf(tree)) {
      FreeJournaled<K>(tree, g);
      tree->data = nullptr;
    } else {
      if (d->size) Clear<K>(tree);
      if (d->ownsNil) PoolFree(tree, RecordAt<RbtNode>(tree, d->nil));
      tree->data = nullptr;  // a handle the caller keeps must not point at freed memory
      PoolFree(tree, d);
    }
  }
  ReleaseHandle(tree);
}

// The first equal node on the path from the root.
template <class K>
RbtNode *Find(RbtTree *tree, typename K::Arg key) {
  Ctx c(tree);
  typename K::Probe probe(tree, key);
  for (PoolOffset xo = c.d->root; xo != c.nilOff;) {
    RbtNode *x = c.NodeAt(xo);
    int r = Step<K>(c, probe, x);
    if (r == 0) return x;
    probe.Went(r < 0);
    xo = ChildLink(x, r > 0);
  }
  return nullptr;
}

// Both bounds are one descent that remembers the last node where it went
// left: going left on equality too finds the first of an equal run, going
// right on it finds the first node past the run, without walking the run.
// The common-prefix bounds stay valid, since an equal key bounds the subtree
// it leads into like any other. The step is written as selections, which
// the compiler can make without branches.
template <class K, bool kPastEqual>
RbtNode *Bound(RbtTree *tree, typename K::Arg key) {
  Ctx c(tree);
  typename K::Probe probe(tree, key);
  RbtNode *bound = nullptr;
  for (PoolOffset xo = c.d->root; xo != c.nilOff;) {
    RbtNode *x = c.NodeAt(xo);
    int r = Step<K>(c, probe, x);
    const bool left = kPastEqual ? r < 0 : r <= 0;
    bound = left ? x : bound;
    probe.Went(left);
    xo = ChildLink(x, !left);
  }
  return bound;
}

// The first node whose key is not less than key.
template <class K>
RbtNode *LowerBound(RbtTree *tree, typename K::Arg key) {
  return Bound<K, false>(tree, key);
}

// The first node whose key is greater than key.
template <class K>
RbtNode *UpperBound(RbtTree *tree, typename K::Arg key) {
  return Bound<K, true>(tree, key);
}

// Key-independent calls, shared by the wrappers of every family.
inline RbtNode *First(RbtTree *tree) {
  Ctx c(tree);
  return c.d->size ? Minimum(c) : nullptr;
}
inline RbtNode *Next(RbtTree *tree, RbtNode *node) { return Successor(Ctx(tree), node); }
inline RbtNode *Prev(RbtTree *tree, RbtNode *node) {
  Ctx c(tree);
  return node ? Predecessor(c, node) : Maximum(c);
}
inline int32_t GetSize(RbtTree *tree) {
  return static_cast<int32_t>(static_cast<RbtTreeData *>(tree->data)->size);
}

// The exported check of the family whose keys stand in kOrder.
template <KeyOrder kOrder>
bool CheckInPool(RbtTree *tree, const char **outWhat, PoolOffset *outAt) {
  return heap::CheckInPool(tree, sizeof(RbtTreeData), CheckAs<kOrder>, outWhat, outAt);
}

}  // namespace rbt
}  // namespace coffer

// The exported calls of one family P over key policy K (KeyT is the key
// type of P's declarations in coffer/rbt.h, ORDER the order its checker
// applies). In checking builds every call that changes a tree checks it on
// the way out.
#define CF_RBT_CHECKED(tree, ORDER) \
  CF_CHECK_ON_RETURN("red-black tree", coffer::rbt::Check, tree, coffer::rbt::ORDER)
#define CF_RBT_DEFINE_FAMILY(P, K, KeyT, ORDER)                                             \
  extern "C" {                                                                              \
  RbtTree *P##_AllocTree(void) { return coffer::rbt::AllocTreeOnStdHeap(); }                \
  RbtTree *P##_AllocTreeEx(MemPool *pool) { return coffer::rbt::AllocTree(pool, nullptr); } \
  RbtTree *P##_AllocTreeWithNil(MemPool *pool, RbtNode *nil) {                              \
    return coffer::rbt::AllocTree(pool, nil);                                               \
  }                                                                                         \
  int32_t P##_CreateTreeData(RbtTree *tree, RbtNode *nil) {                                 \
    CF_RBT_CHECKED(tree, ORDER);                                                            \
    return coffer::rbt::CreateData(tree, nil);                                              \
  }                                                                                         \
  void P##_FreeTree(RbtTree *tree) { coffer::rbt::FreeTree<K>(tree); }                      \
  void P##_Clear(RbtTree *tree) {                                                           \
    CF_RBT_CHECKED(tree, ORDER);                                                            \
    coffer::rbt::Clear<K>(tree);                                                            \
  }                                                                                         \
  int32_t P##_GetSize(RbtTree *tree) { return coffer::rbt::GetSize(tree); }                 \
  FreeValFn P##_SetFreeValFn(RbtTree *tree, FreeValFn fn) {                                 \
    return coffer::SetFreeValFn(tree, fn);                                                  \
  }                                                                                         \
  MpFreeValFn P##_SetMpFreeValFn(RbtTree *tree, MpFreeValFn fn) {                           \
    return coffer::SetMpFreeValFn(tree, fn);                                                \
  }                                                                                         \
  void P##_Swap(RbtTree *tree, RbtTree *other) {                                            \
    CF_RBT_CHECKED(tree, ORDER);                                                            \
    coffer::rbt::Swap(tree, other);                                                         \
    CF_CHECK("red-black tree", coffer::rbt::Check, other, coffer::rbt::ORDER);              \
  }                                                                                         \
  RbtNode *P##_Insert(RbtTree *tree, KeyT key, CofferVal val) {                             \
    CF_RBT_CHECKED(tree, ORDER);                                                            \
    return coffer::rbt::Insert<K>(tree, nullptr, key, val);                                 \
  }                                                                                         \
  RbtNode *P##_InsertNoAlloc(RbtTree *tree, RbtNode *node, KeyT key, CofferVal val) {       \
    CF_RBT_CHECKED(tree, ORDER);                                                            \
    return coffer::rbt::Insert<K>(tree, node, key, val);                                    \
  }                                                                                         \
  void P##_Remove(RbtTree *tree, RbtNode *node) {                                           \
    CF_RBT_CHECKED(tree, ORDER);                                                            \
    coffer::rbt::Remove<K>(tree, node);                                                     \
  }                                                                                         \
  void P##_RemoveRange(RbtTree *tree, RbtNode *first, RbtNode *end) {                       \
    CF_RBT_CHECKED(tree, ORDER);                                                            \
    coffer::rbt::RemoveRange<K>(tree, first, end);                                          \
  }                                                                                         \
  RbtNode *P##_Find(RbtTree *tree, KeyT key) { return coffer::rbt::Find<K>(tree, key); }    \
  RbtNode *P##_LowerBound(RbtTree *tree, KeyT key) {                                        \
    return coffer::rbt::LowerBound<K>(tree, key);                                           \
  }                                                                                         \
  RbtNode *P##_UpperBound(RbtTree *tree, KeyT key) {                                        \
    return coffer::rbt::UpperBound<K>(tree, key);                                           \
  }                                                                                         \
  RbtNode *P##_First(RbtTree *tree) { return coffer::rbt::First(tree); }                    \
  RbtNode *P##_Next(RbtTree *tree, RbtNode *node) { return coffer::rbt::Next(tree, node); } \
  RbtNode *P##_Prev(RbtTree *tree, RbtNode *node) { return coffer::rbt::Prev(tree, node); } \
  bool P##_OpenTree(RbtTree *tree, MemPool *pool, PoolOffset record) {                      \
    return coffer::heap::OpenRecord(tree, pool, record, sizeof(RbtTreeData),                \
                                    coffer::rbt::CheckRecord);                              \
  }                                                                                         \
  bool P##_CheckTree(RbtTree *tree, const char **outWhat, PoolOffset *outAt) {              \
    return coffer::rbt::CheckInPool<coffer::rbt::ORDER>(tree, outWhat, outAt);              \
  }                                                                                         \
  }

#endif

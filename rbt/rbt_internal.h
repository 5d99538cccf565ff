// SPDX-License-Identifier: MIT
// Internal operations of the red-black trees, shared by the string, 32-bit
// integer and pointer families and visible to their tests.
//
// The balancing code knows nothing about keys: it works on links, colours
// and the sentinel. Everything key-specific lives in a key policy (see
// rbt_core.h), so the three families run one algorithm.
#ifndef CF_RBT_INTERNAL_H
#define CF_RBT_INTERNAL_H

#include <coffer/rbt.h>

#include "core/check.h"
#include "core/handle.h"
#include "mempool/guard.h"

namespace coffer {
namespace rbt {

enum : uint8_t { kBlack = 0, kRed = 1 };

// One call's view of a tree: the data record, the sentinel and the pool's
// base, resolved once. Links inside the tree are never 0 (an absent child is
// the sentinel), so they convert without a null test, and loops test them
// against nilOff before converting, so a walk converts only the nodes it
// actually visits.
//
// The balancing procedures take the view by value. A colour is a byte, and
// a store to a byte may change any memory the compiler cannot rule out, so
// a view read through a reference (or the handle's base read through the
// handle) would be loaded again after every recolouring, in the middle of
// the fix-up's chain of dependent loads. A copy of its own, whose address
// never leaves the call, stays in registers.
struct Ctx {
  RbtTree *t;
  RbtTreeData *d;
  const void *base;
  PoolOffset nilOff;
  RbtNode *nil;

  explicit Ctx(RbtTree *tree)
      : t(tree),
        d(static_cast<RbtTreeData *>(tree->data)),
        base(tree->mp.base),
        nilOff(d->nil),
        nil(NodeAt(nilOff)) {}

  // The tree's one place where offsets and nodes meet.
  RbtNode *NodeAt(PoolOffset off) const { return static_cast<RbtNode *>(LinkedAddr(base, off)); }
  PoolOffset OffsetOf(const RbtNode *n) const { return LinkedOffset(base, n); }
};

// Starts bringing the memory at p into the cache ahead of its use. The
// target's baseline instruction set has no prefetch instruction, so this is
// an ordinary load whose value is dropped: it waits for memory alongside the
// work that follows instead of before it. p must be readable.
inline void Touch(const void *p) {
  asm volatile("" : : "r"(*static_cast<const volatile unsigned char *>(p)));
}

// Each walk and balancing case has a mirror image; both are written once, for
// the side L (true: left), with the near child on that side and the far one
// opposite.
template <bool L, class Node>
inline auto &Near(Node *n) {
  return L ? n->left : n->right;
}
template <bool L, class Node>
inline auto &Far(Node *n) {
  return L ? n->right : n->left;
}

// The child link on the side a comparison chose (right: true for the right
// child). A descent's direction is a coin toss that the processor would
// mispredict at every other step, so the child is picked with a conditional
// move, not a branch. The empty asm statement hides the picked link from the
// optimiser, which would otherwise merge the choice with the search's own
// tests of the comparison and branch on it again; it emits no instruction.
inline PoolOffset ChildLink(const RbtNode *x, bool right) {
  PoolOffset link = right ? x->right : x->left;
  asm("" : "+r"(link));
  return link;
}

// The walks below are inline: they are most of the work of the public
// neighbour calls, which then convert and test only what they visit.
//
// A walk in order returns every node it passes on the way down, and every
// node it climbs to, before it enters that node's far subtree. So each such
// node's far child is loaded ahead (Touch) as soon as the node is reached:
// in a tree larger than the cache, the walk then finds it there instead of
// waiting for memory at every step.

// The last node on side L below xo (the leftmost for L true); xo is not the
// sentinel.
template <bool L>
inline RbtNode *Extreme(const Ctx &c, PoolOffset xo) {
  RbtNode *x = c.NodeAt(xo);
  Touch(c.NodeAt(Far<L>(x)));
  for (PoolOffset next; (next = Near<L>(x)) != c.nilOff;) {
    x = c.NodeAt(next);
    Touch(c.NodeAt(Far<L>(x)));
  }
  return x;
}

// x's in-order neighbour on its far side (the successor for L true): the
// nearest node of the far subtree, else the first ancestor reached from its
// near side. Null past the end.
template <bool L>
inline RbtNode *Neighbour(const Ctx &c, const RbtNode *x) {
  if (Far<L>(x) != c.nilOff) return Extreme<L>(c, Far<L>(x));
  // Climb while coming from the far side; compare offsets, not addresses.
  PoolOffset xo = c.OffsetOf(x);
  for (PoolOffset yo = x->parent; yo != c.nilOff;) {
    RbtNode *y = c.NodeAt(yo);
    if (Far<L>(y) != xo) {
      Touch(c.NodeAt(Far<L>(y)));
      return y;
    }
    xo = yo;
    yo = y->parent;
  }
  return nullptr;
}

// Neighbour walks; both return null past either end.
inline RbtNode *Successor(const Ctx &c, const RbtNode *x) { return Neighbour<true>(c, x); }
inline RbtNode *Predecessor(const Ctx &c, const RbtNode *x) { return Neighbour<false>(c, x); }
// Leftmost and rightmost nodes; null for an empty tree.
inline RbtNode *Minimum(const Ctx &c) {
  return c.d->root == c.nilOff ? nullptr : Extreme<true>(c, c.d->root);
}
inline RbtNode *Maximum(const Ctx &c) {
  return c.d->root == c.nilOff ? nullptr : Extreme<false>(c, c.d->root);
}

// The store policies of mempool/guard.h: a tree's changing calls store
// through one, chosen once per call by whether the tree has a guard.
using guard::DirectStores;
using guard::StrictStores;

// A tree's guard: kept in its sentinel's val word, which is 0 without one
// (every tree that shares the sentinel shares the guard). Older readers
// refuse a sentinel with a value, so no version that knows nothing of
// guards changes a guarded tree.
inline PoolOffset GuardOf(const RbtTree *tree) {
  const auto *d = static_cast<const RbtTreeData *>(tree->data);
  return static_cast<const RbtNode *>(LinkedAddr(tree->mp.base, d->nil))->val;
}

// Links a filled red node z below parent (the sentinel for an empty tree) on
// the given side, rebalances and counts it. Stores through S (the policy of
// the call open in this thread, S::Current()).
template <class S>
void Attach(Ctx c, RbtNode *z, RbtNode *parent, bool left);

// Takes z out of the tree and rebalances; when z has two children its
// successor node is relinked into z's place. Touches neither z's key nor its
// value, releases nothing and leaves size alone. Stores through S, as
// Attach does.
template <class S>
void Unlink(Ctx c, RbtNode *z);

// The key order a tree's checker applies: the family's own.
enum KeyOrder { kStringKeys, kInt32Keys, kPointerKeys };

// The record's own invariants, checked in constant time before anything it
// names is followed: the sentinel as every tree keeps it, the root black
// below it. With a span, the sentinel and the root are judged as blocks the
// tree allocated or its caller placed, as their ownership says
// (heap::JudgeBlock, in mempool/region.h), the sentinel held in a whole
// check (the walk holds the root), and size must fit the region. Faults are
// reported at the record.
bool CheckRecord(const RbtTree *tree, CheckFault *fault, const CheckSpan *span = nullptr);

// Verifies the invariants stated in rbt_core.cpp: the record's, colours,
// black heights, parent links, key order and size; no node has one child on
// both sides. True for a handle without data. With a span, the record, the
// sentinel, every node and key copy are judged as blocks, and held as met
// when the span has a map.
bool Check(const RbtTree *tree, KeyOrder order, CheckFault *fault, const CheckSpan *span = nullptr);
// The same with the order fixed, in the form every family's checker has.
template <KeyOrder kOrder>
bool CheckAs(const RbtTree *tree, CheckFault *fault, const CheckSpan *span) {
  return Check(tree, kOrder, fault, span);
}

// The sentinel as every tree keeps it: black, its children itself, owned,
// no value. Its parent is scratch space and may hold anything.
// Its val names the tree's guard, or is 0: judged inside span when given,
// otherwise trusted when the tree lives in a region.
bool SentinelSound(const Ctx &c, const CheckSpan *span = nullptr);

// Lifecycle steps common to the families. CreateData builds the data
// record and (without a caller's sentinel) the sentinel through the handle;
// on failure nothing stays allocated and data is null.
int32_t CreateData(RbtTree *tree, RbtNode *nil);
RbtTree *AllocTree(MemPool *pool, RbtNode *nil);
RbtTree *AllocTreeOnStdHeap();
void Swap(RbtTree *tree, RbtTree *other);
bool AttachGuard(RbtTree *tree, PoolOffset guard);

}  // namespace rbt
}  // namespace coffer

#endif

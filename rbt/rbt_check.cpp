// SPDX-License-Identifier: MIT
// The red-black trees' invariant checker: the invariants stated above the
// balancing code in rbt_core.cpp, verified by one bounded walk. Each key
// order is restated here on its own, so the checker does not trust the
// comparisons it is checking.
#include "mempool/region.h"
#include "rbt/rbt_internal.h"

namespace coffer {
namespace rbt {
namespace {

constexpr heap::BlockTexts kSentinel = CF_BLOCK_TEXTS("sentinel");
constexpr heap::BlockTexts kRoot = CF_BLOCK_TEXTS("root");
constexpr heap::BlockTexts kNode = CF_BLOCK_TEXTS("node");
constexpr heap::BlockTexts kKey = CF_BLOCK_TEXTS("key");

// A node or sentinel the tree allocated itself, or one its caller placed.
bool ByCaller(const RbtNode *x) { return x->ownsNode == 0; }

// Bytes read as signed, the terminator counting as 0.
int CompareStrings(const RbtTree *tree, uint32_t a, uint32_t b) {
  const signed char *x = RecordAt<const signed char>(tree, a);
  const signed char *y = RecordAt<const signed char>(tree, b);
  while (*x == *y && *x) ++x, ++y;
  return *x - *y;
}

int CompareSerial(const RbtTree *, uint32_t a, uint32_t b) {
  return a == b ? 0 : static_cast<int32_t>(a - b) < 0 ? -1 : 1;
}

int CompareAddresses(const RbtTree *, uint32_t a, uint32_t b) { return a < b ? -1 : a > b; }

// Whether a node may stand at depth (the root at 1) of a tree of size
// nodes: a red-black tree of n nodes is at most 2 log2(n + 1) deep, so the
// walk's recursion stays within 64 levels whatever the links say.
bool DepthPossible(uint32_t depth, uint32_t size) {
  const uint64_t n1 = uint64_t{size} + 1;
  return depth < 64 && (uint64_t{1} << depth) <= n1 * n1;
}

struct Walk {
  const Ctx &c;
  KeyOrder order;
  const CheckSpan *span;
  CheckFault *fault;
  uint32_t count = 0;
  const RbtNode *prev = nullptr;

  // The black height of the subtree at off, or -1 once a fault is reported.
  // The node count bounds the walk. Without a span, a node reached twice
  // must have been reached from one parent (its parent link names it) on
  // both sides, which is looked for; with one, every node is held as met.
  int Visit(PoolOffset off, PoolOffset parent, uint32_t depth) {
    if (off == c.nilOff) return 0;
    if (off == 0) return Fault(fault, "a link is 0 instead of the sentinel", parent), -1;
    if (++count > c.d->size) return Fault(fault, "more nodes than size counts", off), -1;
    if (!DepthPossible(depth, c.d->size))
      return Fault(fault, "deeper than its size allows", off), -1;
    if (!SpanHolds(span, off, sizeof(RbtNode)))
      return Fault(fault, "node outside the region", parent), -1;
    const RbtNode *x = c.NodeAt(off);
    if (const char *why =
            heap::JudgeBlock(span, c.base, off, sizeof(RbtNode), ByCaller(x), true, kNode))
      return Fault(fault, why, off), -1;
    if (x->parent != parent) return Fault(fault, "parent link disagrees with child link", off), -1;
    if (x->left == x->right && x->left != c.nilOff)
      return Fault(fault, "both children are the same node", off), -1;
    if (x->color > kRed) return Fault(fault, "colour neither red nor black", off), -1;
    if (x->color == kRed && (IsRed(x->left) || IsRed(x->right)))
      return Fault(fault, "red node with a red child", off), -1;
    if (order == kStringKeys)
      if (const char *why = heap::JudgeString(span, c.base, x->key, true, kKey))
        return Fault(fault, why, off), -1;
    int left = Visit(x->left, off, depth + 1);
    if (left < 0) return -1;
    static int (*const kOrders[])(const RbtTree *, uint32_t, uint32_t) = {
        CompareStrings, CompareSerial, CompareAddresses};
    if (prev && kOrders[order](c.t, prev->key, x->key) > 0)
      return Fault(fault, "keys out of order", off), -1;
    prev = x;
    int right = Visit(x->right, off, depth + 1);
    if (right < 0) return -1;
    if (left != right) return Fault(fault, "black heights differ", off), -1;
    return left + (x->color == kBlack);
  }
  // A child outside the span is reported when the walk reaches it.
  bool IsRed(PoolOffset off) const {
    return off != c.nilOff && off && SpanHolds(span, off, sizeof(RbtNode)) &&
           c.NodeAt(off)->color == kRed;
  }
};

}  // namespace

bool CheckRecord(const RbtTree *tree, CheckFault *fault, const CheckSpan *span) {
  const PoolOffset at = OffsetOf(tree, tree->data);
  if (!SpanHolds(span, at, sizeof(RbtTreeData)))
    return Fault(fault, "record outside the region", at);
  Ctx c(const_cast<RbtTree *>(tree));
  if (const char *why = heap::JudgeBlock(span, c.base, c.nilOff, sizeof(RbtNode), !c.d->ownsNil,
                                         heap::WholeCheck(span), kSentinel))
    return Fault(fault, why, at);
  // The root is judged by its ownership byte, which a caller's node has 0;
  // its links (a black node below the sentinel) tell it from other bytes.
  if (c.d->root != c.nilOff) {
    if (!SpanHolds(span, c.d->root, sizeof(RbtNode)))
      return Fault(fault, "root outside the region", at);
    const RbtNode *root = c.NodeAt(c.d->root);
    if (const char *why = heap::JudgeBlock(span, c.base, c.d->root, sizeof(RbtNode), ByCaller(root),
                                           false, kRoot))
      return Fault(fault, why, at);
    if (root->parent != c.nilOff)
      return Fault(fault, "parent link disagrees with child link", c.d->root);
    if (root->color != kBlack) return Fault(fault, "red root", c.d->root);
  }
  if (span && c.d->size > (span->hi - span->lo) / sizeof(RbtNode))
    return Fault(fault, "size larger than the region holds", at);
  if (!SentinelSound(c, span)) return Fault(fault, "sentinel changed", at);
  return true;
}

bool Check(const RbtTree *tree, KeyOrder order, CheckFault *fault, const CheckSpan *span) {
  if (!tree->data) return true;
  const PoolOffset at = OffsetOf(tree, tree->data);
  if (const char *why = heap::JudgeBlock(span, tree->mp.base, at, sizeof(RbtTreeData), false, true,
                                         heap::kRecordTexts))
    return Fault(fault, why, at);
  if (!CheckRecord(tree, fault, span)) return false;
  Ctx c(const_cast<RbtTree *>(tree));
  Walk walk{c, order, span, fault};
  if (walk.Visit(c.d->root, c.nilOff, 1) < 0) return false;
  if (walk.count != c.d->size)
    return Fault(fault, "size differs from the nodes reachable", c.d->root);
  return true;
}

bool SentinelSound(const Ctx &c, const CheckSpan *span) {
  const RbtNode *nil = c.nil;
  if (nil->left != c.nilOff || nil->right != c.nilOff || nil->color != kBlack || nil->ownsNode != 1)
    return false;
  if (nil->val == 0) return true;
  return guard::Kept(c.base, span, nil->val);
}

}  // namespace rbt
}  // namespace coffer

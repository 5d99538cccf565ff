// SPDX-License-Identifier: MIT
// Red-black balancing on a tree with a sentinel, shared by every key family:
// rotations, insertion fix-up, removal with successor relinking, and the
// key-independent parts of the lifecycle. The neighbour walks are inline, in
// rbt_internal.h.
//
// The invariants every call below restores before it returns (Check
// verifies them in checking builds):
//   1. every node is red or black; the root and the sentinel are black;
//   2. a red node has two black children (absent children are the sentinel);
//   3. every path from a node down to the sentinel passes the same number of
//      black nodes (its black height);
//   4. parent links mirror child links; the root's parent is the sentinel;
//   5. in-order, keys never decrease, and equal keys stand in insertion
//      order (an equal key is placed to the right);
//   6. size counts the nodes reachable from the root;
//   7. the sentinel's left and right name itself. Its parent is scratch
//      space for the removal fix-up, written only there.
// Nodes never move between records: removal relinks the successor node
// instead of copying its contents, so a node pointer stays valid until that
// very node is removed.
#include <cstddef>

#include "mempool/region.h"
#include "rbt/rbt_internal.h"

static_assert(sizeof(RbtTreeData) == 16, "RbtTreeData is 16 bytes");
static_assert(offsetof(RbtTreeData, root) == 0 && offsetof(RbtTreeData, nil) == 4 &&
                  offsetof(RbtTreeData, ownsNil) == 8 && offsetof(RbtTreeData, size) == 12,
              "RbtTreeData layout");
static_assert(sizeof(RbtTreeData::ownsNil) == 4 && sizeof(RbtTreeData::size) == 4,
              "ownsNil and size are 32-bit");
static_assert(sizeof(RbtNode) == 24, "RbtNode is 24 bytes");
static_assert(offsetof(RbtNode, parent) == 0 && offsetof(RbtNode, left) == 4 &&
                  offsetof(RbtNode, right) == 8 && offsetof(RbtNode, key) == 12 &&
                  offsetof(RbtNode, color) == 16 && offsetof(RbtNode, ownsNode) == 17 &&
                  offsetof(RbtNode, reserved) == 18 && offsetof(RbtNode, val) == 20,
              "RbtNode layout");
static_assert(sizeof(RbtNode::key) == 4 && sizeof(RbtNode::val) == 4 &&
                  sizeof(RbtNode::color) == 1 && sizeof(RbtNode::ownsNode) == 1,
              "RbtNode field widths");

namespace coffer {
namespace rbt {
namespace {

// Every store below goes through a store policy S (mempool/guard.h): the
// stores themselves for a tree without a guard, journaled ones for a guarded
// tree. Each procedure is instantiated for both. The journaled policy is
// StrictStores, which tests no store for the block the call took: the one
// store into a node the call took goes through SetNew, which does.

// The word that links to the node at old: its parent's child link, or root.
inline PoolOffset &LinkTo(const Ctx &c, PoolOffset parent, PoolOffset old) {
  if (parent == c.nilOff) return c.d->root;
  RbtNode *p = c.NodeAt(parent);
  // The side is picked as an address, not by a branch on it (see ChildLink).
  return p->left == old ? p->left : p->right;
}

// Points whatever linked to old at repl (written out rather than through
// LinkTo, which costs the unguarded removal two instructions).
template <class S>
inline void ReplaceChild(const Ctx &c, S s, PoolOffset parent, PoolOffset old, PoolOffset repl) {
  if (parent == c.nilOff) {
    s.Set(c.d->root, repl);
    return;
  }
  RbtNode *p = c.NodeAt(parent);
  s.Set(p->left == old ? p->left : p->right, repl);
}

inline uint8_t ColorOf(const Ctx &c, PoolOffset off) { return c.NodeAt(off)->color; }

// Lifts x's far child y into x's place: Rotate<true> is the left rotation.
// It never writes the sentinel, so a shared sentinel stays untouched.
template <bool L, class S>
void Turn(const Ctx &c, S s, RbtNode *x, PoolOffset xo, RbtNode *y, PoolOffset yo) {
  s.Set(Far<L>(x), Near<L>(y));
  if (Near<L>(y) != c.nilOff) s.Set(c.NodeAt(Near<L>(y))->parent, xo);
  s.Set(y->parent, x->parent);
  ReplaceChild(c, s, x->parent, xo, yo);
  s.Set(Near<L>(y), xo);
  s.Set(x->parent, yo);
}

// Journaled, the six words a rotation stores are journaled at once.
template <bool L, class S>
void Rotate(const Ctx &c, S s, RbtNode *x) {
  PoolOffset xo = c.OffsetOf(x), yo = Far<L>(x);
  RbtNode *y = c.NodeAt(yo);
  const PoolOffset b = Near<L>(y);
  const uint32_t *const words[] = {&Far<L>(x),  b != c.nilOff ? &c.NodeAt(b)->parent : nullptr,
                                   &y->parent,  &LinkTo(c, x->parent, xo),
                                   &Near<L>(y), &x->parent};
  Turn<L>(c, s.JournalAll(words), x, xo, y, yo);
}

// One step of the insertion fix-up for a red z whose red parent p is the
// child on side L of g (invariant 2 broken between z and p). Returns the
// node to go on from.
template <bool L, class S>
RbtNode *InsertStep(const Ctx &c, S s, RbtNode *z, RbtNode *p, RbtNode *g) {
  RbtNode *u = c.NodeAt(Far<L>(g));
  if (u->color == kRed) {
    // Case 1, red uncle: push g's blackness down to p and u; g may now
    // break invariant 2 with its own parent, so go on from g.
    s.SetByte(p->color, kBlack);
    s.SetByte(u->color, kBlack);
    s.SetByte(g->color, kRed);
    return g;
  }
  if (Far<L>(p) == c.OffsetOf(z)) {
    // Case 2, black uncle and z an inner grandchild: rotate it outward,
    // which turns this into case 3 with the roles of z and p exchanged.
    z = p;
    Rotate<L>(c, s, z);
    p = c.NodeAt(z->parent);
  }
  // Case 3, black uncle and z an outer grandchild: rotate g down to the far
  // side and swap its colour with p's. No red pair remains.
  s.SetByte(p->color, kBlack);
  s.SetByte(g->color, kRed);
  Rotate<!L>(c, s, g);
  return z;
}

template <class S>
void InsertFixup(const Ctx &c, S s, RbtNode *z) {
  for (;;) {
    PoolOffset po = z->parent;
    RbtNode *p = c.NodeAt(po);  // the sentinel (black) above the root ends the loop
    if (p->color != kRed) break;
    RbtNode *g = c.NodeAt(p->parent);  // exists: a red parent is never the root
    z = g->left == po ? InsertStep<true>(c, s, z, p, g) : InsertStep<false>(c, s, z, p, g);
  }
  RbtNode *root = c.NodeAt(c.d->root);
  if (!S::kJournaled || root->color != kBlack) s.SetByte(root->color, kBlack);
}

// One step of the removal fix-up for a doubly black x that is the child on
// side L of p. Returns the offset of the node to go on from: p to climb, the
// root once the extra black has been absorbed.
template <bool L, class S>
PoolOffset DeleteStep(const Ctx &c, S s, PoolOffset po) {
  RbtNode *p = c.NodeAt(po);
  RbtNode *w = c.NodeAt(Far<L>(p));  // x's sibling: never the sentinel
  if (w->color == kRed) {
    // Case 1, red sibling: rotate it above p so that x gets a black
    // sibling, then go on with cases 2 to 4.
    s.SetByte(w->color, kBlack);
    s.SetByte(p->color, kRed);
    Rotate<L>(c, s, p);
    w = c.NodeAt(Far<L>(p));
  }
  if (ColorOf(c, w->left) == kBlack && ColorOf(c, w->right) == kBlack) {
    // Case 2, black sibling with black children: take one black off both
    // sides by making w red; the extra black climbs to p.
    s.SetByte(w->color, kRed);
    return po;
  }
  if (ColorOf(c, Far<L>(w)) == kBlack) {
    // Case 3, only w's near child is red: rotate it above w, which turns
    // this into case 4.
    s.SetByte(c.NodeAt(Near<L>(w))->color, kBlack);
    s.SetByte(w->color, kRed);
    Rotate<!L>(c, s, w);
    w = c.NodeAt(Far<L>(p));
  }
  // Case 4, w's far child is red: rotate w above p and recolour; the extra
  // black is absorbed and the fix-up ends.
  s.SetByte(w->color, p->color);
  s.SetByte(p->color, kBlack);
  s.SetByte(c.NodeAt(Far<L>(w))->color, kBlack);
  Rotate<L>(c, s, p);
  return c.d->root;
}

// x may be the sentinel; its parent field was set by the caller for this.
template <class S>
void DeleteFixup(const Ctx &c, S s, PoolOffset xo) {
  RbtNode *x = c.NodeAt(xo);
  while (xo != c.d->root && x->color == kBlack) {
    PoolOffset po = x->parent;
    xo = c.NodeAt(po)->left == xo ? DeleteStep<true>(c, s, po) : DeleteStep<false>(c, s, po);
    x = c.NodeAt(xo);
  }
  // Never recolours the sentinel: it is black already, and a caller's
  // sentinel may be shared with other trees.
  if (x->color != kBlack) s.SetByte(x->color, kBlack);
}

// Puts y where z stands: the link to z, z's links and colour, and the
// parent links of z's children.
template <class S>
void TakePlace(const Ctx &c, S s, const RbtNode *z, PoolOffset zo, RbtNode *y, PoolOffset yo) {
  ReplaceChild(c, s, z->parent, zo, yo);
  s.Set(y->parent, z->parent);
  s.Set(y->left, z->left);
  s.Set(y->right, z->right);
  s.SetByte(y->color, z->color);
  s.Set(c.NodeAt(z->left)->parent, yo);
  s.Set(c.NodeAt(z->right)->parent, yo);
}

}  // namespace

template <class S>
void Attach(Ctx c, RbtNode *z, RbtNode *parent, bool left) {
  const S s = S::Current();
  PoolOffset zo = c.OffsetOf(z);
  s.SetNew(z->parent, c.OffsetOf(parent));
  if (parent == c.nil)
    s.Set(c.d->root, zo);
  else if (left)
    s.Set(parent->left, zo);
  else
    s.Set(parent->right, zo);
  InsertFixup(c, s, z);
  s.Set(c.d->size, c.d->size + 1);
}

template <class S>
void Unlink(Ctx c, RbtNode *z) {
  const S s = S::Current();
  PoolOffset zo = c.OffsetOf(z);
  RbtNode *y = (z->left == c.nilOff || z->right == c.nilOff) ? z : Successor(c, z);
  PoolOffset yo = c.OffsetOf(y);
  PoolOffset xo = y->left != c.nilOff ? y->left : y->right;
  // Also for the sentinel: the fix-up climbs from it through this field.
  // The sentinel's parent is scratch space, which no undo needs back.
  if (xo == c.nilOff)
    c.nil->parent = y->parent;
  else
    s.Set(c.NodeAt(xo)->parent, y->parent);
  ReplaceChild(c, s, y->parent, yo, xo);
  if (y->color == kBlack) DeleteFixup(c, s, xo);
  if (y == z) return;
  // The successor node itself takes z's place, so no key or value changes
  // node. The fix-up ran with z standing where y now goes, which gives the
  // same shape and colours as copying y's contents into z. Journaled, the
  // seven words it stores are journaled at once, as a rotation's are.
  const uint32_t *const words[] = {&LinkTo(c, z->parent, zo),
                                   &y->parent,
                                   &y->left,
                                   &y->right,
                                   guard::WordOf(y->color),
                                   &c.NodeAt(z->left)->parent,
                                   &c.NodeAt(z->right)->parent};
  TakePlace(c, s.JournalAll(words), z, zo, y, yo);
}

template void Attach<DirectStores>(Ctx, RbtNode *, RbtNode *, bool);
template void Attach<guard::StrictStores>(Ctx, RbtNode *, RbtNode *, bool);
template void Unlink<DirectStores>(Ctx, RbtNode *);
template void Unlink<guard::StrictStores>(Ctx, RbtNode *);

int32_t CreateData(RbtTree *tree, RbtNode *nil) {
  auto *d = static_cast<RbtTreeData *>(PoolCalloc(tree, sizeof(RbtTreeData)));
  tree->data = d;
  if (!d) return 0;
  uint32_t ownsNil = 0;
  if (!nil) {
    nil = static_cast<RbtNode *>(PoolCalloc(tree, sizeof(RbtNode)));
    if (!nil) {
      PoolFree(tree, d);
      tree->data = nullptr;
      return 0;
    }
    ownsNil = 1;
  }
  PoolOffset nilOff = OffsetOf(tree, nil);
  d->root = d->nil = nilOff;
  d->ownsNil = ownsNil;
  d->size = 0;
  // Every field but key: a caller's sentinel keeps whatever key it holds,
  // and a guard it names (RBT_AttachGuard), which the trees that share it
  // keep relying on; any other val is cleared.
  const bool guarded = !ownsNil && heap::RunsRegion(&tree->mp) &&
                       guard::Names(tree->mp.base, heap::ViewOfPool(&tree->mp).limit, nil->val);
  nil->parent = nil->left = nil->right = nilOff;
  nil->color = kBlack;
  nil->ownsNode = 1;
  if (!guarded) nil->val = 0;
  return 1;
}

RbtTree *AllocTree(MemPool *pool, RbtNode *nil) {
  RbtTree *tree = AllocHandle(pool);
  if (!tree) return nullptr;
  if (!CreateData(tree, nil)) {
    ReleaseHandle(tree);
    return nullptr;
  }
  return tree;
}

RbtTree *AllocTreeOnStdHeap() {
  MemPool pool;
  MemPool_InitOnStdHeap(&pool);
  return AllocTree(&pool, nullptr);
}

// ownsNil travels with nil, so each flag keeps describing the sentinel it
// was set for and a free never releases a caller's sentinel nor leaks the
// tree's own.
// Guarded (either tree: the guards travel with the sentinels), the eight
// words are journaled in that guard, so the two trees should share it.
void Swap(RbtTree *tree, RbtTree *other) {
  auto *a = static_cast<RbtTreeData *>(tree->data);
  auto *b = static_cast<RbtTreeData *>(other->data);
  RbtTreeData tmp = *a;  // root, nil, ownsNil and size: the whole record
  const PoolOffset g = GuardOf(tree) ? GuardOf(tree) : GuardOf(other);
  if (!g) {
    *a = *b;
    *b = tmp;
    return;
  }
  guard::Call call;
  guard::Begin(&call, tree, g);
  const StrictStores s{&call};
  auto *wa = reinterpret_cast<uint32_t *>(a), *wb = reinterpret_cast<uint32_t *>(b);
  auto *wt = reinterpret_cast<uint32_t *>(&tmp);
  for (int i = 0; i < 4; i++) s.Set(wa[i], wb[i]);
  for (int i = 0; i < 4; i++) s.Set(wb[i], wt[i]);
  guard::Commit(&call);
}

// One store makes the tree guarded; a sentinel that names another guard
// keeps it.
bool AttachGuard(RbtTree *tree, PoolOffset guard) {
  if (!guard::Joinable(tree, guard)) return false;
  Ctx c(tree);
  if (c.nil->val != 0) return c.nil->val == guard;
  c.nil->val = guard;
  return true;
}

}  // namespace rbt
}  // namespace coffer

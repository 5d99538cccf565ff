// SPDX-License-Identifier: MIT
// Associative arrays over the string tree: path-keyed values, a value count
// per subtree, and array templates. Under any node, a child named "#" or "##"
// is the template (representative) of the array whose elements are the
// siblings keyed "#x..." or "##x..."; an element missing from the tree reads
// as its template, is made as a copy of it, and receives whatever is inserted
// or removed through the template while it exists.
//
// Paths are walked in place: each component is cut by overwriting the
// separator behind it with NUL while it is looked up, and the separator goes
// back before the walk moves on, so one remainder can be handed to several
// elements in turn and then walked by the caller itself.
//
// Insertion, removal and propagation are one loop over a stack of frames
// (see Walk), not calls of each other: a path may be as long as memory
// allows, and so may the nesting of templates along it.
#include <coffer/hstaa.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hst/hst_internal.h"

static_assert(offsetof(HstaaTree, hst) == 0, "an HstaaTree is also an HstTree and a MemPool");
static_assert(offsetof(HstaaTree, cloneValFn) == sizeof(HstTree) &&
                  offsetof(HstaaTree, insertValFn) == sizeof(HstTree) + 4 &&
                  offsetof(HstaaTree, removeValFn) == sizeof(HstTree) + 8,
              "HstaaTree member order");
static_assert(offsetof(HstNode, subtreeValCount) == 16 && sizeof(HstNode) == 20,
              "the value count is the fifth word of a node");

namespace {

using coffer::hst::Children;
using coffer::hst::CloneSubtree;
using coffer::hst::CopyPath;
using coffer::hst::Data;
using coffer::hst::FindChildIn;
using coffer::hst::Guarded;
using coffer::hst::InsertChild;
using coffer::hst::NameCut;
using coffer::hst::NodeAt;
using coffer::hst::ParentOf;
using coffer::hst::RemoveSubtree;
using coffer::hst::Root;

// Checking builds check the tree and its value counts whenever a call that
// may have changed them returns; the counts hold then, since every change is
// carried up to the root at once.
#define CF_HSTAA_CHECKED(tree) \
  CF_CHECK_ON_RETURN("associative array", coffer::hst::Check, &(tree)->hst, true)

// The two marks. Callers may compare the pointers: there is one of each.
const char kMark[] = "#";
const char kDoubleMark[] = "##";

char Separator(HstaaTree *tree) { return Data(&tree->hst)->separator; }

// The template that an element key falls back on, if node has one.
HstNode *FindRep(HstaaTree *tree, HstNode *node, const char *key) {
  const char *mark = HSTAA_GetArrayRep(key);
  return mark ? HST_FindChild(&tree->hst, node, mark) : nullptr;
}

// Adds delta to the value count of node and of every ancestor up to the
// root, with 32-bit wrap-around (a count pushed past the int32 range must
// not be undefined behaviour). The root's parent word is no node.
template <class S>
void AdjustCounts(S s, HstTree *tree, HstNode *node, int32_t delta) {
  if (delta == 0) return;
  HstNode *root = Root(tree);
  for (; node; node = node == root ? nullptr : ParentOf(tree, node))
    s.Set(node->subtreeValCount, static_cast<int32_t>(static_cast<uint32_t>(node->subtreeValCount) +
                                                      static_cast<uint32_t>(delta)));
}

// Finds the child named key, or makes it: as a copy of its array's template
// when there is one (the copied values then count in node and above), else
// as a plain node without values. *plain tells which way it was made.
template <class S>
HstNode *InsertStep(S s, HstaaTree *tree, HstNode *node, const char *key, bool *plain) {
  HstTree *h = &tree->hst;
  *plain = false;
  int32_t slot;  // one search: where a plain child goes when there is none
  if (HstNode *child = FindChildIn(h, node, key, &slot)) return child;
  if (HstNode *rep = FindRep(tree, node, key)) {
    HstNode *copy = CloneSubtree(s, h, rep, tree->cloneValFn, key, node);
    if (copy) AdjustCounts(s, h, node, copy->subtreeValCount);
    return copy;
  }
  HstNode *child = InsertChild(s, h, node, key, Data(h)->defaultVal, slot);
  *plain = child != nullptr;
  return child;
}

// After a removal below child (named key, under node): drops child when it
// holds nothing, or when it is an element that holds just as many values as
// its template and so adds nothing a lookup through the template would not
// find.
template <class S>
void PruneAfterRemoval(S s, HstaaTree *tree, HstNode *node, HstNode *child, const char *key) {
  int32_t n = child->subtreeValCount;
  bool prune = n == 0;
  if (!prune) {
    HstNode *rep = FindRep(tree, node, key);
    prune = rep && rep->subtreeValCount == n;
  }
  if (!prune) return;
  RemoveSubtree(s, &tree->hst, child);
  AdjustCounts(s, &tree->hst, node, -n);
}

// What a frame does: walk a path from a node, inserting or removing at its
// end, or walk the elements of a template, starting such a walk in each.
enum Kind : int32_t { kInsert, kRemove, kPropagate };

struct Frame {
  Kind kind;
  int32_t mode;      // propagation: the mode it was given
  HstNode *node;     // insertion, removal: where the walk stands; propagation: the parent
  HstNode *start;    // removal: where the walk began, which it never prunes
  HstNode *made;     // insertion: the topmost plain node the walk made, or null
  HstNode *elem;     // propagation: the element whose walk runs on top of it, or null
  char *path;        // a walk's names still to go (at the target when null or empty);
                     // a propagation's path below each element
  const char *mark;  // propagation: the template's key
  int32_t index;     // propagation: the element's position; -1 before the first

  static Frame PathWalk(Kind kind, HstNode *node, char *path) {
    return Frame{kind, 0, node, node, nullptr, nullptr, path, nullptr, -1};
  }
  static Frame Elements(int32_t mode, HstNode *parent, const char *mark, char *rest) {
    return Frame{kPropagate, mode, parent, nullptr, nullptr, nullptr, rest, mark, -1};
  }
};

// The work of one call: a stack of frames, run by one loop. A walk that
// passes a template pushes a propagation over its elements, which pushes a
// walk for each element in turn; a frame that ends is popped and leaves its
// result to the one below. Between two steps:
// - the frames from the bottom up alternate walk, propagation, walk, ...
//   (from a propagation when HSTAAPropagateVal was called): a walk under a
//   propagation has stepped onto the template already and goes on below it
//   when the propagation ends; a propagation under a walk has that walk's
//   element as elem;
// - the path is whole: a name is cut only within the step that looks it up;
// - each walk a propagation starts walks the text after one more template
//   name, so the stack holds at most two frames per "#" or "##" in the
//   path, and one more.
// The first frames lie in the object; more come from malloc. When malloc
// refuses, the frame that does not fit runs on a walk of its own, a level
// down the call stack, and its result comes back as if it had run here: a
// refusal changes which stack holds the frames, never the outcome.
template <class S>
class Walk {
 public:
  Walk(S s, HstaaTree *tree, CofferVal val)
      : s_(s), tree_(tree), val_(val), sep_(Separator(tree)) {}
  ~Walk() {
    if (frames_ != inline_) std::free(frames_);
  }
  Walk(const Walk &) = delete;
  Walk &operator=(const Walk &) = delete;

  // Runs first and every frame it leads to; then target() is the node an
  // insertion stored at (null when it failed), and ok() whether a
  // propagation ran to its end.
  void Run(const Frame &first) {
    frames_[depth_++] = first;
    while (depth_) {
      Frame &top = frames_[depth_ - 1];
      if (top.kind == kInsert)
        Insert(top);
      else if (top.kind == kRemove)
        Remove(top);
      else
        Propagate(top);
    }
  }
  HstNode *target() const { return target_; }
  bool ok() const { return ok_; }

 private:
  static constexpr uint32_t kInlineFrames = 16;

  // The steps. Each ends with Done or Push or neither, never both, and
  // touches its frame no more after them: Push may move the frames.
  void Insert(Frame &f);
  void Remove(Frame &f);
  void Propagate(Frame &f);

  void Done(bool ok, HstNode *target = nullptr) {
    depth_--;
    ok_ = ok;
    target_ = target;
  }
  void Push(const Frame &f) {
    if (depth_ == room_ && !Grow()) {
      Walk nested(s_, tree_, val_);
      nested.Run(f);
      ok_ = nested.ok_;
      target_ = nested.target_;
      return;
    }
    frames_[depth_++] = f;
  }
  bool Grow() {
    if (room_ > SIZE_MAX / 2 / sizeof(Frame)) return false;
    const size_t bytes = 2 * room_ * sizeof(Frame);
    Frame *grown = static_cast<Frame *>(frames_ == inline_ ? std::malloc(bytes)
                                                           : std::realloc(frames_, bytes));
    if (!grown) return false;
    if (frames_ == inline_) std::memcpy(grown, inline_, sizeof inline_);
    frames_ = grown;
    room_ *= 2;
    return true;
  }

  S s_;
  HstaaTree *tree_;
  CofferVal val_;
  char sep_;
  bool ok_ = true;
  HstNode *target_ = nullptr;
  uint32_t depth_ = 0, room_ = kInlineFrames;
  Frame *frames_ = inline_;
  Frame inline_[kInlineFrames];
};

// One name of the path, or the target: there insertValFn merges the operand.
template <class S>
void Walk<S>::Insert(Frame &f) {
  HstTree *h = &tree_->hst;
  if (f.path && *f.path) {
    HstNode *parent = f.node;
    bool plain, rep;
    {
      NameCut cut(f.path, sep_);
      f.node = InsertStep(s_, tree_, parent, f.path, &plain);
      rep = HSTAA_IsArrayRep(f.path);
      f.path = cut.Rest();
    }
    if (!f.node) return Done(false);
    if (plain && !f.made) f.made = f.node;
    // Elements take the value before their template; a refusal there does
    // not stop the insertion into the template.
    if (rep) Push(Frame::Elements(HSTAA_PROPAGATE_INSERT, parent, HST_GetKey(h, f.node), f.path));
    return;
  }
  // out starts as the current value, so a callback that accepts without
  // writing it leaves the value as it was.
  CofferVal cur = HST_GetVal(h, f.node);
  CofferVal out = cur;
  if (tree_->insertValFn(tree_, cur, val_, &out)) {
    s_.Set(f.node->val, out);
    AdjustCounts(s_, h, f.node, 1);
    return Done(true, f.node);
  }
  // Refused: leave no empty node of this walk's making behind. Values that
  // were there before, and those carried into elements, stay.
  if (f.made && f.made->subtreeValCount == 0) RemoveSubtree(s_, h, f.made);
  Done(false);
}

// One name of the path; or, at the target (removeValFn takes the operand
// out) or at a missing name, the whole way back up, pruning.
template <class S>
void Walk<S>::Remove(Frame &f) {
  HstTree *h = &tree_->hst;
  if (f.path && *f.path) {
    HstNode *parent = f.node, *child;
    bool rep;
    {
      NameCut cut(f.path, sep_);
      child = HST_FindChild(h, parent, f.path);
      rep = HSTAA_IsArrayRep(f.path);
      f.path = cut.Rest();
    }
    // A missing name ends the way down; a missing element is not looked for
    // in its template, whose values belong to the template alone.
    if (child) {
      f.node = child;
      // The elements first, before the template's own subtree is touched.
      if (rep) Push(Frame::Elements(HSTAA_PROPAGATE_REMOVE, parent, HST_GetKey(h, child), f.path));
      return;
    }
  } else {
    CofferVal cur = HST_GetVal(h, f.node);
    CofferVal out = cur;
    if (tree_->removeValFn(tree_, cur, val_, &out)) {
      s_.Set(f.node->val, out);
      AdjustCounts(s_, h, f.node, -1);
    }
  }
  // Every node passed, deepest first, but the start. A node's name is the
  // name the way down looked it up by.
  for (HstNode *child = f.node; child != f.start;) {
    HstNode *parent = ParentOf(h, child);
    PruneAfterRemoval(s_, tree_, parent, child, HST_GetKey(h, child));
    child = parent;
  }
  Done(true);
}

// The next element of the template's array, after what the walk in the
// previous one left to do.
template <class S>
void Walk<S>::Propagate(Frame &f) {
  HstTree *h = &tree_->hst;
  if (f.index < 0) {
    // The elements of an array follow its template in key order, so only
    // that run is visited: found by bisection, ended by the first other key.
    if (!HSTAA_IsArrayRep(f.mark) || !f.node->children) return Done(true);
    EsaArray kids = Children(h, f.node);
    int32_t i;
    if (!ESA_Find(&kids, f.mark, &i)) return Done(true);
    f.index = i + 1;
  } else if (HstNode *elem = f.elem) {  // its walk has ended
    f.elem = nullptr;
    if (f.mode == HSTAA_PROPAGATE_INSERT && !ok_) return Done(false);
    if (f.mode == HSTAA_PROPAGATE_REMOVE && elem->subtreeValCount == 0)
      // Nothing left in it: drop it, and look at the same position again,
      // where the next element now stands. It held no values, so no count
      // changes.
      RemoveSubtree(s_, h, elem);
    else
      f.index++;
  }
  EsaArray kids = Children(h, f.node);
  HstNode *elem = NodeAt(h, static_cast<PoolOffset>(ESA_GetVal(&kids, f.index)));
  if (!elem) return Done(true);
  const char *elemMark = HSTAA_GetArrayRep(HST_GetKey(h, elem));
  if (!elemMark || std::strcmp(elemMark, f.mark) != 0) return Done(true);
  if (f.mode != HSTAA_PROPAGATE_INSERT && f.mode != HSTAA_PROPAGATE_REMOVE) {
    f.index++;  // any other mode only walks
    return;
  }
  f.elem = elem;
  Push(Frame::PathWalk(f.mode == HSTAA_PROPAGATE_INSERT ? kInsert : kRemove, elem, f.path));
}

}  // namespace

extern "C" {

void HSTAAAdjustSubtreeValCount(HstTree *tree, HstNode *node, int32_t delta) {
  Guarded(tree, [&](auto s) { return AdjustCounts(s, tree, node, delta), 0; });
}

int32_t HSTAA_GetSubtreeValCount(HstaaTree *, HstNode *node) { return node->subtreeValCount; }

bool HSTAA_IsArrayRep(const char *key) {
  return key[0] == '#' && (key[1] == '\0' || (key[1] == '#' && key[2] == '\0'));
}

const char *HSTAA_GetArrayRep(const char *key) {
  if (key[0] != '#') return nullptr;
  if (key[1] == '#') return key[2] != '\0' ? kDoubleMark : nullptr;
  return key[1] != '\0' ? kMark : nullptr;
}

bool HSTAA_IsArrayIndex(const char *key) { return HSTAA_GetArrayRep(key) != nullptr; }

HstNode *HSTAAFindPrefix(HstaaTree *tree, HstNode *node, char *path, bool *outComplete) {
  if (!path || !*path) {
    *outComplete = node != nullptr;
    return node;
  }
  const char sep = Separator(tree);
  for (;;) {
    NameCut cut(path, sep);
    HstNode *child = HST_FindChild(&tree->hst, node, path);
    if (!child) child = FindRep(tree, node, path);
    if (!child) {
      // The unresolved component is left terminated.
      cut.Keep();
      *outComplete = false;
      return node;
    }
    if (cut.IsLast()) {
      *outComplete = true;
      return child;
    }
    node = child;
    path = cut.Rest();
  }
}

HstNode *HSTAA_FindPrefix(HstaaTree *tree, const char *path, bool *outComplete) {
  HstNode *root = HST_GetRoot(&tree->hst);
  if (!*path) {
    // No leading character to skip, so nothing of the path was resolved.
    *outComplete = false;
    return root;
  }
  char *copy = CopyPath(path);
  if (!copy) return nullptr;
  HstNode *found = HSTAAFindPrefix(tree, root, copy + 1, outComplete);
  std::free(copy);
  return found;
}

HstNode *HSTAAInsert(HstaaTree *tree, HstNode *node, char *path, CofferVal val) {
  CF_HSTAA_CHECKED(tree);
  return Guarded(&tree->hst, [&](auto s) {
    Walk<decltype(s)> walk(s, tree, val);
    walk.Run(Frame::PathWalk(kInsert, node, path));
    return walk.target();
  });
}

HstNode *HSTAA_Insert(HstaaTree *tree, const char *path, CofferVal val) {
  if (!*path) return nullptr;
  char *copy = CopyPath(path);
  if (!copy) return nullptr;
  HstNode *target = HSTAAInsert(tree, HST_GetRoot(&tree->hst), copy + 1, val);
  std::free(copy);
  return target;
}

void HSTAARemove(HstaaTree *tree, HstNode *node, char *path, CofferVal val) {
  CF_HSTAA_CHECKED(tree);
  Guarded(&tree->hst, [&](auto s) {
    Walk<decltype(s)> walk(s, tree, val);
    walk.Run(Frame::PathWalk(kRemove, node, path));
    return 0;
  });
}

bool HSTAA_Remove(HstaaTree *tree, const char *path, CofferVal val) {
  if (!*path) return true;  // names nothing, so there is nothing to remove
  char *copy = CopyPath(path);
  if (!copy) return false;
  HSTAARemove(tree, HST_GetRoot(&tree->hst), copy + 1, val);
  std::free(copy);
  return true;
}

bool HSTAAPropagateVal(HstaaTree *tree, int32_t mode, HstNode *parent, HstNode *rep, char *rest,
                       CofferVal val) {
  CF_HSTAA_CHECKED(tree);
  return Guarded(&tree->hst, [&](auto s) {
    Walk<decltype(s)> walk(s, tree, val);
    walk.Run(Frame::Elements(mode, parent, HST_GetKey(&tree->hst, rep), rest));
    return walk.ok();
  });
}

}  // extern "C"

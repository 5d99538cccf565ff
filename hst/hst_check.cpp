// SPDX-License-Identifier: MIT
// The string tree's invariant checker (see hst_internal.h), with the value
// counts of the associative-array layer as an option: both are one walk.
#include <cstring>

#include "hst/hst_internal.h"
#include "mempool/region.h"

namespace coffer {
namespace hst {
namespace {

constexpr heap::BlockTexts kRoot = CF_BLOCK_TEXTS("root");
constexpr heap::BlockTexts kNode = CF_BLOCK_TEXTS("node");
constexpr heap::BlockTexts kKey = CF_BLOCK_TEXTS("key");
constexpr heap::BlockTexts kChildArray = CF_BLOCK_TEXTS("child array");

// Holds a node and its name as met; null, or the fault's text.
const char *Meet(const HstTree *tree, const CheckSpan *span, PoolOffset off) {
  if (const char *why =
          heap::JudgeBlock(span, tree->mp.base, off, sizeof(HstNode), false, true, kNode))
    return why;
  const HstNode *node = NodeAt(tree, off);
  if (node->key == 0) return "node without a name";
  return heap::JudgeString(span, tree->mp.base, node->key, true, kKey);
}

// A node whose children are being visited: the next entry, and the sum of
// the value counts of the children met so far.
struct Frame {
  PoolOffset node;
  int32_t next;
  int64_t below;
};

// A depth-first walk with a stack of its own on the process heap: a path
// tree may be as deep as it has nodes, more than the call stack would take.
struct Walk {
  const HstTree *tree;
  bool counts;
  CheckFault *fault;
  const CheckSpan *span;
  int32_t seen = 0;
  Frame *stack = nullptr;
  uint32_t depth = 0, room = 0;

  ~Walk() { CheckFree(stack); }

  // Counts the node at off (met already: inside the span, held with its
  // name) and checks its child array; pushes it when it has children to
  // visit. The node count bounds the walk; with a span, a node is met once.
  bool Enter(PoolOffset off) {
    const HstNode *node = NodeAt(tree, off);
    if (++seen > Data(tree)->size) return Fault(fault, "more nodes than size counts", off);
    if (counts && node->subtreeValCount < 0) return Fault(fault, "negative value count", off);
    if (!node->children) return true;
    EsaArray kids = Children(tree, node);
    if (!esa::Check(&kids, fault, span)) return false;
    if (depth == room) {
      room = room ? 2 * room : 64;
      auto *grown = static_cast<Frame *>(CheckRealloc(stack, room * sizeof(Frame)));
      if (!grown) return Fault(fault, kCheckerOutOfMemory, off);
      stack = grown;
    }
    stack[depth++] = Frame{off, 0, 0};
    return true;
  }

  // Checks the next child entry of the node on top and enters the child, or,
  // past the last entry, checks the node's count and leaves it.
  bool Step() {
    Frame &f = stack[depth - 1];
    const HstNode *node = NodeAt(tree, f.node);
    const EsaArrayData *kids = ChildArray(tree, node);
    if (f.next == kids->size) {
      depth--;
      if (counts && node->subtreeValCount < f.below)
        return Fault(fault, "value count below its children's", f.node);
      return true;
    }
    const EsaEntry *entry = esa::EntriesOf(tree, kids) + f.next++;
    const PoolOffset off = static_cast<PoolOffset>(entry->val);
    if (!off) return Fault(fault, "child entry names no node", f.node);
    if (!SpanHolds(span, off, sizeof(HstNode)))
      return Fault(fault, "node outside the region", f.node);
    const HstNode *child = NodeAt(tree, off);
    if (const char *why = Meet(tree, span, off)) return Fault(fault, why, off);
    if (child->parent != f.node)
      return Fault(fault, "parent link disagrees with child entry", f.node);
    if (std::strcmp(esa::KeyOf(tree, entry), RecordAt<const char>(tree, child->key)) != 0)
      return Fault(fault, "child entry named unlike its node", off);
    f.below += child->subtreeValCount;
    return Enter(off);
  }
};

}  // namespace

bool CheckRecord(const HstTree *tree, CheckFault *fault, const CheckSpan *span) {
  const HstTreeData *data = Data(tree);
  const PoolOffset at = OffsetOf(tree, data);
  const void *base = tree->mp.base;
  if (!SpanHolds(span, at, sizeof *data)) return Fault(fault, "record outside the region", at);
  if (data->size < 1) return Fault(fault, "size below 1", at);
  if (span && static_cast<uint32_t>(data->size) > (span->hi - span->lo) / sizeof(HstNode))
    return Fault(fault, "size larger than the region holds", at);
  if (!data->root || !SpanHolds(span, data->root, sizeof(HstNode)))
    return Fault(fault, "root outside the region", at);
  const bool whole = heap::WholeCheck(span);
  if (const char *why =
          heap::JudgeBlock(span, base, data->root, sizeof(HstNode), false, whole, kRoot))
    return Fault(fault, why, at);
  const HstNode *root = NodeAt(tree, data->root);
  if (!GuardSound(tree, span) || root->key == 0)
    return Fault(fault, "root with a parent or a name", at);
  if (const char *why = heap::JudgeString(span, base, root->key, whole, kKey))
    return Fault(fault, why, at);
  if (RecordAt<const char>(tree, root->key)[0] != '\0')
    return Fault(fault, "root with a parent or a name", at);
  if (!root->children) return true;
  if (const char *why = heap::JudgeBlock(span, base, root->children, sizeof(EsaArrayData), false,
                                         false, kChildArray))
    return Fault(fault, why, at);
  // A whole check's walk meets the array's record check, which holds it.
  EsaArray kids = Children(tree, root);
  return whole || esa::CheckRecord(&kids, fault, span);
}

bool GuardSound(const HstTree *tree, const CheckSpan *span) {
  const PoolOffset g = GuardOf(tree);
  if (g == 0) return true;
  return guard::Kept(tree->mp.base, span, g);
}

bool Check(const HstTree *tree, bool counts, CheckFault *fault, const CheckSpan *span) {
  const HstTreeData *data = Data(tree);
  if (!data) return true;
  const PoolOffset at = OffsetOf(tree, data);
  if (const char *why =
          heap::JudgeBlock(span, tree->mp.base, at, sizeof *data, false, true, heap::kRecordTexts))
    return Fault(fault, why, at);
  if (!CheckRecord(tree, fault, span)) return false;
  Walk walk{tree, counts, fault, span};
  if (!walk.Enter(data->root)) return false;
  while (walk.depth)
    if (!walk.Step()) return false;
  if (walk.seen != data->size)
    return Fault(fault, "size differs from the nodes reachable", data->root);
  return true;
}

}  // namespace hst
}  // namespace coffer

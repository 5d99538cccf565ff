// SPDX-License-Identifier: MIT
// coffer-inspect's commands on a region image. check and stats walk the
// blocks with the region heap's own checker; roots and dump read only what
// the directory's checks and a record's allocation test have vouched for,
// and dump runs the family's checker (with the region as its span) on a
// container before it reads any more of it.
#include "tools/inspect/inspect.h"

#include <cstring>

#include "mempool/region_heap.h"
#include "roots/roots_internal.h"

namespace inspect {
namespace {

using coffer::heap::RegionView;
namespace heap = coffer::heap;
namespace roots = coffer::roots;

// ---- output -----------------------------------------------------------------
// Text for people, or one JSON document. Strings from the region may hold
// any byte: text shows the unprintable ones as \xNN, JSON as \u00NN. A key
// or a path is shown up to kShown bytes.

constexpr size_t kShown = 4096;

// Output state for one run; in JSON mode, depth counts the brackets open so far, and comma[depth]
// records whether that level already holds an item, so Sep puts a comma before the second and
// later items only. Text mode never calls Begin, so depth stays 0 there.
struct Writer {
  FILE *f;
  bool json;
  int depth = 0;
  bool comma[16] = {};

  // Nothing at depth 0 takes a comma, so the outermost value starts bare. A key goes through
  // Quoted, so it is escaped like any other string.
  void Sep(const char *key) {
    if (depth > 0 && comma[depth]) std::fputc(',', f);
    if (depth > 0) comma[depth] = true;
    if (key) Quoted(key), std::fputc(':', f);
  }
  void Begin(const char *key, char open) {
    Sep(key);
    std::fputc(open, f);
    // A new level starts with no items, so its first member gets no leading comma:
    // Begin(nullptr,'{'), S("a",x), S("b",y) writes {"a":"x","b":"y"}.
    comma[++depth] = false;
  }
  void End(char close) {
    std::fputc(close, f);
    // Closing the outermost value ends the document with a newline.
    if (--depth == 0) std::fputc('\n', f);
  }
  void U(const char *key, uint64_t v) {
    Sep(key), std::fprintf(f, "%llu", static_cast<unsigned long long>(v));
  }
  void I(const char *key, int64_t v) {
    Sep(key), std::fprintf(f, "%lld", static_cast<long long>(v));
  }
  void B(const char *key, bool v) { Sep(key), std::fputs(v ? "true" : "false", f); }
  void S(const char *key, const char *s) { Sep(key), Quoted(s); }
  int Quoted(const char *s) { return Quoted(s, std::strlen(s)); }
  // A string of the region, cut after kShown bytes as paths are.
  int Capped(const char *s) {
    // Scanning at most kShown+1 bytes is enough to tell a long string from one that fits. A
    // 5000-byte key gives n = 4097, so 4096 bytes are shown, followed by "...".
    const size_t n = strnlen(s, kShown + 1);
    return Quoted(s, n > kShown ? kShown : n, n > kShown);
  }
  // Returns the number of characters written; "..." marks a cut string.
  int Quoted(const char *s, size_t n, bool cut = false) {
    // Starts the count at the two quotes, or five with the three dots of a cut string, then adds
    // what each byte produces. For ab"c this is 2 + 2 + 2 + 1 = 7. Roots uses the count to pad its
    // name column.
    int written = cut ? 5 : 2;
    std::fputc('"', f);
    for (size_t i = 0; i < n; i++) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      // Quote and backslash are escaped with a backslash in both modes.
      if (c == '"' || c == '\\')
        written += std::fprintf(f, "\\%c", c);
      else if (c < 0x20 || c >= 0x7F)
        written += std::fprintf(f, json ? "\\u%04x" : "\\x%02x", c);
      else
        written++, std::fputc(c, f);
    }
    std::fputs(cut ? "...\"" : "\"", f);
    return written;
  }
};

// ---- the region's pieces ------------------------------------------------------

struct Ctx {
  // All a single run needs, built once in Run and passed by reference to each command. The request
  // is held by reference, not copied.
  const Request &request;
  const void *image;
  size_t size;
  RegionView view;
  Writer w;
  FILE *err;
  heap::RegionMap map;  // made for the first container checked
  // Whether map is built. ContainerSound builds it on first use and reuses it for every later
  // container.
  bool mapped;
};

// The family checker of kind on the record at off, every block held to the
// region's map, which then forgets them for the next container; false and
// fault filled when it finds damage.
bool ContainerSound(Ctx &c, uint32_t kind, PoolOffset off, coffer::CheckFault *fault) {
  // An unknown kind is reported as damage at the record's own offset.
  const roots::Kind *k = roots::KindOf(kind);
  if (!k) return *fault = {"no such kind", off}, false;
  // mapped takes the result of Map, so a failed build leaves it false and a later call tries
  // again. The failure is reported at offset 0.
  if (!c.mapped && !(c.mapped = c.map.Map(c.view, true)))
    return *fault = {coffer::kCheckerOutOfMemory, 0}, false;
  const coffer::CheckSpan span = c.map.Span();
  const bool sound = heap::CheckRecordIn(c.view, off, k->recordBytes, k->check, fault, &span);
  // Runs whether the check passed or failed, so a damaged container leaves no marks behind for the
  // next one.
  c.map.Forget();
  return sound;
}

// ---- check ----------------------------------------------------------------------

struct Problems {
  // Counts damage and notes separately. Only damage sets the exit status; each problem is written
  // as soon as it is reported.
  Ctx *c;
  uint32_t damage = 0, notes = 0;

  void Add(const char *where, const char *name, uint32_t at, const char *what, bool isDamage) {
    (isDamage ? damage : notes)++;
    Writer &w = c->w;
    if (w.json) {
      w.Begin(nullptr, '{');
      w.S("where", where);
      if (name) w.S("root", name);
      w.U("offset", at), w.S("what", what), w.B("damage", isDamage);
      // In JSON each problem is one object inside the problems array that Check opened.
      return w.End('}');
    }
    // Text form, e.g. root "log": damage at 48: <what>.
    std::fprintf(w.f, "%s", where);
    if (name) std::fputc(' ', w.f), w.Quoted(name);
    std::fprintf(w.f, ": %s at %u: %s\n", isDamage ? "damage" : "note", at, what);
  }
};

// Adapter passed to CheckRegion. context is the Problems that Check gave it, and IsDamage decides
// which counter a fault goes to.
void HeapFaultTo(void *context, heap::FaultKind fault, uint32_t at) {
  static_cast<Problems *>(context)->Add("heap", nullptr, at, heap::FaultText(fault),
                                        heap::IsDamage(fault));
}

void CheckDirectory(Ctx &c, Problems &p) {
  const char *why;
  bool stale;
  const RootsDirectory *dir = roots::FindDirectory(c.view, &why, &stale);
  if (!dir) {
    // A region without the magic has no directory; one whose words lead to
    // no allocated block holds words from before a format, which is no damage.
    const ShRegionHeader *header = c.view.At<ShRegionHeader>(0);
    // The limit test makes sure the header lies inside the region before its words are read.
    // reserved[1] is reported as the offset, and a stale directory becomes a note instead of
    // damage.
    if (c.view.limit >= sizeof *header && header->reserved[0] == ROOTS_REGION_MAGIC)
      p.Add("directory", nullptr, header->reserved[1], why, !stale);
    return;
  }
  const RootsEntry *e = roots::Entries(c.view, dir);
  // Every entry's container is checked in turn; ContainerSound gives at most one fault, so each
  // root adds at most one problem.
  for (int32_t i = 0; i < dir->count; i++) {
    coffer::CheckFault fault;
    if (!ContainerSound(c, e[i].kind, e[i].record, &fault))
      p.Add("root", e[i].name, fault.at, fault.what, true);
  }
}

int Check(Ctx &c) {
  Writer &w = c.w;
  Problems p{&c};
  // The outer object and the problems array are opened before any checking, so that Add can write
  // each problem straight into the array.
  if (w.json)
    w.Begin(nullptr, '{'), w.S("command", "check"), w.U("regionSize", c.view.limit),
        w.Begin("problems", '[');
  // No counts are wanted here, only the faults sent to HeapFaultTo.
  const heap::State state = heap::CheckRegion(c.image, c.size, nullptr, HeapFaultTo, &p);
  // A heap that could not be checked counts as damage, so the run exits with 1 and does not report
  // intact.
  if (state == heap::State::kNoMemory)
    p.Add("heap", nullptr, 0, "out of memory: the heap was not checked", true);
  // The directory is checked even when the heap showed damage, so one run lists both.
  CheckDirectory(c, p);
  if (w.json) {
    w.End(']');
    w.B("intact", p.damage == 0), w.U("damage", p.damage), w.U("notes", p.notes);
    w.End('}');
  } else {
    if (p.damage)
      std::fprintf(w.f, "damaged: %u problem%s\n", p.damage, p.damage == 1 ? "" : "s");
    else
      std::fprintf(w.f, "intact\n");
  }
  // Notes alone leave the exit status at 0.
  return p.damage ? 1 : 0;
}

// ---- stats ------------------------------------------------------------------------

struct FirstDamage {
  heap::FaultKind fault;
  uint32_t at;
  bool seen;
};
// Keeps only the first damage fault; notes and later faults are dropped, so stats can report one
// place and point to check for the rest.
void KeepFirstDamage(void *context, heap::FaultKind fault, uint32_t at) {
  auto *k = static_cast<FirstDamage *>(context);
  if (heap::IsDamage(fault) && !k->seen) *k = {fault, at, true};
}

// Walks the heap once for its counts and reports them. Fragmentation is 1 − largestFree/freeBytes:
// 1000 free bytes with a largest block of 600 gives 0.4000, and no free bytes gives 0.
int Stats(Ctx &c) {
  heap::Counts s;
  FirstDamage d = {};
  const heap::State state = heap::CheckRegion(c.image, c.size, &s, KeepFirstDamage, &d);
  // Without a finished walk the counts are not usable, so nothing else is printed.
  if (state == heap::State::kNoMemory)
    return Refuse(c.w.json, c.err, "out of memory: the heap was not walked");
  // Fragmentation: the share of free bytes outside the largest free block.
  const double frag = s.freeBytes ? 1.0 - static_cast<double>(s.largestFree) / s.freeBytes : 0.0;
  const char *format = c.view.Indexed() ? "indexed" : "first-fit";
  Writer &w = c.w;
  if (w.json) {
    w.Begin(nullptr, '{'), w.S("command", "stats"), w.S("format", format);
    w.U("regionSize", c.view.limit);
    w.U("blocksInUse", s.allocatedBlocks), w.U("bytesInUse", s.allocatedBytes);
    w.U("blocksFree", s.freeBlocks), w.U("bytesFree", s.freeBytes);
    w.U("largestFree", s.largestFree), w.U("freeListLength", s.freeListLength);
    w.Sep("fragmentation"), std::fprintf(w.f, "%.4f", frag);
    w.Begin("histogram", '[');
    // Bucket b covers sizes 2^b .. 2^(b+1)−1, so b = 4 is 16..31. Empty buckets are skipped.
    for (int b = 0; b < 32; b++)
      if (s.sizeLog2[b])
        w.Begin(nullptr, '{'), w.U("from", 1ull << b), w.U("to", (2ull << b) - 1),
            w.U("blocks", s.sizeLog2[b]), w.End('}');
    w.End(']');
    // Only a damage fault clears intact; notes do not.
    w.B("intact", !d.seen);
    if (d.seen) w.U("damageAt", d.at), w.S("damage", heap::FaultText(d.fault));
    w.End('}');
  } else {
    std::fprintf(w.f, "format              %s\n", format);
    std::fprintf(w.f, "region size         %u bytes\n", c.view.limit);
    std::fprintf(w.f, "blocks in use       %u (%u bytes)\n", s.allocatedBlocks, s.allocatedBytes);
    std::fprintf(w.f, "blocks free         %u (%u bytes)\n", s.freeBlocks, s.freeBytes);
    std::fprintf(w.f, "largest free block  %u bytes\n", s.largestFree);
    std::fprintf(w.f, "free list length    %u\n", s.freeListLength);
    std::fprintf(w.f, "fragmentation       %.4f (free bytes outside the largest free block)\n",
                 frag);
    std::fprintf(w.f, "block sizes (bytes, headers included):\n");
    for (int b = 0; b < 32; b++)
      if (s.sizeLog2[b])
        std::fprintf(w.f, "  %10llu .. %-10llu %u\n", 1ull << b, (2ull << b) - 1, s.sizeLog2[b]);
    if (d.seen)
      std::fprintf(w.f, "damaged at %u: %s (run check for every problem)\n", d.at,
                   heap::FaultText(d.fault));
  }
  return d.seen ? 1 : 0;
}

// ---- roots ------------------------------------------------------------------------

int Roots(Ctx &c) {
  const char *why;
  // Unlike check, a missing or stale directory is simply refused, with its reason.
  const RootsDirectory *dir = roots::FindDirectory(c.view, &why);
  if (!dir) return Refuse(c.w.json, c.err, why);
  Writer &w = c.w;
  if (w.json)
    w.Begin(nullptr, '{'), w.S("command", "roots"), w.Begin("roots", '[');
  else
    std::fprintf(w.f, "%-24s %-11s %10s  %s\n", "name", "kind", "record", "size");
  const RootsEntry *e = roots::Entries(c.view, dir);
  for (int32_t i = 0; i < dir->count; i++) {
    const roots::Kind *k = roots::KindOf(e[i].kind);  // the directory's checks vouch for it
    // Starts empty so fault.what holds only what RecordSound writes.
    coffer::CheckFault fault = {nullptr, 0};
    // The size callback reads the record, so it is called only when RecordSound found the record
    // sound; otherwise the fault is shown in place of the size.
    const bool sound = roots::RecordSound(c.view, e[i].kind, e[i].record, &fault);
    if (w.json) {
      w.Begin(nullptr, '{'), w.S("name", e[i].name), w.S("kind", k->name),
          w.U("record", e[i].record);
      sound ? w.I("size", k->size(c.view, e[i].record)) : w.S("damage", fault.what);
      w.End('}');
      continue;
    }
    // Pads the name column to 24 printed characters, escapes included. "log" prints 5 characters,
    // so 19 spaces follow. A name of 24 or more characters gets no padding.
    const int width = w.Quoted(e[i].name);
    std::fprintf(w.f, "%*s %-11s %10u  ", width < 24 ? 24 - width : 0, "", k->name, e[i].record);
    if (sound)
      std::fprintf(w.f, "%lld\n", static_cast<long long>(k->size(c.view, e[i].record)));
    else
      std::fprintf(w.f, "damaged: %s\n", fault.what);
  }
  if (w.json) w.End(']'), w.End('}');
  // An empty directory still prints the header line, followed by this one.
  if (!w.json && dir->count == 0) std::fprintf(w.f, "no roots\n");
  return 0;
}

// ---- dump -------------------------------------------------------------------------

const char *Str(const Ctx &c, PoolOffset off) { return c.view.At<char>(off); }

// In JSON the value becomes a "value" member of the current object; text prints it bare as
// unsigned.
void Value(Writer &w, CofferVal v) {
  if (w.json) return w.U("value", v);
  std::fprintf(w.f, "%u", static_cast<unsigned>(v));
}

// Every dump starts once the family's checker has vouched for the
// container, so it may follow the container's own links.

bool DumpArray(Ctx &c, const roots::Kind &, PoolOffset off) {
  // Each entry's key is an offset to a string in the region, read through Str and shown capped at
  // kShown bytes.
  const EsaArrayData *d = c.view.At<EsaArrayData>(off);
  const EsaEntry *e = c.view.At<EsaEntry>(d->entries);
  Writer &w = c.w;
  if (w.json)
    w.I("size", d->size), w.Begin("entries", '[');
  else
    std::fprintf(w.f, "array: %d entries\n", d->size);
  for (int32_t i = 0; i < d->size; i++) {
    if (w.json) {
      w.Begin(nullptr, '{'), w.Sep("key"), w.Capped(Str(c, e[i].key)), Value(w, e[i].val);
      w.End('}');
      continue;
    }
    w.Capped(Str(c, e[i].key));
    std::fputs(" = ", w.f), Value(w, e[i].val), std::fputc('\n', w.f);
  }
  if (w.json) w.End(']');
  return true;
}

// A red-black tree's key, as each family keeps it.
void StringKey(Ctx &c, const RbtNode *n) {
  if (c.w.json) c.w.Sep("key");
  c.w.Capped(Str(c, n->key));
}
void Int32Key(Ctx &c, const RbtNode *n) {
  // The stored key is reinterpreted as signed, so large stored values print as negative.
  if (c.w.json) return c.w.I("key", static_cast<int32_t>(n->key));
  std::fprintf(c.w.f, "%d", static_cast<int32_t>(n->key));
}
void PointerKey(Ctx &c, const RbtNode *n) {
  if (c.w.json) return c.w.U("key", n->key);
  // Printed as eight hex digits, e.g. 0x00001a40.
  std::fprintf(c.w.f, "0x%08x", n->key);
}

// Depth first, with the explicit stack the checker's depth bound allows.
uint32_t TreeHeight(const Ctx &c, PoolOffset off) {
  // Height counts nodes on the longest path from the root. An empty tree (root equal to nil) gives
  // 0 and a lone root gives 1.
  const RbtTreeData *d = c.view.At<RbtTreeData>(off);
  struct Item {
    PoolOffset node;
    uint32_t depth;
  } stack[72];
  uint32_t top = 0, height = 0;
  if (d->root != d->nil) stack[top++] = {d->root, 1};
  while (top) {
    const Item it = stack[--top];
    if (it.depth > height) height = it.depth;
    const RbtNode *n = c.view.At<RbtNode>(it.node);
    // Both children are pushed before the next pop, so the right subtree is walked first; the
    // height does not depend on the order.
    if (n->left != d->nil) stack[top++] = {n->left, it.depth + 1};
    if (n->right != d->nil) stack[top++] = {n->right, it.depth + 1};
  }
  return height;
}

// The key printer is a template argument, so each tree family gets its own dump function with the
// same layout. Minimum/Successor visit nodes in ascending key order.
template <void (*Key)(Ctx &, const RbtNode *)>
bool DumpTree(Ctx &c, const roots::Kind &k, PoolOffset off) {
  const RbtTreeData *d = c.view.At<RbtTreeData>(off);
  Writer &w = c.w;
  const uint32_t height = TreeHeight(c, off);
  if (w.json)
    w.U("size", d->size), w.U("height", height), w.Begin("nodes", '[');
  else
    std::fprintf(w.f, "%s: %u nodes, height %u\n", k.name, d->size, height);
  // The rbt walk works from a collection header, so one is built for the record at off.
  CollectionHeader h = heap::HandleAt(c.view, off);
  const coffer::rbt::Ctx tree(&h);
  for (const RbtNode *n = coffer::rbt::Minimum(tree); n; n = coffer::rbt::Successor(tree, n)) {
    if (w.json) w.Begin(nullptr, '{');
    Key(c, n);
    if (w.json)
      Value(w, n->val), w.End('}');
    else
      std::fputs(" = ", w.f), Value(w, n->val), std::fputc('\n', w.f);
  }
  if (w.json) w.End(']');
  return true;
}
// Named instances, taken by the kDumps table through CF_ROOT_KINDS.
constexpr auto DumpStringKeys = DumpTree<StringKey>;
constexpr auto DumpInt32Keys = DumpTree<Int32Key>;
constexpr auto DumpPointerKeys = DumpTree<PointerKey>;

// The string tree, depth first in name order, each node with its path, its
// value and the value count kept for associative arrays. Paths longer than
// kShown end in "...".
struct PathWalk {
  Ctx &c;
  char sep;
  // Holds the current node's full path. Each frame keeps the path length at its node, so a child's
  // path is written over whatever a previous sibling left there.
  char path[kShown] = {};
  struct Frame {
    PoolOffset node;
    int32_t next;
    uint32_t length;
  } *stack = nullptr;
  uint32_t depth = 0;

  // CheckFree is called whether or not Run's allocation succeeded.
  ~PathWalk() { coffer::CheckFree(stack); }
  // Writes sep and name after the first length bytes and returns the new length. When they would
  // not fit with room for "..." and its NUL, it writes "..." at length and returns length
  // unchanged, so descendants are cut too. At length 4090 with a 3-byte name, 4090 + 1 + 3 + 4 =
  // 4098 > 4096, so the path is cut.
  uint32_t Append(uint32_t length, const char *name) {
    const size_t n = std::strlen(name);
    if (length + 1 + n + 4 > sizeof path) {
      std::memcpy(path + length, "...", 4);
      return length;
    }
    path[length] = sep;
    std::memcpy(path + length + 1, name, n + 1);
    return static_cast<uint32_t>(length + 1 + n);
  }
  void Line(const HstNode *n, uint32_t length, uint32_t level) {
    Writer &w = c.w;
    // strlen is taken in place of length because a cut path holds "..." past length. Length 0 is
    // the root, shown as just the separator.
    const size_t shown = length ? std::strlen(path) : 1;
    const char *p = length ? path : &sep;
    if (w.json) {
      w.Begin(nullptr, '{'), w.Sep("path"), w.Quoted(p, shown), w.U("depth", level);
      Value(w, n->val);
      return w.I("count", n->subtreeValCount), w.End('}');
    }
    // Indents two spaces per level, capped at 32 levels.
    std::fprintf(w.f, "%*s", 2 * static_cast<int>(level < 32 ? level : 32), "");
    w.Quoted(p, shown);
    std::fputs(" = ", w.f), Value(w, n->val);
    std::fprintf(w.f, "  (count %d)\n", n->subtreeValCount);
  }
  bool Run(PoolOffset root, int32_t size) {
    // One frame per node at most; a frame is pushed only as its node is first reached.
    stack = static_cast<Frame *>(coffer::CheckCalloc(sizeof(Frame) * static_cast<uint32_t>(size)));
    if (!stack) return false;
    // The root is printed first, with an empty path at level 0.
    Line(c.view.At<HstNode>(root), 0, 0);
    stack[depth++] = {root, 0, 0};
    while (depth) {
      Frame &f = stack[depth - 1];
      const HstNode *node = c.view.At<HstNode>(f.node);
      const EsaArrayData *kids = node->children ? c.view.At<EsaArrayData>(node->children) : nullptr;
      // A node is done once it has no children array or every child has been visited.
      if (!kids || f.next == kids->size) {
        depth--;
        continue;
      }
      const EsaEntry *entry = c.view.At<EsaEntry>(kids->entries) + f.next++;
      // A child's node offset is kept as the value of its entry in the parent's children array.
      const PoolOffset child = static_cast<PoolOffset>(entry->val);
      const HstNode *n = c.view.At<HstNode>(child);
      const uint32_t length = Append(f.length, Str(c, n->key));
      // depth is still the parent's frame count here, which is the child's level.
      Line(n, length, depth);
      stack[depth++] = {child, 0, length};
    }
    return true;
  }
};

bool DumpStringTree(Ctx &c, const roots::Kind &, PoolOffset off) {
  const HstTreeData *d = c.view.At<HstTreeData>(off);
  Writer &w = c.w;
  // Paths use the separator only if it is printable ASCII other than space, and '/' otherwise.
  // JSON shows the raw byte, escaped.
  const char sep = d->separator >= 0x21 && d->separator < 0x7F ? d->separator : '/';
  if (w.json) {
    w.I("size", d->size), w.Sep("separator"), w.Quoted(&d->separator, 1);
    w.Begin("nodes", '[');
  } else {
    std::fprintf(w.f, "hst: %d nodes, separator '%c'\n", d->size, sep);
  }
  PathWalk walk{c, sep};
  // Run fails only when its stack cannot be allocated.
  const bool done = walk.Run(d->root, d->size);
  if (w.json) w.End(']');
  return done;
}

// A guard: its journal, which holds entries (and extension blocks past the
// record's own) only while a call is open or was cut short.
bool DumpGuard(Ctx &c, const roots::Kind &, PoolOffset off) {
  const GuardRecord *g = c.view.At<GuardRecord>(off);
  Writer &w = c.w;
  // JSON gets the three journal fields as members of the dump object; the comma expression returns
  // true.
  if (w.json) return w.U("size", g->size), w.U("phase", g->phase), w.U("more", g->more), true;
  std::fprintf(w.f, "guard: %u journal entries, phase %u%s\n", g->size, g->phase,
               g->more ? ", extended" : "");
  return true;
}

// How each kind is dumped, in the order of the kinds' rows.
#define CF_DUMP_ROW(kind, name, Record, check, checkRecord, dump) dump,
// One dump function per row of CF_ROOT_KINDS. Dump indexes it with kind − 1, and does so only
// after ContainerSound has accepted the kind.
bool (*const kDumps[])(Ctx &, const roots::Kind &, PoolOffset) = {CF_ROOT_KINDS(CF_DUMP_ROW)};
#undef CF_DUMP_ROW

int Dump(Ctx &c) {
  uint32_t kind = c.request.kind;
  PoolOffset off = c.request.at;
  // A root name, when given, replaces the kind and offset from the request with the directory
  // entry's.
  if (c.request.name) {
    const char *why;
    const RootsDirectory *dir = roots::FindDirectory(c.view, &why);
    int32_t at;
    if (!dir) return Refuse(c.w.json, c.err, why);
    if (!roots::Search(c.view, dir, c.request.name, &at))
      return Refuse(c.w.json, c.err, "no root of that name");
    const RootsEntry &entry = roots::Entries(c.view, dir)[at];
    kind = entry.kind, off = entry.record;
  }
  // k may be null here. ContainerSound then fails, and the message names the container "record".
  const roots::Kind *k = roots::KindOf(kind);
  coffer::CheckFault fault;
  if (!ContainerSound(c, kind, off, &fault)) {
    // snprintf cuts a longer message to fit the 200-byte buffer.
    char message[200];
    std::snprintf(message, sizeof message, "%s at %u damaged at %u: %s", k ? k->name : "record",
                  off, fault.at, fault.what);
    return Refuse(c.w.json, c.err, message);
  }
  Writer &w = c.w;
  if (w.json) {
    w.Begin(nullptr, '{'), w.S("command", "dump"), w.S("kind", k->name), w.U("record", off);
  }
  // The dump writes its members into the object opened above, and End closes it even when the dump
  // stopped early.
  const bool done = kDumps[kind - 1](c, *k, off);
  if (w.json) w.End('}');
  // Any partial output stays on out; the error line goes to err, and the exit status is 1.
  if (!done) std::fprintf(c.err, "coffer-inspect: out of memory during the dump\n");
  return done ? 0 : 1;
}

}  // namespace

// Writes a single error object in JSON, or a prefixed line in text, to the given stream, and
// always returns the status 1.
int Refuse(bool json, FILE *out, const char *message) {
  Writer w{out, json};
  if (json) {
    w.Begin(nullptr, '{'), w.S("error", message), w.End('}');
  } else {
    std::fprintf(out, "coffer-inspect: %s\n", message);
  }
  return 1;
}

int Run(const Request &request, const void *image, size_t size, FILE *out, FILE *err) {
  // The region map starts empty and unbuilt; ContainerSound builds it only if a container is
  // checked.
  Ctx c{request, image, size, heap::ViewOfImage(image, size), Writer{out, request.json},
        err,     {},    false};
  switch (request.command) {
    case kCheck: return Check(c);
    case kStats: return Stats(c);
    case kRoots: return Roots(c);
    // Any other command is taken as dump.
    default: return Dump(c);
  }
}

}  // namespace inspect

// SPDX-License-Identifier: MIT
// Named roots and coffer-inspect. The directory against a model, read again
// from a copy of the region at another address; the directories and records
// it must refuse; refused pool calls. Then the tool, run as a process on
// regions written behind a 64-byte header: intact, damaged in each way the
// checkers know. (Its reader's fuzz target feeds it random bytes.)
#include <coffer/roots.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>

#include "core/handle.h"
#include "support/driver.h"

namespace coffer_test {
namespace {

constexpr uint32_t kSize = 1 << 16;

// A formatted region (of either format) holding one container of each kind,
// two entries each, with their handles in process memory as named
// containers keep them.
struct Region {
  std::vector<uint32_t> words = std::vector<uint32_t>(kSize / 4, 0xA5A5A5A5u);
  MemPool pool;
  CollectionHeader handles[5] = {}, *c[5];
  explicit Region(bool indexed = false) {
    if (indexed) SH_ResetIndexed(words.data(), kSize);
    MemPool_InitOnSimpleHeap(&pool, words.data(), indexed ? 0 : kSize);
    for (int i = 0; i < 5; i++) handles[i].mp = pool, c[i] = &handles[i];
    ESA_CreateArrayData(c[0], 2, 2), RBT_CreateTreeData(c[1], nullptr),
        RbtInt32_CreateTreeData(c[2], nullptr);
    RbtVoidPtr_CreateTreeData(c[3], nullptr), HST_CreateTreeData(c[4], '/', 0, 1, 1);
    for (const char *k : {"x", "y"})
      ESA_Insert(c[0], k, 1), RBT_Insert(c[1], k, 2), RbtInt32_Insert(c[2], k[0], 3),
          RbtVoidPtr_Insert(c[3], k, 4), HST_Insert(c[4], k[0] == 'x' ? "/x" : "/x/y", 5);
  }
  uint32_t &word(uint32_t off) { return words[off / 4]; }
  PoolOffset rec(int i) { return coffer::AddrToOffset(&pool, c[i]->data); }
  void Name(const char *const names[5]) {
    for (int i = 0; i < 5; i++) Roots_Set(&pool, names[i], i + 1, c[i]);
  }
};

using Model = std::map<std::string, std::pair<int32_t, PoolOffset>>;

std::string Compare(MemPool *pool, const Model &m) {
  MODEL_EXPECT(Roots_GetCount(pool) == static_cast<int32_t>(m.size()));
  int32_t i = 0, kind;
  const char *name;
  PoolOffset rec;
  for (const auto &[n, entry] : m) {
    MODEL_EXPECT(Roots_GetAt(pool, i++, &name, &kind, &rec) && name == n);
    MODEL_EXPECT(kind == entry.first && rec == entry.second);
  }
  return Roots_GetAt(pool, i, &name, &kind, &rec) ? "an entry past the count" : "";
}

// Each kind's open-by-name, size and free calls.
const struct {
  bool (*open)(CollectionHeader *, MemPool *, const char *);
  int32_t (*size)(CollectionHeader *);
  void (*free)(CollectionHeader *);
} kFamilies[] = {{ESA_OpenNamedArray, ESA_GetSize, ESA_FreeArray},
                 {RBT_OpenNamedTree, RBT_GetSize, RBT_FreeTree},
                 {RbtInt32_OpenNamedTree, RbtInt32_GetSize, RbtInt32_FreeTree},
                 {RbtVoidPtr_OpenNamedTree, RbtVoidPtr_GetSize, RbtVoidPtr_FreeTree},
                 {HST_OpenNamedTree, HST_GetSize, HST_FreeTree}};
const char *const kNames[] = {"array", "rbt", "int", "ptr", "tree"};

// The size of the container opened by name as kind; -1 when the open is refused.
int32_t OpenedSize(MemPool *pool, const std::string &name, int32_t kind) {
  CollectionHeader h;
  return kFamilies[kind - 1].open(&h, pool, name.c_str()) ? kFamilies[kind - 1].size(&h) : -1;
}

TEST(Roots, DirectoryAgreesWithItsModelInEveryMapping) {
  for (uint32_t seed = 1; seed <= 4; seed++) {
    Region r(seed > 2);
    ASSERT_EQ(Roots_GetCount(&r.pool), -1);
    ASSERT_TRUE(Roots_CreateDirectory(&r.pool) && Roots_CreateDirectory(&r.pool));
    Model m;
    for (Ops ops(RandomBytes(seed, 600)); ops.More();) {
      std::string name = ops.Key("abc", 3);
      if (ops.Take(16) == 0) name.append(36 + ops.Take(2), 'x');  // 39 bytes fit, 40 do not
      const int32_t kind = 1 + ops.Take(5);
      const bool usable = !name.empty() && name.size() <= ROOTS_NAME_MAX;
      if (ops.Take(3) == 0) {
        EXPECT_EQ(Roots_Remove(&r.pool, name.c_str()), m.erase(name) == 1);
      } else {
        EXPECT_EQ(Roots_Set(&r.pool, name.c_str(), kind, r.c[kind - 1]), usable);
        if (usable) m[name] = {kind, r.rec(kind - 1)};
      }
      ASSERT_EQ(Compare(&r.pool, m), "") << "seed " << seed;
    }
    EXPECT_FALSE(
        Roots_Set(&r.pool, "wrong", ROOTS_KIND_HST, r.c[0]));  // an array is no string tree
    Region copy;  // the same bytes at another address, attached as another process would
    copy.words = r.words;
    MemPool_InitOnSimpleHeap(&copy.pool, copy.words.data(), 0);
    EXPECT_EQ(Compare(&copy.pool, m), "");
    for (const auto &[name, entry] : m) {
      EXPECT_EQ(OpenedSize(&copy.pool, name, entry.first), entry.first == ROOTS_KIND_HST ? 3 : 2);
      EXPECT_EQ(OpenedSize(&copy.pool, name, entry.first % 5 + 1), -1);  // as another family
    }
  }
}

// Another process frees every named container through a handle opened by
// name: nothing of them stays in the region (a failed open would leave its
// container there). A handle inside the region could not be freed that way,
// so it is never named.
TEST(Roots, NamedContainersFreedFromAnotherMappingLeaveNothing) {
  Region r, copy;
  RbtTree *inside = (Roots_CreateDirectory(&r.pool), RBT_AllocTreeEx(&r.pool)), h;
  EXPECT_TRUE(!Roots_Set(&r.pool, "inside", ROOTS_KIND_RBT, inside) &&
              Roots_GetCount(&r.pool) == 0);
  RBT_FreeTree(inside), r.Name(kNames), copy.words = r.words;
  MemPool_InitOnSimpleHeap(&copy.pool, copy.words.data(), 0);
  for (int i = 0; i < 5; i++)
    if (kFamilies[i].open(&h, &copy.pool, kNames[i])) kFamilies[i].free(&h);
  Roots_DestroyDirectory(&copy.pool);
  EXPECT_EQ(copy.word(16), kSize - 16);  // one free block: the whole region
}

// Formats the region again and allocates n blocks of size bytes.
void Format(Region &r, int n, uint32_t size) {
  SH_Reset(r.words.data(), kSize);
  while (n--) SH_Alloc(r.words.data(), size);
}

// Each row leaves bytes that must not be taken for a directory, given the
// directory's offset d and its entry block e.
#define ROW(what, body)                                                     \
  {                                                                         \
    what, [](Region &r, uint32_t d, uint32_t e) { (void)d, (void)e, body; } \
  }
TEST(Roots, StaleOrDamagedDirectoriesAreRefused) {
  const struct {
    const char *what;
    void (*damage)(Region &, uint32_t, uint32_t);
  } kRows[] = {
      ROW("no magic", r.word(8) = 0),
      ROW("formatted again", Format(r, 0, 0)),
      ROW("formatted, cut up", Format(r, 200, 8)),
      ROW("formatted, the same block rewritten",
          (Format(r, 1, d - 48), SH_Alloc(r.words.data(), 20), r.word(d) = 0)),
      ROW("offset past the region", r.word(12) = kSize - 8),
      ROW("offset unaligned", r.word(12) += 2),
      ROW("own offset wrong", r.word(d + 4) += 4),
      ROW("count past capacity", r.word(d + 12) = 5),
      ROW("entries outside", r.word(d + 8) = kSize - 16),
      ROW("names out of order", std::swap(r.word(e), r.word(e + 48))),
      ROW("name unterminated", std::fill_n(&r.word(e), 10, 0x41414141)),
      ROW("unknown kind", r.word(e + 40) = 9),
      ROW("record outside", r.word(e + 44) = kSize),
  };
  for (const auto &row : kRows) {
    Region r;
    ASSERT_TRUE(Roots_CreateDirectory(&r.pool));
    ASSERT_TRUE(Roots_Set(&r.pool, "a", ROOTS_KIND_ARRAY, r.c[0]) &&
                Roots_Set(&r.pool, "b", ROOTS_KIND_HST, r.c[4]));
    row.damage(r, r.word(12), r.word(r.word(12) + 8));
    EXPECT_EQ(Roots_GetCount(&r.pool), -1) << row.what;
    EXPECT_EQ(OpenedSize(&r.pool, "b", ROOTS_KIND_HST), -1) << row.what;
  }
  Region r;  // records that are not what they are opened as
  CollectionHeader h;
  EXPECT_FALSE(ESA_OpenArray(&h, &r.pool, r.rec(0) + 4) || HST_OpenTree(&h, &r.pool, r.rec(0)) ||
               RBT_OpenTree(&h, &r.pool, r.rec(0)));  // not a payload; too small; no sentinel
  static_cast<RbtTreeData *>(r.c[1]->data)->nil = r.rec(0),
                          static_cast<HstTreeData *>(r.c[4]->data)->size = 0;
  EXPECT_FALSE(RBT_OpenTree(&h, &r.pool, r.rec(1)) || HST_OpenTree(&h, &r.pool, r.rec(4)));
  EXPECT_TRUE(RbtInt32_OpenTree(&h, &r.pool, r.rec(2)) && h.data == r.c[2]->data && !h.ownsHandle);
  // Each block an open hands out (an array's entry block; a tree's sentinel
  // and root; a string tree's root and its child array) pointed at what it
  // must not be: the first block's header, the directory and its entries, a
  // free block, a block too small for it.
  Region o;
  const char *const names[] = {"a", "b", "c", "d", "e"};
  o.Name((Roots_CreateDirectory(&o.pool), names));
  void *freed = SH_Alloc(o.words.data(), 64);  // holding a copy of a tree's root, left stale
  SH_Alloc(o.words.data(), 4), SH_Free(o.words.data(), freed);
  std::memcpy(freed, coffer::OffsetToAddr(&o.pool, o.word(o.rec(1))), sizeof(RbtNode));
  const uint32_t dir = o.word(12),
                 targets[] = {16, dir, o.word(dir + 8), coffer::AddrToOffset(&o.pool, freed),
                              o.word(o.word(o.rec(0)))};  // a key copy
  const struct {
    uint32_t word, rec;
    bool (*open)(CollectionHeader *, MemPool *, PoolOffset);
  } kNamed[] = {{o.rec(0), o.rec(0), ESA_OpenArray},
                {o.rec(1) + 4, o.rec(1), RBT_OpenTree},
                {o.rec(1), o.rec(1), RBT_OpenTree},
                {o.rec(4), o.rec(4), HST_OpenTree},
                {o.word(o.rec(4)) + 4, o.rec(4), HST_OpenTree}};
  for (const auto &named : kNamed)
    for (uint32_t target : targets) {
      const uint32_t saved = o.word(named.word);
      ASSERT_TRUE(named.open(&h, &o.pool, named.rec));
      o.word(named.word) = target;
      EXPECT_FALSE(named.open(&h, &o.pool, named.rec)) << named.word << " named " << target;
      o.word(named.word) = saved;
    }
  MemPool heap;  // the process heap holds no region, so no directory
  EXPECT_TRUE(MemPool_InitOnStdHeap(&heap) && !Roots_CreateDirectory(&heap) &&
              Roots_GetCount(&heap) == -1);
}

// A pool over a region whose allocation calls the failure-injection
// driver's pool counts first, and refuses when it does.
TestPool *g_counter;
bool Counted() {
  void *probe = g_counter->pool()->alloc(g_counter->pool(), 0);
  return probe && (g_counter->pool()->free(g_counter->pool(), probe), true);
}
const MemPool kCounted = {
    [](MemPool *p, size_t n) { return Counted() ? SH_Alloc(p->base, n) : nullptr; },
    [](MemPool *p, size_t k, size_t n) -> void * {
      void *b = Counted() ? SH_Alloc(p->base, k * n) : nullptr;
      return b ? std::memset(b, 0, k * n) : nullptr;
    },
    [](MemPool *p, void *b, size_t n) { return Counted() ? SH_Realloc(p->base, b, n) : nullptr; },
    [](MemPool *p, void *b) { SH_Free(p->base, b); },
    nullptr,
    nullptr};

TEST(Roots, RefusedPoolCallsLeaveTheRegionAsItWas) {
  EXPECT_EQ(ForEachFailure([](Arena arena) -> std::string {
              Region r;
              MemPool pool = kCounted;
              pool.base = r.words.data(), g_counter = arena.tp;
              Model m;
              for (int i = 0; i < 7; i++) {  // create, then six roots: the entry block grows twice
                const std::string name(1, static_cast<char>('a' + i));
                const std::vector<uint32_t> before = r.words;
                if (!(i ? Roots_Set(&pool, name.c_str(), ROOTS_KIND_RBT, r.c[1])
                        : Roots_CreateDirectory(&pool)))
                  return r.words == before ? "" : "a refused call changed the region";
                if (i) m[name] = {ROOTS_KIND_RBT, r.rec(1)};
                MODEL_TRY(Compare(&pool, m));
              }
              Roots_DestroyDirectory(&pool);
              MODEL_EXPECT(r.word(8) == 0 && Roots_GetCount(&pool) == -1);
              ESA_FreeArray(r.c[0]), RBT_FreeTree(r.c[1]), RbtInt32_FreeTree(r.c[2]);
              RbtVoidPtr_FreeTree(r.c[3]), HST_FreeTree(r.c[4]);
              MODEL_EXPECT(r.word(16) == kSize - 16);  // one free block again: nothing leaked
              return "";
            }),
            "");
}

// ---- coffer-inspect ------------------------------------------------------------
#ifdef INSPECT_TOOL  // built with the tools

// The tool's exit status (-1 when it did not exit by itself: a sanitizer's
// report exits 86) and what it printed on both outputs, unless more
// redirects one of them.
std::pair<int, std::string> Inspect(const std::vector<uint32_t> &words, const std::string &command,
                                    const std::string &more = "") {
  const std::string file = ::testing::TempDir() + "coffer-inspect-" + std::to_string(getpid());
  FILE *f = std::fopen(file.c_str(), "wb");
  std::fwrite(std::string(64, '#').data(), 1, 64, f);
  std::fwrite(words.data(), 4, words.size(), f);
  std::fclose(f);
  setenv("ASAN_OPTIONS", "exitcode=86", 1), setenv("UBSAN_OPTIONS", "exitcode=86", 1);
  FILE *p =
      popen((INSPECT_TOOL " " + command + " --offset 64 " + file + " 2>&1 " + more).c_str(), "r");
  std::string out(1 << 16, '\0');
  out.resize(std::fread(&out[0], 1, out.size(), p));
  const int status = pclose(p);
  return {WIFEXITED(status) && WEXITSTATUS(status) != 86 ? WEXITSTATUS(status) : -1, out};
}

TEST(Inspect, EveryCommandOnAnIntactRegion) {
  Region r;  // the refusals below are the same in either format
  for (bool indexed : {true, false}) {
    Region x(indexed);
    ESA_Insert(x.c[0], std::string(5000, 'z').c_str(), 1);  // shown up to 4096 bytes
    x.Name((Roots_CreateDirectory(&x.pool), kNames));
    const std::pair<std::string, std::string> kRuns[] = {
        // a command and a line it prints
        {"check", "intact\n"},
        {"stats", "\nfree list length    "},
        {"stats", indexed ? "format              indexed\n" : "format              first-fit\n"},
        {"roots", "\n\"tree\"                   hst "},
        {"dump array", "\n\"y\" = 1\n"},
        {"dump array", std::string(4096, 'z') + "...\" = 1\n"},
        {"dump rbt", "rbt: 2 nodes, height 2\n"},
        {"dump --kind rbt-int32 --at " + std::to_string(x.rec(2)), "\n121 = 3\n"},
        {"dump ptr", "rbt-voidptr: 2 nodes, height 2\n"},
        {"dump tree", "\n    \"/x/y\" = 5  (count 0)\n"},
    };
    for (const auto &[command, line] : kRuns) {
      auto [status, out] = Inspect(x.words, command);
      EXPECT_TRUE(status == 0 && out.find(line) != std::string::npos) << command << ":\n" << out;
      std::tie(status, out) = Inspect(x.words, command, "--json");
      EXPECT_TRUE(status == 0 && out.front() == '{' && out.back() == '\n') << command << ":\n"
                                                                           << out;
    }
  }
  const std::pair<const char *, const char *> kRefused[] = {
      {"dump none", ""},
      {"dump --at 20 --kind hst", ""},
      {"check", "--offset 62"},
      {"stats", "--offset 60"}};                  // the program's header is no region
  for (const auto &[command, more] : kRefused) {  // the reason on stderr, none on stdout
    EXPECT_EQ(Inspect(r.words, command, more).first, 1) << command << more;
    EXPECT_EQ(Inspect(r.words, command, more + std::string(" 2>/dev/null"))
                  .second.find("coffer-inspect:"),
              std::string::npos);
  }
  EXPECT_NE(Inspect(r.words, "stats", "--offset 60 >/dev/null")
                .second.find("no region header at offset 60"),
            std::string::npos);
  EXPECT_EQ(Inspect(r.words, "unknown").first, 2);
  const std::string fifo = ::testing::TempDir() + "coffer-inspect-fifo-" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // refused, not waited on for a writer
  EXPECT_EQ(std::system((INSPECT_TOOL " check " + fifo + " >/dev/null").c_str()), 1 << 8);
  unlink(fifo.c_str());
}

// The heap's, the directory's and the containers' checkers have tables of
// their own; here each kind of report once, and a region claiming more than
// the file holds: check exits 1 naming the offset the row returns.
TEST(Inspect, DamageIsReportedWithItsOffset) {
  const struct {
    const char *what;
    uint32_t (*damage)(Region &);
  } kRows[] = {
      {"region past the mapping", [](Region &r) { return r.word(0) = kSize + 4, 0u; }},
      {"a block", [](Region &r) { return r.word(16) = kSize, 16u; }},
      {"directory", [](Region &r) { return r.word(r.word(12) + 12) = 9, r.word(12); }},
      {"container", [](Region &r) { return r.word(r.rec(1) + 4) = 0, r.rec(1); }},
  };
  for (const auto &row : kRows) {
    Region r;
    r.Name((Roots_CreateDirectory(&r.pool), kNames));
    const uint32_t at = row.damage(r);
    const auto [status, out] = Inspect(r.words, "check");
    EXPECT_TRUE(status == 1 && out.find("at " + std::to_string(at) + ":") != std::string::npos)
        << row.what << ":\n"
        << out;
  }
}

// A tree of n nodes of one key, each node both children of the one before:
// to links, colours, keys and black heights, a perfect tree of 2^n - 1.
// A handle of the test's own, as a named container keeps in process memory.
CollectionHeader *Mine(MemPool *pool) {
  static CollectionHeader handles[8];
  static int next;
  return &(handles[next++ % 8] = CollectionHeader{*pool, nullptr, nullptr, false, nullptr});
}

RbtTree *SharedNodes(MemPool *pool, int n) {
  RbtTree *t = Mine(pool);
  RbtInt32_CreateTreeData(t, nullptr);
  std::vector<RbtNode *> x;
  for (int i = 0; i < n; i++) x.push_back(RbtInt32_Insert(t, i, 0));
  auto *d = static_cast<RbtTreeData *>(t->data);
  for (int i = 0; i < n; i++) {
    x[i]->parent = i ? coffer::AddrToOffset(pool, x[i - 1]) : d->nil, x[i]->key = x[i]->color = 0;
    x[i]->left = x[i]->right = i + 1 < n ? coffer::AddrToOffset(pool, x[i + 1]) : d->nil;
  }
  d->root = coffer::AddrToOffset(pool, x[0]);
  return t;
}

// Regions crafted against checks that went by the counts and links they
// read (hours per region, or terabytes of dump): the tool calls each
// damaged at once with a short report, and so does the family's check. Each
// row builds its container, names it and damages it, and returns the check.
TEST(Inspect, CraftedRegionsAreDamagedAtOnce) {
  const struct {
    const char *what;
    uint32_t bytes;
    std::function<bool()> (*craft)(MemPool *);
  } kRows[] = {
      {"nodes shared by both links, named by 300 roots", 1 << 20,
       [](MemPool *p) -> std::function<bool()> {
         RbtTree *t = SharedNodes(p, 40);
         for (int i = 0; i < 300; i++)
           Roots_Set(p, ("c" + std::to_string(i)).c_str(), ROOTS_KIND_RBT_INT32, t);
         static_cast<RbtTreeData *>(t->data)->size = 1000;
         return [t] { return RbtInt32_CheckTree(t, nullptr, nullptr); };
       }},
      {"20 shared nodes counted as 2^20 - 1", 1 << 20,
       [](MemPool *p) -> std::function<bool()> {
         RbtTree *t = SharedNodes(p, 20);
         Roots_Set(p, "c0", ROOTS_KIND_RBT_INT32, t);
         static_cast<RbtTreeData *>(t->data)->size = (1 << 20) - 1;
         return [t] { return RbtInt32_CheckTree(t, nullptr, nullptr); };
       }},
      {"a child array naming one child 4,000 times", 1 << 20,
       [](MemPool *p) -> std::function<bool()> {
         HstTree *t = Mine(p);
         HST_CreateTreeData(t, '/', 0, 1, 1);
         HstNode *child = HST_Insert(t, "/a/b", 0), *n = HST_GetParent(t, child);
         Roots_Set(p, "c0", ROOTS_KIND_HST, t);
         auto *e = static_cast<EsaEntry *>(p->alloc(p, 4000 * sizeof(EsaEntry)));
         for (int i = 0; i < 4000; i++) {  // each entry with a name copy of its own
           char *name = static_cast<char *>(p->alloc(p, 2));
           e[i] = {coffer::AddrToOffset(p, std::strcpy(name, "b")), coffer::AddrToOffset(p, child)};
         }
         auto *kids = static_cast<EsaArrayData *>(coffer::OffsetToAddr(p, n->children));
         kids->entries = coffer::AddrToOffset(p, e), kids->size = kids->capacity = 4000;
         return [t] { return HST_CheckTree(t, nullptr, nullptr); };
       }},
      {"200,000 keys, suffixes of one 16 MiB run", 20 << 20,
       [](MemPool *p) -> std::function<bool()> {
         EsaArray *a = Mine(p);
         ESA_CreateArrayData(a, 200000, 1);
         Roots_Set(p, "c0", ROOTS_KIND_ARRAY, a);
         const uint32_t run = 16 << 20;
         char *keys = static_cast<char *>(p->alloc(p, run));
         std::memset(keys, 'k', run - 1), keys[run - 1] = 0;
         auto *d = static_cast<EsaArrayData *>(a->data);
         auto *e = static_cast<EsaEntry *>(coffer::OffsetToAddr(p, d->entries));
         for (uint32_t i = 0; i < 200000; i++)
           e[i].key = coffer::AddrToOffset(p, keys + run - 80 * (i + 1));
         d->size = 200000;
         return [a] { return ESA_CheckArray(a, nullptr, nullptr); };
       }},
  };
  for (const auto &row : kRows) {
    std::vector<uint32_t> words(row.bytes / 4);
    MemPool pool;
    MemPool_InitOnSimpleHeap(&pool, words.data(), row.bytes);
    Roots_CreateDirectory(&pool);
    const std::function<bool()> check = row.craft(&pool);
    EXPECT_FALSE(check()) << row.what;
    for (const char *command : {"check", "dump c0"}) {
      const auto [status, out] = Inspect(words, command);
      EXPECT_TRUE(status == 1 && out.size() < (1 << 16)) << row.what << ": " << command << "\n"
                                                         << out.substr(0, 300);
    }
  }
}

#endif

}  // namespace
}  // namespace coffer_test

// SPDX-License-Identifier: MIT
// The pools and the region heap: the model, damaged regions, the pools'
// reports, processes sharing a region. The program has its own heap, with a
// point after every header write where a process can be killed; its own lock
// calls, through which the model sees the shared pool lock; and its own
// Panic, which leaves the report where a parent reads it.
#include <coffer/guard.h>
#include <coffer/hstaa.h>
#include <coffer/rbt.h>
#include <coffer/roots.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cstdarg>
#include <cstdlib>
#include <random>
#include <tuple>

#include "core/handle.h"
#include "hst/hst_internal.h"
#include "mempool/guard.h"
#include "support/driver.h"
#include "support/heap_driver.h"

static int g_killAt = 0, g_points = 0, g_ownerDead = 0;
static char g_text[256], *g_report = g_text;  // in memory shared with a parent, once mapped

extern "C" void CfKillPoint(void) {
  if (++g_points == g_killAt) kill(getpid(), SIGKILL);
}

extern "C" void Panic(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_report, sizeof g_text, format, args);
  va_end(args);
  reinterpret_cast<void (*)(const char *, ...)>(dlsym(RTLD_NEXT, "Panic"))("%s", g_report);
  std::abort();
}

extern "C" int Tandel_AcquireExclLock(void *lock) {
  static auto next = reinterpret_cast<int (*)(void *)>(dlsym(RTLD_NEXT, "Tandel_AcquireExclLock"));
  int rc = next(lock);
  g_ownerDead += rc == EOWNERDEAD ? 1 : rc ? 2 : 0;  // no result but these two
  if (coffer_test::g_onAcquire) coffer_test::g_onAcquire();
  return rc;
}

extern "C" int Tandel_ReleaseExclLock(void *lock) {
  static auto next = reinterpret_cast<int (*)(void *)>(dlsym(RTLD_NEXT, "Tandel_ReleaseExclLock"));
  if (coffer_test::g_onRelease) coffer_test::g_onRelease();
  return next(lock);
}

namespace coffer_test {
namespace {

TEST(RegionHeap, RandomOperationsMatchTheModel) {
  for (uint32_t seed = 0; seed < 36; ++seed) {
    std::vector<uint8_t> bytes = RandomBytes(seed + 1, 4 * 3000);
    bytes[0] = uint8_t(seed < 21 ? seed % 7 : 128 + seed % 5);  // each size, the indexed format too
    ASSERT_EQ(DriveHeap(bytes.data(), bytes.size()), "") << "seed " << seed;
  }
}

// Each row writes header words into a region of blocks 16 48 80 112 144 176
// (p0 to p5) and 208, free list 112 48 208; the checker must report exactly
// its faults (FaultKind, offset), and a heap call meeting them (A size, F
// block or, past 5, address; Z block size) must be refused as damaged at
// `at`, writing nothing, or with `at` -1 go through and leave the region
// clean. A repair then mends every damage but a broken tiling (fault kinds 1
// to 6, 14 and 17), which it refuses, writing nothing, as it leaves a sound
// region. The indexed rows (its own checker's faults) have a region of 1024
// bytes, its first block at 360 (index: classMap 16, rows at 20, list heads
// at 40 + 4 x class), blocks of 16 bytes 360 376 392 408 424 440 (p0 to p5)
// and 456, class 2's list 408 376 (head at 48), the last block alone on
// class 49's (at 236).
using DamageRow = std::tuple<std::vector<std::pair<uint32_t, uint32_t>>, std::vector<long long>,
                             char, uint32_t, uint32_t, long long>;
constexpr uint32_t N = SH_NO_BLOCK;
const DamageRow kIndexedRows[] = {
    {{{424, 16}, {432, 408}, {436, N}, {48, 424}, {420, 424}}, {0, 424}, 'F', 5, 0, -1},
    {{{0, 100}}, {1, 0}, 'A', 8, 0, 0},
    {{{0, 2}}, {1, 0}, 'A', 8, 0, 0},        // a layout past the region's end
    {{{0, 1032}}, {2, 0}, 'F', 5, 0, 1024},  // the calls trust regionSize
    {{{456, 8}}, {4, 456}, 'A', 400, 0, 456},
    {{{456, 576}}, {5, 456}, 'A', 400, 0, 456},
    {{{456, 564}}, {17, 456}, 'A', 400, 0, 456},
    {{{396, 32}}, {7, 392}, 'F', 2, 0, 392},
    {{{384, 368}}, {9, 376}, 'F', 0, 0, 376},
    {{{384, 392}}, {10, 376}, 'F', 0, 0, 376},
    {{{388, N}}, {11, 376}, 'F', 0, 0, 376},
    {{{384, 408}}, {12, 376}, 'F', 0, 0, 408},
    {{{424, 16}}, {0, 424, 13, 424}, 'F', 5, 0, 424},
    {{{4, 2}}, {14, 0}, 'Z', 0, 64, 352},  // no longer the format: the first-fit calls refuse it
    {{{20, 0}}, {15, 20, 15, 16}, 'F', 0, 0, 20},
    {{{20, 12}}, {15, 20}, 'A', 16, 0, 20},  // a row bit over an empty list
    {{{48, 376}, {388, N}, {52, 408}, {416, N}, {20, 12}}, {16, 408}, 'A', 16, 0, 408},
};
// Writes a row's words into the region laid out for its format, then checks
// as EachDamageIsFoundAndRefused says.
void Damage(bool indexed, const DamageRow &row) {
  const auto &[writes, faults, call, arg, size, at] = row;
  SCOPED_TRACE(testing::PrintToString(faults));
  Region r(1032);  // room for what a regionSize of 1032 lets a call read
  void *p[6], *q = nullptr;
  ASSERT_EQ(indexed ? SH_ResetIndexed(r.base(), 1024) : SH_Reset(r.base(), 1024), 0);
  for (void *&b : p) b = SH_Alloc(r.base(), indexed ? 8 : 16);
  SH_Free(r.base(), p[1]);
  SH_Free(r.base(), p[3]);
  for (auto [off, word] : writes) r.words[off / 4] = word;
  std::vector<long long> found;
  auto keep = [](void *c, coffer::heap::FaultKind f, uint32_t off) {
    auto *v = static_cast<std::vector<long long> *>(c);
    v->insert(v->end(), {int(f), off});
  };
  const auto check = indexed ? coffer::heap::CheckIndexed : coffer::heap::CheckFirstFit;
  check(r.base(), 1024, nullptr, keep, &found);
  EXPECT_EQ(found, faults);
  size_t i = 0;  // the first damage, which the exported check names
  while (i < faults.size() && faults[i] == 0) i += 2;
  const char *what = nullptr;
  uint32_t first = 0;
  const bool sound = SH_CheckRegion(r.base(), 1024, &what, &first);
  EXPECT_TRUE(i == faults.size()
                  ? sound
                  : !sound && (faults[i] == 14 ||  // a first-fit region now
                               (first == faults[i + 1] &&
                                what == FaultText(coffer::heap::FaultKind(faults[i])))));
  const std::vector<uint32_t> before = r.words;
  coffer::heap::Outcome out;
  if (call == 'A') q = coffer::heap::Alloc(r.base(), arg, &out);
  if (call == 'F') coffer::heap::Free(r.base(), arg < 6 ? p[arg] : r.base() + arg, &out);
  if (call == 'Z') q = coffer::heap::Realloc(r.base(), p[arg], size, &out);
  found.clear();
  check(r.base(), 1024, nullptr, keep, &found);
  if (at < 0)
    EXPECT_TRUE(out.refusal == coffer::heap::Refusal::kNone &&
                (indexed ? std::count(found.begin(), found.end(), 0) == long(found.size() / 2)
                         : found.empty()));  // the indexed format joins its neighbours only
  else
    EXPECT_TRUE(out.refusal == coffer::heap::Refusal::kDamaged && out.at == at && !q &&
                r.words == before);
  bool damaged = false, broken = false;
  for (size_t i = 0; i < faults.size(); i += 2)
    damaged |= faults[i] != 0,
        broken |= (faults[i] >= 1 && faults[i] <= 6) || faults[i] == 14 || faults[i] == 17;
  const std::vector<uint32_t> called = r.words;
  EXPECT_EQ(coffer::heap::Repair(r.base()), !broken);
  EXPECT_TRUE(damaged && !broken ? coffer::heap::CheckRegion(r.base(), 1024, nullptr, nullptr,
                                                             nullptr) == coffer::heap::State::kSound
                                 : r.words == called);
}

TEST(RegionHeap, EachDamageIsFoundAndRefused) {
  const DamageRow rows[] = {
      // no damage: free neighbours (untidy, joined when touched), a last block of 16 bytes
      {{{88, 48}, {92, 112}, {120, 80}, {60, 80}}, {0, 80, 0, 112}, 'F', 4, 0, -1},
      {{{208, 800}, {1008, 16}, {1012, 800}, {1016, 0}, {1020, 0}}, {}, 'A', 16, 0, -1},
      {{{0, 32}}, {1, 0}, 'A', 1, 0, 0},
      {{{0, 1028}}, {2, 0}, 'F', 5, 0, 208},  // the heap cannot know the mapping
      {{{208, 808}}, {3, 1016}, 'F', 5, 0, 208},
      {{{48, 8}}, {4, 48}, 'F', 0, 0, 48},  // the free block after the one released
      {{{208, 820}}, {5, 208}, 'A', 800, 0, 208},
      {{{208, 820}}, {5, 208}, 'A', 16, 0, 208},  // met as the next on the list
      {{{16, 30}}, {6, 16}, 'F', 0, 0, 16},
      {{{84, 36}}, {7, 80}, 'F', 2, 0, 80},
      {{{52, 36}}, {7, 48}, 'Z', 2, 4, 48},  // a resize checks its release before it allocates
      {{{60, 0}}, {8, 48, 13, 208}, 'A', 20, 0, 48},
      {{{24, 5}}, {8, 16}, 'F', 0, 0, 16},  // a release of a block caught half-linked
      {{{216, 212}}, {9, 208}, 'A', 900, 0, 212},
      {{{4, 2000}}, {9, 0, 13, 48, 13, 112, 13, 208}, 'A', 20, 0, 0},
      {{{4, 2000}}, {9, 0, 13, 48, 13, 112, 13, 208}, 'F', 0, 0, 0},
      {{{216, 176}}, {10, 208}, 'A', 900, 0, 208},
      {{{60, 208}}, {11, 48}, 'A', 20, 0, 48},
      {{{216, 112}}, {12, 208}, 'A', 900, 0, 112},
      {{{120, 208}, {124, SH_NO_BLOCK}, {220, 112}}, {13, 48}, 'F', 2, 0, 48},
      // a resize whose allocation, from a block too large, breaks the release
      // it checked before: the allocation is undone
      {{{48, 200}, {252, 200}}, {5, 248, 9, 0, 13, 48}, 'Z', 4, 24, 80},
      // 208 allocated, and a release of a block forged inside it, reaching the end
      {{{216, 0},
        {220, 0},
        {56, SH_NO_BLOCK},
        {256, 32},
        {264, 0},
        {268, 0},
        {288, 736},
        {292, 32},
        {296, 0},
        {300, 0}},
       {},
       'F',
       304,
       0,
       256},
  };
  for (const DamageRow &row : rows) Damage(false, row);
  for (const DamageRow &row : kIndexedRows) Damage(true, row);
}

// The shared pool reports exhaustion, damage and blocks that are not the
// caller's once its lock is released (an overflowing calloc before it takes
// it); the process-heap pool reports the exact sizes. Removals from an array
// in a full region are no exhaustion: its entry block shrinks in place.
TEST(PoolsDeathTest, Reports) {
  TandelExclLock lock;
  ASSERT_EQ(Tandel_InitExclLock(&lock), 0);
  Region r(4096);
  MemPool shared, std;
  MemPool_InitOnStdHeap(&std);
  MemPool_InitOnSharedHeap(&shared, r.base(), 4096, &lock);
  void *p = shared.alloc(&shared, 64), *gone = shared.alloc(&shared, 8);
  shared.free(&shared, gone);
  g_onAcquire = [] { std::fputs("lock acquired\n", stderr); };
  g_onRelease = [] { std::fputs("lock released\n", stderr); };
  auto damage = [&] { r.words[25] = 4; };  // the block after p (at 96) disagrees about its size
  const std::string locked = "^lock acquired\nlock released\n",
                    oom = locked + "Out of memory trying to allocate ",
                    foreign = locked + "Shared heap: offset 112 is not the payload of an allocated",
                    damaged = locked + "Shared heap region damaged at offset ",
                    stdOom = "(^|\n)Out of memory trying to allocate ",
                    overflow = "HeapCalloc: integer overflow \\(65536, 65536\n$";
  const std::pair<std::function<void()>, std::string> rows[] = {
      {[&] { shared.alloc(&shared, 100000); }, oom + "100000 bytes\\.\n$"},
      {[&] { shared.calloc(&shared, 1000, 100); }, oom + "100000 bytes\\.\n$"},
      {[&] { shared.realloc(&shared, p, 5000); }, oom + "5000 bytes\\.\n$"},
      {[&] { shared.calloc(&shared, 65535, 65537); }, oom + "4294967295 bytes"},
      {[&] { shared.calloc(&shared, 65536, 65536); }, "^MemPoolShared" + overflow},
      {[&] { shared.free(&shared, gone); }, foreign},
      {[&] { shared.realloc(&shared, gone, 8); }, foreign},
      {[&] { shared.realloc(&shared, gone, 0); }, foreign},
      {[&] { damage(), shared.free(&shared, p); }, damaged + "96\\.\n$"},
      {[&] { damage(), shared.realloc(&shared, p, 8); }, damaged + "96\\.\n$"},
      {[&] { damage(), shared.alloc(&shared, 100000); }, damaged + "96\\.\n$"},  // not exhaustion
      {[&] { r.words[0] = 32, shared.alloc(&shared, 8); }, damaged + "0\\.\n$"},
      {[&] { std.calloc(&std, 65536, 65536); }, "(^|\n)MemPoolStd" + overflow},
      // 65535 x 65537 is exactly 2^32 - 1: the test passes, calloc itself fails.
      {[&] { std.calloc(&std, 65535, 65537); }, stdOom + "4294967295 bytes.\n$"},
      {[&] { std.alloc(&std, 0xFFFFFFF0u); }, stdOom + "4294967280 bytes.\n$"},
      {[&] { std.realloc(&std, nullptr, 0xFFFFFFF0u); }, stdOom + "4294967280 bytes.\n$"},
  };
  for (const auto &[call, report] : rows) EXPECT_DEATH(call(), report);
  g_onAcquire = g_onRelease = nullptr;
  MemPool_InitOnSharedHeap(&shared, r.base(), 4096, &lock);
  EsaArray *arr = ESA_AllocArrayEx(&shared, 4, 4);
  for (int i = 0; i < 64; ++i) ESA_Insert(arr, "key", i);
  for (uint32_t n = 4096; n;) n -= !SH_Alloc(r.base(), n - 1);  // every free block taken
  while (ESA_GetSize(arr)) ESA_Remove(arr, 0);
  EXPECT_EQ(coffer::heap::CheckRegion(r.base(), 4096, nullptr, nullptr, nullptr),
            coffer::heap::State::kSound);
}

constexpr uint32_t kRegion = 1 << 21, kKillRegion = 2048, kBlocks = 10;

// What the processes share; each call maps it at another address.
struct Shared {
  TandelExclLock lock;
  char report[sizeof g_text];
  alignas(16) char region[kRegion];
};
Shared *Map() {
  static const int fd = memfd_create("coffer-test", 0);
  EXPECT_EQ(ftruncate(fd, sizeof(Shared)), 0);
  void *p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  g_report = static_cast<Shared *>(p)->report;
  return static_cast<Shared *>(p);
}

// Runs fn in a child process, which exits 0 once fn returns; its wait status.
int InChild(const std::function<void()> &fn) {
  pid_t pid = fork();
  if (pid == 0) fn(), _exit(0);
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

// Ten blocks of 48 bytes, each filled with its number, the third, fifth and
// eighth free (free list 7 4 2, then the rest of the region), in either format.
std::vector<char *> Lay(Shared *s, MemPool *mp, bool indexed = false) {
  std::memset(s->region, 0xA5, kKillRegion);
  Tandel_InitExclLock(&s->lock);
  if (indexed) SH_ResetIndexed(s->region, kKillRegion);
  MemPool_InitOnSharedHeap(mp, s->region, indexed ? 0 : kKillRegion, &s->lock);
  std::vector<char *> p;
  for (int i = 0; i < int(kBlocks); ++i)
    std::memset(p.emplace_back(static_cast<char *>(mp->alloc(mp, 48))), i, 48);
  for (int i : {2, 4, 7}) mp->free(mp, p[i]), p[i] = nullptr;
  return p;
}

// The next process attaches, which takes the lock the killed one held (and
// must be told so, once), checks and releases the blocks the killed one did
// not work on, then allocates and releases blocks of its own.
void NextCaller(Shared *s, std::vector<char *> held, uint32_t victim) {
  MemPool mp;
  if (!MemPool_AttachSharedHeap(&mp, s->region, kKillRegion, &s->lock)) _exit(3);
  if (victim < kBlocks) held[victim] = nullptr;
  for (uint32_t i = 0; i < kBlocks; ++i)
    if (held[i] && std::count(held[i], held[i] + 48, char(i)) != 48) _exit(4);
  for (char *q : held) mp.free(&mp, q);
  for (uint32_t size : {24u, 200u, 8u}) mp.free(&mp, std::memset(mp.alloc(&mp, size), 1, size));
  _exit(g_ownerDead == 1 ? 0 : 5);
}

// Each call on each block (an allocation, a release, a resize to one of the
// sizes, of null where the block is free; a shrink in a full region) is
// killed at every point, holding the pool's lock. The next caller must find
// the region mended: sound (untidy at most), serving every call, holding at
// most what the killed call had taken. Both formats.
TEST(Processes, EveryKillPointLeavesTheRegionRepaired) {
  static const uint32_t kSizes[] = {0, 8, 48, 100, 600};
  Shared *s = Map();
  for (bool indexed : {false, true})
    for (uint32_t victim = 0; victim < kBlocks; ++victim)
      for (char call : {'A', 'F', 'R', 'S'}) {
        MemPool mp;
        std::vector<char *> held;
        auto lay = [&] {
          held = Lay(s, &mp, indexed);
          // every free block filled: a size is tried until it fails
          for (uint32_t n = kKillRegion; call == 'S' && n; n -= !held.back())
            held.push_back(static_cast<char *>(SH_Alloc(s->region, n - 1)));
        };
        auto run = [&] {
          if (call == 'A') mp.alloc(&mp, kSizes[victim % 5]);
          if (call == 'F') mp.free(&mp, held[victim]);
          if (call == 'R') mp.realloc(&mp, held[victim], kSizes[victim % 5]);
          if (call == 'S') mp.realloc(&mp, held[victim], 8);
        };
        if (lay(), call == 'S' && !held[victim]) continue;
        for (int k = 1;; ++k) {
          SCOPED_TRACE(call + std::to_string(victim) + " killed at " + std::to_string(k));
          lay();
          int status = InChild([&] { g_points = 0, g_killAt = k, run(); });
          if (status == 0) break;  // the call ended before point k
          ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
          s->report[0] = 0;
          status = InChild([&] { NextCaller(s, held, call == 'A' ? kBlocks : victim); });
          EXPECT_EQ(status, 0) << s->report;
          coffer::heap::Counts c;
          EXPECT_NE(coffer::heap::CheckRegion(s->region, kKillRegion, &c, nullptr, nullptr),
                    coffer::heap::State::kDamaged);
          EXPECT_LE(c.allocatedBlocks, 2u);
        }
      }
}

// The roots, one line each, as Roots_GetAt lists them: name and record.
std::string Listing(MemPool *mp) {
  std::string list;
  const char *name;
  for (PoolOffset i = 0, record; Roots_GetAt(mp, int32_t(i), &name, nullptr, &record); ++i)
    list += std::string(name) + " " + std::to_string(record) + "\n";
  return list;
}

// A change of the directory of named roots (an insertion that grows the
// entry blocks, a replacement, a removal) killed at every point, in a heap
// call or between its own writes: the next process finds the roots as they
// were before the change or as they are after it, the region sound, and can
// change them again.
TEST(Processes, EveryKillPointLeavesTheRootsBeforeOrAfterAChange) {
  Shared *s = Map();
  MemPool mp;
  CollectionHeader *c[2];
  auto lay = [&] {
    Tandel_InitExclLock(&s->lock);
    MemPool_InitOnSharedHeap(&mp, s->region, kKillRegion, &s->lock);
    c[0] = RbtInt32_AllocTreeEx(&mp), c[1] = RbtInt32_AllocTreeEx(&mp);
    Roots_CreateDirectory(&mp);
    for (const char *name : {"a", "b", "c", "d"}) Roots_Set(&mp, name, ROOTS_KIND_RBT_INT32, c[0]);
  };
  const std::function<void()> changes[] = {
      [&] { Roots_Set(&mp, "c2", ROOTS_KIND_RBT_INT32, c[1]); },
      [&] { Roots_Set(&mp, "b", ROOTS_KIND_RBT_INT32, c[1]); }, [&] { Roots_Remove(&mp, "b"); }};
  for (const auto &change : changes) {
    lay();
    const std::string before = Listing(&mp);
    change();
    const std::string after = Listing(&mp);
    for (int k = 1;; ++k) {
      lay();
      int status = InChild([&] { g_points = 0, g_killAt = k, change(); });
      if (status == 0) break;  // the change ended before point k
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      status = InChild([&] {
        MemPool next;
        const std::string found =
            MemPool_AttachSharedHeap(&next, s->region, kKillRegion, &s->lock) ? Listing(&next) : "";
        if (found != before && found != after) _exit(3);
        if (!Roots_Set(&next, "e", ROOTS_KIND_RBT_INT32, c[0]) || !Roots_Remove(&next, "a"))
          _exit(4);
      });
      EXPECT_EQ(status, 0) << before << after << "killed at " << k;
      EXPECT_NE(coffer::heap::CheckRegion(s->region, kKillRegion, nullptr, nullptr, nullptr),
                coffer::heap::State::kDamaged);
    }
  }
}

// A family under the kill test: makes its container under the guard (its
// record's offset); opens it on a mapping and, when the family's checker
// finds it sound, tells its contents and how many blocks it holds ("" when
// unsound); and makes a random call on it. Each call stays within the
// guard's journal but the bulk removal, whose journal spills into
// extension blocks: a clear of the int32 tree, 40 nodes of the string-keyed
// one, each grown to 260 nodes first.
struct KillFamily {
  const char *name;
  int bulkOp;  // the operation that removes many nodes at once (-1: none)
  std::function<void(MemPool *, PoolOffset record)> grow;  // before it, unkilled
  std::function<PoolOffset(MemPool *, PoolOffset guard)> make;
  std::function<std::string(MemPool *, PoolOffset record, uint32_t *blocks)> open;
  std::function<void(MemPool *, PoolOffset record, std::mt19937 &, int op)> call;
};

KillFamily RbtFamily(bool strings) {
  auto open = [strings](MemPool *mp, PoolOffset record, RbtTree *t) {
    return RBT_OpenTree(t, mp, record) &&
           (strings ? RBT_CheckTree : RbtInt32_CheckTree)(t, nullptr, nullptr);
  };
  const int bulkOp = strings ? 60 : 20;
  return {strings ? "string red-black" : "int32 red-black",
          bulkOp,
          [=](MemPool *mp, PoolOffset record) {
            RbtTree t;
            open(mp, record, &t);
            for (int32_t k = 1000; RbtInt32_GetSize(&t) < 260; k++)
              strings ? (void)RBT_Insert(&t, std::to_string(k).c_str(), 0)
                      : (void)RbtInt32_Insert(&t, k, 0);
          },
          [=](MemPool *mp, PoolOffset guard) -> PoolOffset {
            RbtTree t = {};
            t.mp = *mp;
            return (strings ? RBT_CreateTreeData : RbtInt32_CreateTreeData)(&t, nullptr) &&
                           RBT_AttachGuard(&t, guard)
                       ? coffer::OffsetOf(&t, t.data)
                       : 0;
          },
          [=](MemPool *mp, PoolOffset record, uint32_t *blocks) -> std::string {
            RbtTree t;
            if (!open(mp, record, &t)) return "";
            std::string c = "|";
            for (RbtNode *n = RBT_First(&t); n; n = RBT_Next(&t, n))
              c += (strings ? RBT_GetKey(&t, n) : std::to_string(n->key)) + "=" +
                   std::to_string(n->val) + " ";
            *blocks = 2 + RbtInt32_GetSize(&t) * (1 + strings);  // record, sentinel, nodes, keys
            return c;
          },
          [=](MemPool *mp, PoolOffset record, std::mt19937 &random, int op) {
            RbtTree t;
            open(mp, record, &t);
            auto lowerBound = [&](int32_t k) {
              return strings ? RBT_LowerBound(&t, std::to_string(k).c_str())
                             : RbtInt32_LowerBound(&t, k);
            };
            if (op == bulkOp && strings)
              return RBT_RemoveRange(&t, lowerBound(1100), lowerBound(1140));
            if (op == bulkOp) return RbtInt32_Clear(&t);
            const int32_t key = int32_t(random() % 150);
            const std::string name = std::to_string(key);
            RbtNode *found = strings ? RBT_Find(&t, name.c_str()) : RbtInt32_Find(&t, key);
            if (found)
              (strings ? RBT_Remove : RbtInt32_Remove)(&t, found);
            else if (strings)
              RBT_Insert(&t, name.c_str(), CofferVal(op));
            else
              RbtInt32_Insert(&t, key, CofferVal(op));
          }};
}

// The sorted array: keys of 0 .. 149 inserted and removed, each moving
// the entries after it, with each width of move in turn; its bulk removal
// takes out 200 of 260 entries, moving the 55 after them.
KillFamily EsaFamily() {
  auto open = [](MemPool *mp, PoolOffset record, EsaArray *a) {
    return ESA_OpenArray(a, mp, record) && ESA_CheckArray(a, nullptr, nullptr);
  };
  return {"sorted array",
          40,
          [=](MemPool *mp, PoolOffset record) {
            EsaArray a;
            open(mp, record, &a);
            for (int32_t k = 1000; ESA_GetSize(&a) < 260; k++)
              ESA_Insert(&a, std::to_string(k).c_str(), 0);
          },
          [](MemPool *mp, PoolOffset guard) -> PoolOffset {
            EsaArray a = {};
            a.mp = *mp;
            return ESA_CreateArrayData(&a, 0, 4) && ESA_AttachGuard(&a, guard)
                       ? coffer::OffsetOf(&a, a.data)
                       : 0;
          },
          [=](MemPool *mp, PoolOffset record, uint32_t *blocks) -> std::string {
            EsaArray a;
            if (!open(mp, record, &a)) return "";
            std::string c = "|";
            for (int32_t i = 0; i < ESA_GetSize(&a); i++)
              c += std::string(ESA_GetKey(&a, i)) + "=" + std::to_string(ESA_GetVal(&a, i)) + " ";
            *blocks = 2 + ESA_GetSize(&a);  // record, entries, keys
            return c;
          },
          [=](MemPool *mp, PoolOffset record, std::mt19937 &random, int op) {
            static const int widest = [] {
              uint64_t units[2] = {};
              coffer::guard::gMoves = 0, coffer::guard::MoveUnits(units + 1, units, 1);
              return coffer::guard::gMoves;
            }();
            coffer::guard::gMoves = 1 + op % widest;
            EsaArray a;
            open(mp, record, &a);
            if (op == 40) return (void)ESA_RemoveRange(&a, 5, 205);
            const std::string key = std::to_string(random() % 150);
            int32_t at;
            if (ESA_Find(&a, key.c_str(), &at))
              ESA_Remove(&a, at);
            else
              ESA_Insert(&a, key.c_str(), CofferVal(op));
          }};
}

// The string tree and an associative array (template "#" with elements
// "#1", "#2") over three names, at most three deep: path insertions and
// removals, subtree removals, copies, clears.
// A node's value counts the values it holds (below 1000), as its value
// count needs; a copy adds 1000.
bool InsertVal(HstaaTree *, CofferVal cur, CofferVal, CofferVal *out) {
  return *out = cur + 1, true;
}
bool RemoveVal(HstaaTree *, CofferVal cur, CofferVal, CofferVal *out) {
  return cur % 1000 ? (*out = cur - 1, true) : false;
}
bool CloneVal(HstTree *, CofferVal v, CofferVal *out) { return *out = v + 1000, true; }
void Describe(HstTree *t, HstNode *n, std::string *c, uint32_t *blocks) {
  *c += std::string(HST_GetKey(t, n)) + "=" + std::to_string(HST_GetVal(t, n)) + "/" +
        std::to_string(n->subtreeValCount) + "(";
  const int32_t kids = HST_GetNumChildren(t, n);
  *blocks += 2 + (n->children ? 2 + kids : 0);  // node, name; array, entries, entry names
  for (int32_t i = 0; i < kids; i++) Describe(t, HST_GetChild(t, n, i), c, blocks);
  *c += ")";
}
KillFamily HstFamily(bool arrays) {
  auto open = [arrays](MemPool *mp, PoolOffset record, HstaaTree *a) {
    *a = HstaaTree{};
    a->cloneValFn = CloneVal, a->insertValFn = InsertVal, a->removeValFn = RemoveVal;
    coffer::CheckFault fault;
    return HST_OpenTree(&a->hst, mp, record) && HST_CheckTree(&a->hst, nullptr, nullptr) &&
           (!arrays || coffer::hst::Check(&a->hst, true, &fault));
  };
  return {arrays ? "associative array" : "string tree",
          -1,
          nullptr,
          [=](MemPool *mp, PoolOffset guard) -> PoolOffset {
            HstTree t = {};
            t.mp = *mp;
            return HST_CreateTreeData(&t, '/', 0, 2, 2) && HST_AttachGuard(&t, guard)
                       ? coffer::OffsetOf(&t, t.data)
                       : 0;
          },
          [=](MemPool *mp, PoolOffset record, uint32_t *blocks) -> std::string {
            HstaaTree a;
            if (!open(mp, record, &a)) return "";
            std::string c = "|";
            *blocks = 1;
            Describe(&a.hst, HST_GetRoot(&a.hst), &c, blocks);
            return c;
          },
          [=](MemPool *mp, PoolOffset record, std::mt19937 &random, int op) {
            HstaaTree a;
            open(mp, record, &a);
            HstTree *t = &a.hst;
            static const char *const kNames[2][3] = {{"a", "b", "c"}, {"a", "#", "#1"}};
            std::string path;
            for (uint32_t d = 1 + random() % 3; d; d--)
              path += std::string("/") + kNames[arrays][random() % 3];
            HstNode *x = HST_Find(t, path.c_str());
            const uint32_t kind = random() % 8;
            if (arrays && kind < 5)
              HSTAA_Insert(&a, (path + (random() % 2 ? "/#2" : "")).c_str(), 1 + op % 3);
            else if (arrays)
              HSTAA_Remove(&a, path.c_str(), 1);
            else if (kind < 4 || !x)
              HST_Insert(t, path.c_str(), CofferVal(op));
            else if (kind < 6 || HST_GetSize(t) > 30)
              HST_RemoveSubtree(t, x);
            else if (kind == 6)
              HST_CloneSubtree(t, x, CloneVal, random() % 2 ? "c" : nullptr, HST_GetRoot(t));
            else
              HST_Clear(t);
          }};
}

// Each family's guarded container, changed by random calls, each killed at
// every point (a journal or container store, a heap write) while holding the
// guard, in a region of either format. The journal each kill leaves passes
// the guard's own checks. The next holder, on a second mapping at another
// address, is told the holder died and finds the container sound and equal
// to what it was before or after the call, and the heap sound, holding
// exactly the container's blocks and the guard. A sample of those
// recoveries (of a bulk removal, those whose journal spans an extension) is
// killed at each of its own points and recovered again, after another
// process has taken the heap's lock and blocks.
TEST(Processes, EveryKillPointLeavesAGuardedTreeBeforeOrAfterACall) {
  Shared *s = Map(), *r = Map();  // r: the same region, elsewhere
  constexpr uint32_t kSize = 32768;
  // The string trees' and the sorted array's calls have many more points
  // (a move has one per unit it writes): every sixth is killed, unless
  // COFFER_KILL_EVERY_POINT is set.
  const int sample = std::getenv("COFFER_KILL_EVERY_POINT") ? 1 : 6;
  for (const auto &[family, ops, every, indexed] :
       {std::make_tuple(RbtFamily(false), 160, 1, false),
        std::make_tuple(RbtFamily(true), 160, 1, true),
        std::make_tuple(EsaFamily(), 160, sample, false),
        std::make_tuple(HstFamily(false), 120, sample, false),
        std::make_tuple(HstFamily(true), 120, sample, true)}) {
    Tandel_InitExclLock(&s->lock);
    MemPool mp, rp;
    // The string-keyed tree in a region of the indexed format.
    ASSERT_TRUE(!indexed || SH_ResetIndexed(s->region, kSize) == 0);
    MemPool_InitOnSharedHeap(&mp, s->region, indexed ? 0 : kSize, &s->lock);
    Roots_DestroyDirectory(&mp);  // forgets the directory an earlier test left
    const PoolOffset guard = Guard_Create(&mp);
    const PoolOffset record = family.make(&mp, guard);
    ASSERT_NE(record, 0u);
    ASSERT_TRUE(MemPool_AttachSharedHeap(&rp, r->region, kSize, &s->lock));
    // Recovers through r; "" when all is as it should be. Besides the
    // container and the guard the heap holds exactly `others` blocks, even
    // when another process took the heap's lock first.
    auto recover = [&](const std::string &before, const std::string &after,
                       uint32_t others = 0) -> std::string {
      g_ownerDead = 0;
      const int rc = Guard_Acquire(&rp, guard);
      uint32_t blocks = 0;
      const std::string found = family.open(&rp, record, &blocks);
      const CollectionHeader g = coffer::HandleOn(rp, coffer::guard::RecordAt(rp.base, guard));
      const bool sound =
          !found.empty() && coffer::heap::CheckInPool(&g, sizeof(GuardRecord), coffer::guard::Check,
                                                      nullptr, nullptr);
      Guard_Release(&rp, guard);
      coffer::heap::Counts c;
      const auto state = coffer::heap::CheckRegion(r->region, kSize, &c, nullptr, nullptr);
      if (rc != EOWNERDEAD || !sound) return "guard not recovered or container damaged";
      if (found != before && found != after) return "contents neither before nor after";
      const uint32_t expected = blocks + 1 + others;
      if (state == coffer::heap::State::kDamaged || c.allocatedBlocks != expected)
        return "heap damaged, or blocks leaked or lost: " + std::to_string(c.allocatedBlocks);
      return "";
    };
    std::vector<char> snapshot(kSize);
    long points = 0, recoveryPoints = 0, bulkPoints = 0;
    for (int op = 0; op < ops; ++op) {
      const bool bulk = op == family.bulkOp;
      if (bulk) Guard_Acquire(&mp, guard), family.grow(&mp, record), Guard_Release(&mp, guard);
      uint32_t blocks;
      const std::string before = family.open(&mp, record, &blocks);
      ASSERT_NE(before, "") << family.name << " operation " << op;
      auto call = [&] {
        std::mt19937 mine(24 + op);  // the call's choices, the same in every child
        Guard_Acquire(&mp, guard);
        family.call(&mp, record, mine, op);
        Guard_Release(&mp, guard);
      };
      std::memcpy(snapshot.data(), s->region, kSize);
      call();
      const std::string after = family.open(&mp, record, &blocks);
      std::vector<char> done(s->region, s->region + kSize);
      int spilled = 0;  // kills of a bulk call with an extension in the journal
      for (int k = 1 + op % every;; k += every, ++points, bulkPoints += bulk) {
        std::memcpy(s->region, snapshot.data(), kSize);
        int status = InChild([&] { g_points = 0, g_killAt = k, call(); });
        if (status == 0) break;  // the call ended before point k
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // The journal the kill left passes the guard's own checks, as
        // coffer-inspect would run them, extensions included.
        const CollectionHeader left =
            coffer::HandleOn(mp, coffer::guard::RecordAt(s->region, guard));
        const coffer::CheckSpan span = coffer::heap::RegionView{s->region, kSize}.Span();
        ASSERT_TRUE(coffer::guard::Check(&left, nullptr, &span)) << op << " killed at " << k;
        const bool extended = static_cast<GuardRecord *>(left.data)->more != 0;
        ASSERT_EQ(recover(before, after), "")
            << family.name << " operation " << op << " killed at " << k;
        if (bulk ? !extended || spilled++ % 2500 : op % 20 || k % 9 != 1) continue;
        // The recovery itself killed at each of its points, then recovered.
        for (int j = 1;; ++j, ++recoveryPoints) {
          std::memcpy(s->region, snapshot.data(), kSize);
          ASSERT_NE(InChild([&] { g_points = 0, g_killAt = k, call(); }), 0);
          status = InChild([&] { g_points = 0, g_killAt = j, Guard_Acquire(&rp, guard); });
          if (status == 0) break;
          // Another process takes the heap's lock first (mending the heap
          // the killed recovery held) and blocks, maybe one the recovery was
          // giving back: the next recovery leaves them be and loses none.
          std::vector<char *> taken;
          for (int b = 0; b < 6; b++)
            taken.push_back(static_cast<char *>(std::memset(rp.alloc(&rp, 24), 0x5A, 24)));
          ASSERT_EQ(recover(before, after, 6), "")
              << family.name << " recovery " << op << "/" << k << " killed at " << j;
          for (char *p : taken) ASSERT_EQ(std::count(p, p + 24, 0x5A), 24);
        }
      }
      std::memcpy(s->region, done.data(), kSize);
    }
    std::printf("guarded %s: %ld call points (%ld in a bulk removal), %ld recovery points\n",
                family.name, points, bulkPoints, recoveryPoints);
  }
}

// Eight processes, each mapping the region at its own address, run every
// family's model there at once, each container matching its model after
// every step; once all are gone the heap checks clean and empty. In a
// region of either format.
class Processes : public testing::TestWithParam<bool> {};
TEST_P(Processes, EightRunEveryFamilyInOneRegion) {
  Shared *s = Map();
  MemPool pool;
  ASSERT_EQ(Tandel_InitExclLock(&s->lock), 0);
  ASSERT_TRUE(GetParam() ? SH_ResetIndexed(s->region, kRegion) == 0 &&
                               MemPool_InitOnSharedHeap(&pool, s->region, 0, &s->lock)
                         : MemPool_InitOnSharedHeap(&pool, s->region, kRegion, &s->lock));
  for (int id = 0; id < 8; ++id)
    if (fork() == 0) {
      Shared *mine = Map();  // elsewhere, for s is still mapped
      munmap(s, sizeof(Shared));
      MemPool_InitOnSharedHeap(&pool, mine->region, 0, &mine->lock);
      for (Runner run : {RunEsaModel, RunRbtModel, RunHstModel, RunHstaaModel}) {
        std::vector<uint8_t> bytes = RandomBytes(7000 + id, 3000);
        bytes[0] = uint8_t(3 + id % 3);  // a usable capacity, each key kind and separator
        Ops ops(bytes);
        if (std::string e = run(ops, Arena{&pool, nullptr}); !e.empty()) Panic("%s", e.c_str());
      }
      _exit(0);
    }
  for (int id = 0, status = -1; id < 8; ++id)
    EXPECT_TRUE(wait(&status) > 0 && status == 0) << s->report;
  coffer::heap::Counts c;
  EXPECT_EQ(coffer::heap::CheckRegion(s->region, kRegion, &c, nullptr, nullptr),
            coffer::heap::State::kSound);
  EXPECT_EQ(c.allocatedBlocks, 0u);
}
INSTANTIATE_TEST_SUITE_P(Formats, Processes, testing::Bool());

}  // namespace
}  // namespace coffer_test

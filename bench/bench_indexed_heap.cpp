// SPDX-License-Identifier: MIT
// The two region formats against Boost.Interprocess's rbtree_best_fit (the
// algorithm alone: no lock, no segment manager) and glibc's malloc, on one
// trace each, in one run, through the exported calls. A program, not a test:
// it prints numbers and ratios and judges nothing.
//
// churn: L live blocks of 16-271 bytes in a 256 MiB region, then steps of
//   "free a random live block, allocate 16-271 bytes" (a step is one free and
//   one allocation); after 2 L steps (at least 200 000) to settle, the median
//   of 11 batches of CPU time per step. The first-fit format walks its whole
//   free list, so it runs 1e3 and 1e4 only unless asked for more (--slow:
//   1e5 too, with fewer steps; minutes).
// fill: a fresh region filled by the trace's allocations until the first
//   refusal, payload bytes as a share of the region: 16-271 bytes with no
//   release, and 16 B-16 KiB (log-uniform) with a random live block freed
//   after every second allocation; rbtree_best_fit also with payloads
//   8-aligned, as the indexed format's are.
// string tree: a string tree (HST) as a churning cache of L entries (keys of
//   8-127 bytes, "/" + two letters + "/" + the rest, so that no child array
//   grows past a few hundred): remove one entry, insert one; the median of 11
//   batches per step, in an indexed region against the process heap (and a
//   first-fit region at 1e4, 1e5 too with --slow).
//
// --huge asks for huge pages for both regions alike (where the kernel's
// transparent huge pages allow them on request): every contender pays fewer
// TLB misses, none more than another.
//
//   build/bench/bench_indexed_heap [--slow] [--huge]
#include <coffer/hst.h>
#include <coffer/region_heap.h>
#include <sys/mman.h>

#include <algorithm>
#include <boost/interprocess/mem_algo/rbtree_best_fit.hpp>
#include <boost/interprocess/sync/mutex_family.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

namespace bip = boost::interprocess;
using BestFit = bip::rbtree_best_fit<bip::null_mutex_family>;
// The same with payloads 8-aligned, as the indexed format's are (the
// default aligns them to 4 on this target).
using BestFit8 = bip::rbtree_best_fit<bip::null_mutex_family, bip::offset_ptr<void>, 8>;

constexpr size_t kRegion = size_t{256} << 20;
bool hugePages = false;

double CpuNs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

// A region of its own for each allocator, 8-aligned and touched once, so
// that no run pays for its pages.
char *NewRegion() {
  char *r = static_cast<char *>(std::aligned_alloc(size_t{2} << 20, kRegion));
  if (hugePages) madvise(r, kRegion, MADV_HUGEPAGE);
  std::memset(r, 0, kRegion);
  return r;
}

// One allocator behind three calls; Open formats its region.
struct Indexed {
  static const char *Name() { return "indexed format"; }
  char *region;
  void Open() { SH_ResetIndexed(region, kRegion); }
  void *Alloc(size_t n) { return SH_Alloc(region, n); }
  void Free(void *p) { SH_Free(region, p); }
};
struct FirstFit {
  static const char *Name() { return "first-fit format"; }
  char *region;
  void Open() { SH_Reset(region, kRegion); }
  void *Alloc(size_t n) { return SH_Alloc(region, n); }
  void Free(void *p) { SH_Free(region, p); }
};
template <class Algo>
struct BoostOf {  // the algorithm itself, at the region's start, as a segment manager keeps it
  static const char *Name() { return "rbtree_best_fit"; }
  char *region;
  Algo *algo;
  void Open() { algo = new (region) Algo(kRegion, 0); }
  void *Alloc(size_t n) { return algo->allocate(n); }
  void Free(void *p) { algo->deallocate(p); }
};
using Boost = BoostOf<BestFit>;
struct Glibc {
  static const char *Name() { return "glibc malloc"; }
  char *region;
  void Open() {}
  void *Alloc(size_t n) { return std::malloc(n); }
  void Free(void *p) { std::free(p); }
};

struct Step {
  uint32_t victim, size;
};

// An allocator holding `live` blocks, stepping through a churn trace.
template <class A>
struct Churn {
  A a;
  std::vector<void *> held;
  const std::vector<Step> &trace;
  bool failed = false;
  std::vector<double> ns;
  Churn(char *region, uint32_t live, const std::vector<Step> &t) : held(live), trace(t) {
    a.region = region;
    a.Open();
    std::mt19937 rng(live);
    for (void *&p : held) failed |= !(p = a.Alloc(16 + rng() % 256));
  }
  ~Churn() {
    for (void *p : held) a.Free(p);
  }
  void Run(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      a.Free(held[trace[i].victim]);
      failed |= !(held[trace[i].victim] = a.Alloc(trace[i].size));
    }
  }
  void Time(size_t from, size_t to) {
    double t0 = CpuNs();
    Run(from, to);
    ns.push_back((CpuNs() - t0) / double(to - from));
  }
  double Median() {  // -1 when an allocation failed
    std::sort(ns.begin(), ns.end());
    return failed ? -1 : ns[ns.size() / 2];
  }
};

// Payload bytes live at the first refusal, as a share of the region.
template <class A>
double Fill(char *region, bool churning, unsigned seed) {
  A a;
  a.region = region;
  a.Open();
  std::mt19937 rng(seed);
  std::vector<std::pair<void *, uint32_t>> held;
  uint64_t bytes = 0;
  for (size_t i = 0;; ++i) {
    uint32_t n =
        churning ? uint32_t(16 * std::exp2(10.0 * (rng() % 1024) / 1024)) : 16 + rng() % 256;
    void *p = a.Alloc(n);
    if (!p) break;
    held.push_back({p, n}), bytes += n;
    if (churning && i % 2) {
      size_t k = rng() % held.size();
      a.Free(held[k].first), bytes -= held[k].second;
      held[k] = held.back(), held.pop_back();
    }
  }
  return 100.0 * double(bytes) / kRegion;
}

// A key of 8-127 bytes under one of 256 first components.
std::string CacheKey(std::mt19937 &rng) {
  std::string k = "/";
  k += char('a' + rng() % 16), k += char('a' + rng() % 16), k += '/';
  for (size_t n = 4 + rng() % 120; n; --n) k += char('a' + rng() % 26);
  return k;
}

// ns per step (remove one entry, insert one) of a string tree of `live`
// entries in pool.
double HstCache(MemPool *pool, uint32_t live) {
  HstTree *t = HST_AllocTreeEx(pool, '/', 0, 4, 4);
  std::mt19937 rng(live);
  std::vector<std::string> keys(live);
  for (std::string &k : keys) HST_Insert(t, (k = CacheKey(rng)).c_str(), 1);
  const size_t per = live <= 10000 ? 20000 : 5000;
  std::vector<double> ns;
  for (size_t batch = 0; batch < 13; ++batch) {  // two to settle, eleven timed
    const double t0 = CpuNs();
    for (size_t i = 0; i < per; ++i) {
      std::string &k = keys[rng() % live];
      if (HstNode *n = HST_Find(t, k.c_str())) HST_RemoveSubtree(t, n);
      HST_Insert(t, (k = CacheKey(rng)).c_str(), 1);
    }
    if (batch >= 2) ns.push_back((CpuNs() - t0) / double(per));
  }
  HST_FreeTree(t);
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  bool slow = false;
  for (int k = 1; k < argc; ++k) {
    slow |= std::strcmp(argv[k], "--slow") == 0;
    hugePages |= std::strcmp(argv[k], "--huge") == 0;
  }
  char *mine = NewRegion(), *theirs = NewRegion();
  std::printf("churn, ns per step (free + allocate), median of 11 batches\n");
  std::printf("%-8s %16s %16s %16s %16s %8s\n", "live", Indexed::Name(), Boost::Name(),
              Glibc::Name(), FirstFit::Name(), "idx/rbt");
  for (uint32_t live : {1000u, 10000u, 100000u, 1000000u}) {
    // The three run their batches in turn, so that the machine's other work
    // falls on all of them alike.
    const size_t settle = std::max<size_t>(2 * live, 200000), per = 50000;
    std::mt19937 rng(live + 1);
    std::vector<Step> trace(settle + 11 * per);
    for (Step &t : trace) t = {uint32_t(rng() % live), 16 + uint32_t(rng() % 256)};
    double idx, rbt, glibc, ff = -2;
    {
      Churn<Indexed> i(mine, live, trace);
      Churn<Boost> b(theirs, live, trace);
      Churn<Glibc> g(nullptr, live, trace);
      i.Run(0, settle), b.Run(0, settle), g.Run(0, settle);
      for (size_t k = settle; k < trace.size(); k += per)
        i.Time(k, k + per), b.Time(k, k + per), g.Time(k, k + per);
      idx = i.Median(), rbt = b.Median(), glibc = g.Median();
    }
    // The first-fit format's search walks its whole free list.
    if (live <= 10000 || (slow && live <= 100000)) {
      Churn<FirstFit> f(mine, live, trace);
      size_t n = live <= 1000 ? per : live <= 10000 ? per / 10 : 200;
      f.Run(0, live <= 10000 ? settle : live);
      for (size_t k = 0; k < 11; ++k) f.Time(settle + k * n, settle + (k + 1) * n);
      ff = f.Median();
    }
    std::printf("%-8u %16.0f %16.0f %16.0f ", live, idx, rbt, glibc);
    if (ff == -2)
      std::printf("%16s", "skipped");
    else
      std::printf("%16.0f", ff);
    std::printf(" %8.2f\n", idx / rbt);
  }
  std::printf("\nfill until the first refusal, live payload as %% of the region\n");
  std::printf("%-34s %16s %16s %16s\n", "trace", Indexed::Name(), Boost::Name(), "... 8-aligned");
  for (bool churning : {false, true})
    std::printf("%-34s %15.2f%% %15.2f%% %15.2f%%\n",
                churning ? "16 B-16 KiB, 1 free per 2 allocs" : "16-271 B, no frees",
                Fill<Indexed>(mine, churning, 7), Fill<Boost>(theirs, churning, 7),
                Fill<BoostOf<BestFit8>>(theirs, churning, 7));
  std::printf("\nstring tree as a churning cache, ns per step (remove one, insert one)\n");
  std::printf("%-8s %16s %16s %16s %8s\n", "live", "indexed region", "process heap",
              "first-fit region", "idx/heap");
  for (uint32_t live : {10000u, 100000u}) {
    MemPool heap, indexed, firstFit;
    MemPool_InitOnStdHeap(&heap);
    SH_ResetIndexed(mine, kRegion);
    MemPool_InitOnSimpleHeap(&indexed, mine, 0);
    const double idx = HstCache(&indexed, live), std = HstCache(&heap, live);
    std::printf("%-8u %16.0f %16.0f ", live, idx, std);
    if (live <= 10000 || slow)
      std::printf("%16.0f",
                  (MemPool_InitOnSimpleHeap(&firstFit, mine, kRegion), HstCache(&firstFit, live)));
    else
      std::printf("%16s", "skipped");
    std::printf(" %8.2f\n", idx / std);
  }
  std::free(mine);
  std::free(theirs);
  return 0;
}

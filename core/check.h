// SPDX-License-Identifier: MIT
// What the invariant checkers share: the report of a broken invariant, the
// span of offsets a checker may follow, and the hook that runs a checker at
// the end of every change in checking builds (configured with
// COFFER_CHECKS=ON). Also the kill points of the kill tests.
//
// The checkers are internal: tests call them directly, and a checking build
// calls them after each operation that changed a container or a region, so a
// fault shows where it was made instead of where it is later tripped over.
// They read only through the structure's own links and bound every walk, so
// they return on any content, a damaged one included.
#ifndef CF_CORE_CHECK_H
#define CF_CORE_CHECK_H

#include <coffer/handle.h>
#include <coffer/platform.h>

namespace coffer {

// The first broken invariant a checker met: a fixed text that names it, and
// the pool offset of the record where it was seen.
struct CheckFault {
  const char *what;
  PoolOffset at;
};

// Records a fault (when the caller asked for one) and returns false, so a
// checker can end a failed test with `return Fault(...)`.
inline bool Fault(CheckFault *fault, const char *what, PoolOffset at) {
  if (fault) *fault = CheckFault{what, at};
  return false;
}

namespace heap {
class RegionMap;
}

// The pool offsets a checker may follow when the bytes it reads are not to
// be trusted (a region read from a file, say): [lo, hi), usually the mapped
// part of a region past its header. A record must lie wholly inside on a
// 4-byte boundary. A checker given no span trusts every link, as the
// library's checks of its own containers on a pool that is no region do.
// With a map of the region's blocks (mempool/region.h), the span is that of
// a whole check: every block the container names must then be one of its
// own, met once.
struct CheckSpan {
  PoolOffset lo, hi;
  heap::RegionMap *map;
};

inline bool SpanHolds(const CheckSpan *span, PoolOffset off, uint64_t bytes) {
  return !span || (off >= span->lo && off % 4 == 0 && off <= span->hi && bytes <= span->hi - off);
}

// Memory a checker borrows for the length of one check (bitmaps, stacks),
// zeroed by CheckCalloc, grown by CheckRealloc, given back by CheckFree. The
// library takes it from the C library (core/scratch_check.cpp, whose
// definitions are weak); coffer-inspect, which links the checkers without
// the library, supplies its own, so that it can give back what a check held
// when a signal cuts the check short.
void *CheckCalloc(size_t bytes);
void *CheckRealloc(void *p, size_t bytes);
void CheckFree(void *p);
// The fault a checker reports when that memory is refused.
constexpr const char *kCheckerOutOfMemory = "checker out of memory";

// Runs a check when it goes out of scope, so one line at the top of a call
// covers every way out of it.
template <class F>
struct CheckOnReturn {
  F check;
  ~CheckOnReturn() { check(); }
};
template <class F>
CheckOnReturn<F> MakeCheckOnReturn(F check) {
  return CheckOnReturn<F>{check};
}

}  // namespace coffer

#if CF_CHECKS
// Runs checker(args..., &fault) and ends the process, naming the family and
// the fault, when it finds one.
#define CF_CHECK(family, checker, ...)                                   \
  do {                                                                   \
    coffer::CheckFault fault_ = {nullptr, 0};                            \
    if (!checker(__VA_ARGS__, &fault_))                                  \
      Panic("%s: invariant broken: %s (offset %u)", family, fault_.what, \
            static_cast<unsigned>(fault_.at));                           \
  } while (0)
// The same, when the enclosing call returns.
#define CF_CHECK_ON_RETURN(family, checker, ...) \
  auto cf_check_on_return_ =                     \
      coffer::MakeCheckOnReturn([&] { CF_CHECK(family, checker, __VA_ARGS__); })
#else
#define CF_CHECK(family, checker, ...) \
  do {                                 \
  } while (0)
#define CF_CHECK_ON_RETURN(family, checker, ...) static_assert(true, "")
#endif

// The kill tests stop a process right after a write that a dead process
// could leave as the last one it made: builds with CF_KILL_POINTS call the
// hook the test defines there, other builds have no such point.
#ifdef CF_KILL_POINTS
extern "C" void CfKillPoint(void);
#define CF_KILL_POINT() CfKillPoint()
#else
#define CF_KILL_POINT() ((void)0)
#endif

#endif

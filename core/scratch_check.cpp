// SPDX-License-Identifier: MIT
// The memory the checkers borrow, from the C library. The definitions are
// weak: a program that links the checkers without the library (the
// inspection tool) may define its own.
#include <cstdlib>

#include "core/check.h"

namespace coffer {

__attribute__((weak)) void *CheckCalloc(size_t bytes) { return std::calloc(1, bytes); }
__attribute__((weak)) void *CheckRealloc(void *p, size_t bytes) { return std::realloc(p, bytes); }
__attribute__((weak)) void CheckFree(void *p) { std::free(p); }

}  // namespace coffer

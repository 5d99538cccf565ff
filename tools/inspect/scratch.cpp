// SPDX-License-Identifier: MIT
// The checks' memory as coffer-inspect supplies it: from malloc, each block
// linked into a list, so that when a file shrinks under the mapping and the
// signal that follows ends a check midway, the tool gives back whatever the
// check still held (see main.cpp). The tool runs one check at a time, on
// one thread.
#include <cstdint>
#include <cstdlib>

#include "core/check.h"
#include "tools/inspect/inspect.h"

namespace {

struct alignas(8) Held {
  Held *prev, *next;
};
Held g_held = {&g_held, &g_held};

void *Link(Held *h) {
  if (!h) return nullptr;
  h->prev = &g_held, h->next = g_held.next;
  g_held.next->prev = h, g_held.next = h;
  return h + 1;
}

Held *Unlink(void *p) {
  Held *h = static_cast<Held *>(p) - 1;
  h->prev->next = h->next, h->next->prev = h->prev;
  return h;
}

}  // namespace

namespace coffer {

void *CheckCalloc(size_t bytes) {
  return bytes > SIZE_MAX - sizeof(Held)
             ? nullptr
             : Link(static_cast<Held *>(std::calloc(1, sizeof(Held) + bytes)));
}

void *CheckRealloc(void *p, size_t bytes) {
  if (!p) return CheckCalloc(bytes);
  if (bytes > SIZE_MAX - sizeof(Held)) return nullptr;
  Held *h = Unlink(p);
  Held *grown = static_cast<Held *>(std::realloc(h, sizeof(Held) + bytes));
  if (!grown) return Link(h), nullptr;  // the old block stays, still held
  return Link(grown);
}

void CheckFree(void *p) {
  if (p) std::free(Unlink(p));
}

}  // namespace coffer

namespace inspect {

void ReleaseCheckMemory() {
  while (g_held.next != &g_held) coffer::CheckFree(g_held.next + 1);
}

}  // namespace inspect

// SPDX-License-Identifier: MIT
// The guard's checks: its record as a root names it or a container keeps
// it, and the whole record with its journal. Read only, so coffer-inspect
// builds them too.
#include "mempool/guard.h"
#include "mempool/region.h"

namespace coffer {
namespace guard {
namespace {

constexpr heap::BlockTexts kGuardTexts = CF_BLOCK_TEXTS("guard");

bool RecordFields(const GuardRecord *g, PoolOffset at, CheckFault *fault) {
  if (g->magic != GUARD_MAGIC || g->self != at) return Fault(fault, "no guard record here", at);
  if (g->capacity != GUARD_JOURNAL_ENTRIES || g->size > g->capacity)
    return Fault(fault, "journal size beyond its capacity", at);
  if (g->phase > kUndone) return Fault(fault, "journal phase unknown", at);
  return true;
}

}  // namespace

bool Names(const void *base, uint32_t limit, PoolOffset off) {
  const CheckSpan span = heap::RegionView{static_cast<const char *>(base), limit}.Span();
  return SpanHolds(&span, off, kBlockBytes) && RecordFields(RecordAt(base, off), off, nullptr);
}

// The record, judged as a block of the guard's size (held in a whole check).
bool CheckRecord(const CollectionHeader *h, CheckFault *fault, const CheckSpan *span) {
  const PoolOffset at = OffsetOf(h, h->data);
  if (!SpanHolds(span, at, kBlockBytes)) return Fault(fault, "guard outside the region", at);
  if (const char *why = heap::JudgeBlock(span, h->mp.base, at, kBlockBytes, false,
                                         heap::WholeCheck(span), kGuardTexts))
    return Fault(fault, why, at);
  return RecordFields(static_cast<const GuardRecord *>(h->data), at, fault);
}

// The record and every entry in use: a word inside the span, or a block's
// payload with a known state. Between calls the journal is empty.
bool Check(const CollectionHeader *h, CheckFault *fault, const CheckSpan *span) {
  if (!CheckRecord(h, fault, span)) return false;
  auto *g = static_cast<GuardRecord *>(h->data);
  const GuardEntry *e = Entries(g);
  for (uint32_t i = 0; i < g->size; i++) {
    const uint32_t kind = e[i].at & kKindBits, at = e[i].at & ~kKindBits;
    if (kind == kDropped && at == 0) continue;  // a value, not a place
    if (kind == kDropped || !SpanHolds(span, at, 4) || (kind != kWord && e[i].old > kFreed))
      return Fault(fault, "journal entry names nothing", g->self);
  }
  return true;
}

}  // namespace guard
}  // namespace coffer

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
constexpr heap::BlockTexts kExtensionTexts = CF_BLOCK_TEXTS("journal extension");

bool RecordFields(const GuardRecord *g, PoolOffset at, CheckFault *fault) {
  if (g->magic != GUARD_MAGIC || g->self != at) return Fault(fault, "no guard record here", at);
  // Past the record's own entries only with extensions (Check counts them).
  if (g->capacity != GUARD_JOURNAL_ENTRIES || (g->size > g->capacity && !g->more))
    return Fault(fault, "journal size beyond its capacity", at);
  if (g->phase > kUndone) return Fault(fault, "journal phase unknown", at);
  return true;
}

}  // namespace

bool Names(const void *base, uint32_t limit, PoolOffset off) {
  const CheckSpan span = heap::RegionView{static_cast<const char *>(base), limit}.Span();
  return SpanHolds(&span, off, kBlockBytes) && RecordFields(RecordAt(base, off), off, nullptr);
}

bool Kept(const void *base, const CheckSpan *span, PoolOffset off) {
  if (!base) return false;  // no guard outside a region
  return Names(base, span ? span->hi : static_cast<const ShRegionHeader *>(base)->regionSize, off);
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

// The record, its extensions and every entry in use: a word inside the
// span, a block's payload with a known state, a value, or a shift whose
// source and destination lie inside the span, followed by its count in the
// same block (0 once undone). Each extension is
// judged (and held, in a whole check) as a block of its place's size, and
// holds the entries from its first to the next one's, which it has room
// for; the chain is at most kMaxExtensions long, and only its last link may
// be caught being taken or released. Between calls the journal is empty and
// has no extension.
bool Check(const CollectionHeader *h, CheckFault *fault, const CheckSpan *span) {
  if (!CheckRecord(h, fault, span)) return false;
  auto *g = static_cast<GuardRecord *>(h->data);
  const GuardEntry *entries = Entries(g);
  uint32_t from = 0, capacity = GUARD_JOURNAL_ENTRIES, link = g->more;
  for (uint32_t k = 0;; k++) {
    const Extension *x = nullptr;
    const uint32_t at = link & ~kLinkBits;
    if (link && (k == kMaxExtensions || (link & kLinkBits) > kUnlinking || !SpanHolds(span, at, 8)))
      return Fault(fault, "journal extension names nothing", g->self);
    if (link && (link & kLinkBits) == kLinked) {
      if (const char *why = heap::JudgeBlock(span, h->mp.base, at, ExtensionBytes(k), false,
                                             heap::WholeCheck(span), kExtensionTexts))
        return Fault(fault, why, at);
      x = static_cast<const Extension *>(LinkedAddr(h->mp.base, at));
    }
    const uint32_t to = x && x->first < g->size ? x->first : g->size;
    if (to > from + capacity || (x && (x->first < from || x->first > from + capacity)))
      return Fault(fault, "journal size beyond its extensions", g->self);
    for (uint32_t i = from; i < to; i++) {
      const GuardEntry &e = entries[i - from];
      const uint32_t kind = e.at & kKindBits, off = e.at & ~kKindBits;
      bool sound = kind == kValue ? e.at == kValue
                                  : SpanHolds(span, off, 4) && (kind == kWord || e.old <= kFreed);
      if (IsShift(e.at)) {  // its count next, in the same block
        const GuardEntry *count = i + 1 < to ? &e + 1 : nullptr;
        const uint64_t bytes = count ? 8ull * count->old : 0;
        sound = count && count->at == kShiftCount && SpanHolds(span, off, bytes) &&
                SpanHolds(span, e.old, bytes);
        i++;
      }
      if (!sound) return Fault(fault, "journal entry names nothing", g->self);
    }
    if (!x) return true;
    from = x->first;
    capacity = ExtensionCapacity(k);
    entries = reinterpret_cast<const GuardEntry *>(x + 1);
    link = x->next;
  }
}

}  // namespace guard
}  // namespace coffer

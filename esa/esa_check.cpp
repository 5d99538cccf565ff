// SPDX-License-Identifier: MIT
// The sorted string array's checks (see esa_internal.h).
#include "esa/esa_internal.h"
#include "mempool/region.h"

namespace coffer {
namespace esa {
namespace {

constexpr heap::BlockTexts kEntryBlock = CF_BLOCK_TEXTS("entry block");
constexpr heap::BlockTexts kKey = CF_BLOCK_TEXTS("key");

}  // namespace

bool CheckRecord(const EsaArray *arr, CheckFault *fault, const CheckSpan *span) {
  const EsaArrayData *d = Data(arr);
  const PoolOffset at = OffsetOf(arr, d);
  // The record must fit the span before any of its fields is read.
  if (!SpanHolds(span, at, sizeof *d)) return Fault(fault, "record outside the region", at);
  // A negative stored capacity marks a guarded array: stored -5 is ~4, so capacity 4, with the
  // guard in slot 4.
  const bool guarded = d->capacity < 0;
  const int32_t capacity = CapacityOf(d);
  if (d->size < 0 || d->size > capacity) return Fault(fault, "size outside 0 .. capacity", at);
  if ((capacity > 0 || guarded) && d->entries == 0)
    return Fault(fault, "slots without an entry block", at);
  // A block of no slots is kept too (a pool may hand one out for 0 bytes).
  if (d->entries == 0) return true;
  // Formed in 64 bits so that a capacity near INT32_MAX cannot wrap; capacity 4 guarded gives 5
  // slots, 40 bytes.
  const uint64_t bytes = uint64_t{sizeof(EsaEntry)} * (static_cast<uint32_t>(capacity) + guarded);
  const void *base = arr->mp.base;
  if (const char *why = heap::JudgeBlock(span, base, d->entries, bytes, false,
                                         heap::WholeCheck(span), kEntryBlock))
    return Fault(fault, why, at);
  if (!guarded) return true;
  // The guard's slot, inside the block just judged.
  const EsaEntry *slot = EntriesOf(arr) + capacity;
  // The guard's slot must hold 0 as its value and a key that names a guard kept in the region.
  if (!base || slot->val != 0 || !guard::Kept(base, span, slot->key))
    return Fault(fault, "guard slot names no guard", at);
  return true;
}

bool Check(const EsaArray *arr, CheckFault *fault, const CheckSpan *span) {
  const EsaArrayData *d = Data(arr);
  // A handle without data counts as sound.
  if (!d) return true;
  const PoolOffset at = OffsetOf(arr, d);
  const void *base = arr->mp.base;
  // The record is judged as a pool block before CheckRecord reads its fields.
  if (const char *why =
          heap::JudgeBlock(span, base, at, sizeof *d, false, true, heap::kRecordTexts))
    return Fault(fault, why, at);
  if (!CheckRecord(arr, fault, span)) return false;
  const EsaEntry *e = EntriesOf(arr);
  for (int32_t i = 0; i < d->size; i++) {
    // The entry's own offset, 8 bytes per EsaEntry, is where faults about it are reported.
    const PoolOffset where = d->entries + 8 * i;
    if (e[i].key == 0) return Fault(fault, "entry without a key", where);
    if (const char *why = heap::JudgeString(span, base, e[i].key, true, kKey))
      return Fault(fault, why, where);
    // Only neighbours are compared, which is enough for the whole order; equal keys pass, since
    // only a result above 0 is a fault.
    if (i > 0 && CompareKeys(KeyOf(arr, e + i - 1), KeyOf(arr, e + i)) > 0)
      return Fault(fault, "keys out of order", where);
  }
  return true;
}

}  // namespace esa
}  // namespace coffer

// SPDX-License-Identifier: MIT
// Internal operations of the sorted string array, visible to its tests and to
// the string tree, which searches and fills the child arrays of its nodes.
#ifndef CF_ESA_INTERNAL_H
#define CF_ESA_INTERNAL_H

#include <coffer/esa.h>

#include "core/check.h"
#include "core/handle.h"
#include "mempool/guard.h"

namespace coffer {
namespace esa {

// The array's one place where offsets become records. Any handle on the
// array's pool converts them: the string tree reads the child arrays of its
// nodes through its own handle, without building one for each array.
inline EsaArrayData *Data(const EsaArray *arr) { return static_cast<EsaArrayData *>(arr->data); }
inline EsaEntry *EntriesOf(const CollectionHeader *h, const EsaArrayData *d) {
  return RecordAt<EsaEntry>(h, d->entries);
}
inline EsaEntry *EntriesOf(const EsaArray *arr) { return EntriesOf(arr, Data(arr)); }
inline const char *KeyOf(const CollectionHeader *h, const EsaEntry *e) {
  return RecordAt<char>(h, e->key);
}

// strcmp's order (bytes read as unsigned), written out: keys are short, and
// most differ in their first bytes, where a call to the C library's routine
// costs more than the loop.
inline int CompareKeys(const char *a, const char *b) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  while (*x == *y && *x != 0) ++x, ++y;
  return *x - *y;
}

// The one search of an array's entries, by bisection: the middle of the
// range still open is compared, and the range halves. With stopAtEqual it
// returns the first entry equal to key that it meets: among equal keys, the
// probe order decides which one, and callers rely on that choice (a lookup
// finds the same sibling a removal then takes out). Otherwise, and when no
// entry is equal, it returns -1 and *slot is where key would go: after every
// smaller key, and without stopAtEqual after every equal one too, so equal
// keys keep their insertion order. h is any handle on the array's pool.
inline int32_t Bisect(const CollectionHeader *h, const EsaArrayData *d, const char *key,
                      bool stopAtEqual, int32_t *slot) {
  const EsaEntry *e = EntriesOf(h, d);
  int32_t low = 0, high = d->size - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int cmp = CompareKeys(key, KeyOf(h, e + middle));
    if (cmp == 0 && stopAtEqual) return middle;
    if (cmp < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  *slot = low;
  return -1;
}

// A guarded array (ESA_AttachGuard) keeps its guard in a slot of its own
// past the others: the entry block has capacity + 1 slots, the last holding
// the guard's offset as its key and 0 as its value, and the record stores
// the capacity as ~capacity. Older readers refuse a negative capacity, so no
// version that knows nothing of guards changes a guarded array, and the
// choice of store policy is one test of a word every changing call reads.
// The string tree's child arrays have no slot: their tree's guard covers
// them.
inline int32_t CapacityOf(const EsaArrayData *d) {
  return d->capacity < 0 ? ~d->capacity : d->capacity;
}
inline PoolOffset GuardOf(const EsaArray *arr) {
  const EsaArrayData *d = Data(arr);
  return __builtin_expect(d->capacity < 0, 0) ? EntriesOf(arr)[~d->capacity].key : 0;
}

// The record's own invariants, checked in constant time before anything it
// names is followed: 0 <= size <= capacity, an entry block of capacity
// slots whenever there are slots, and for a guarded array the guard's slot
// naming a guard of the region. With a span, the entry block is judged as
// a block the array allocated (heap::JudgeBlock, in mempool/region.h), and
// held in a whole check. Faults are reported at the record.
bool CheckRecord(const EsaArray *arr, CheckFault *fault, const CheckSpan *span = nullptr);

// Invariants of an array between calls: the record's, and every entry in
// use holds a key copy, the keys ascending in strcmp order. Equal keys keep
// their insertion order, which no structure records, so only the order
// itself is checked. With a span, the record, the entry block and each key
// copy are judged as blocks the array allocated, and held as met when the
// span has a map. True for a handle without data.
bool Check(const EsaArray *arr, CheckFault *fault, const CheckSpan *span = nullptr);

// The changing steps below are written over a store policy S
// (mempool/guard.h): the exported calls run them with DirectStores, the
// string tree with the policy of its guard. Blocks they take need no policy.

// Reallocates the entry block to n slots (and the guard's slot of a guarded
// array). Refuses a negative count or one whose byte size does not fit in
// 32 bits; a shrink to 0 slots always works.
template <class S>
bool Resize(S s, EsaArray *arr, int32_t n);

// ESA_Insert at a slot the caller has found already, which must keep the
// entries in order: the entry block grows first if it is full, then the key
// is copied, then the entries from index on move up. False, with the entries
// where they were, when the pool refuses.
template <class S>
bool InsertAt(S s, EsaArray *arr, int32_t index, const char *key, CofferVal val);

// ESA_Remove of an entry in range, its value left alone (the string tree's
// child entries hold no values of their own).
template <class S>
void RemoveAt(S s, EsaArray *arr, int32_t index);

// ESA_FreeArray without the handle: the values go to S::Drop with drop,
// then the key copies, the entry block and the record go back. Unguarded
// the pool sees what ESA_Clear and the frees would ask of it; guarded every
// block is handed back read only, so that until the call commits the array
// is as it was.
template <class S>
void FreeData(S s, EsaArray *arr, bool drop);

// Puts the array under the guard at off (ESA_AttachGuard).
bool AttachGuard(EsaArray *arr, PoolOffset guard);

}  // namespace esa
}  // namespace coffer

#endif

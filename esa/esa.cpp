// SPDX-License-Identifier: MIT
// Sorted string array: entries kept in strcmp order of their keys, found by
// bisection. The entry block grows linearly by capacityIncrement slots and
// shrinks straight to the entries in use once the slack reaches that step.
#include <climits>
#include <cstddef>
#include <cstring>

#include "esa/esa_internal.h"
#include "mempool/region.h"

static_assert(sizeof(EsaArrayData) == 16, "EsaArrayData is 16 bytes");
static_assert(offsetof(EsaArrayData, entries) == 0 && offsetof(EsaArrayData, size) == 4 &&
                  offsetof(EsaArrayData, capacity) == 8 &&
                  offsetof(EsaArrayData, capacityIncrement) == 12,
              "EsaArrayData layout");
static_assert(sizeof(EsaEntry) == 8 && offsetof(EsaEntry, key) == 0 && offsetof(EsaEntry, val) == 4,
              "EsaEntry layout");

namespace coffer {
namespace esa {
namespace {

// The growth and shrink step. An increment below 1 would let growth add no
// slot and an insertion write past the block, so such an increment counts
// as 1.
inline int32_t Step(const EsaArrayData *d) {
  return d->capacityIncrement > 0 ? d->capacityIncrement : 1;
}

inline bool InRange(const EsaArray *arr, int32_t index) {
  return index >= 0 && index < Data(arr)->size;
}

// The capacity and the guard as a step over policy S reads them: an array
// whose calls run direct stores has no guard (a guarded one runs its calls
// journaled; a string tree's child arrays have no slot either way).
template <class S>
inline int32_t Capacity(const EsaArrayData *d) {
  return S::kJournaled ? CapacityOf(d) : d->capacity;
}
template <class S>
inline PoolOffset Guard(const EsaArray *arr) {
  return S::kJournaled ? GuardOf(arr) : 0;
}

// After a removal: shrink to exactly the entries in use once the slack
// reaches the step. A refused shrink leaves the block as it was.
template <class S>
void ShrinkIfSlack(S s, EsaArray *arr) {
  EsaArrayData *d = Data(arr);
  if (Capacity<S>(d) - d->size >= Step(d)) Resize(s, arr, d->size);
}

// The values of entries first .. end - 1 go to S::Drop with drop, and
// their key copies go back; the entries themselves are left as they are.
template <class S>
inline void DropEntries(S s, EsaArray *arr, const EsaEntry *e, int32_t first, int32_t end,
                        bool drop) {
  for (int32_t i = first; i < end; i++) {
    if (drop) s.Drop(arr, e[i].val);
    PoolFree(arr, RecordAt<char>(arr, e[i].key));
  }
}

// Moves entries from .. to - 1 so that they start at dest (overlap
// allowed); nothing unless from < to. Guarded, one shift (mempool/guard.h):
// every entry it moves or overwrites holds a key copy of its own, or, past
// the entries in use, no key.
template <class S>
void ShiftEntries(S s, EsaArray *arr, int32_t from, int32_t to, int32_t dest) {
  if (from >= to) return;
  EsaEntry *e = EntriesOf(arr);
  s.Move(e + dest, e + from, to - from);
}

// Stores an entry. A slot past the entries in use needs no journal: an
// undo of the size leaves it out again.
template <class S>
inline void SetEntry(S s, EsaArray *arr, int32_t at, EsaEntry value) {
  EsaEntry *e = EntriesOf(arr) + at;
  if (S::kJournaled && at >= Data(arr)->size) {
    *e = value;
    return;
  }
  s.Set(e->key, value.key);
  s.Set(e->val, value.val);
}

// Removes entries first .. end - 1 of a sound range: with drop each value
// goes to S::Drop (unguarded, the callback fields are read afresh for every
// entry), then its key copy goes back; the entries after them move down.
// Guarded, the words of removed entries the move overwrites are journaled
// first, so that an undo puts them back once the shift is moved back.
template <class S>
[[gnu::always_inline]] inline void RemoveEntries(S s, EsaArray *arr, int32_t first, int32_t end,
                                                 bool drop) {
  EsaArrayData *d = Data(arr);
  EsaEntry *e = EntriesOf(arr);
  if constexpr (S::kJournaled)
    for (int32_t i = first; i < end && i < first + (d->size - end); i++)
      s.Journal(&e[i].key), s.Journal(&e[i].val);
  DropEntries(s, arr, e, first, end, drop);
  ShiftEntries(s, arr, end, d->size, first);
  s.Set(d->size, d->size - (end - first));
}

// Reallocates the entry block to n slots, and one more holding guard when
// it is not 0 (see GuardOf); the capacity is stored accordingly.
template <class S>
bool ResizeFor(S s, EsaArray *arr, int32_t n, PoolOffset guard) {
  const uint32_t extra = guard != 0;
  if (n < 0 || static_cast<uint32_t>(n) > UINT32_MAX / sizeof(EsaEntry) - extra) return false;
  EsaArrayData *d = Data(arr);
  const uint32_t slots = n + extra;
  void *block = PoolRealloc(arr, OffsetToAddr(&arr->mp, d->entries), slots * sizeof(EsaEntry));
  if (!block && slots > 0) return false;
  if (guard) {
    EsaEntry *slot = static_cast<EsaEntry *>(block) + n;
    s.Set(slot->key, guard);
    s.Set(slot->val, 0u);
  }
  s.Set(d->entries, OffsetOf(arr, block));
  s.Set(d->capacity, guard ? ~n : n);
  return true;
}

}  // namespace

template <class S>
bool Resize(S s, EsaArray *arr, int32_t n) {
  return ResizeFor(s, arr, n, Guard<S>(arr));
}

template <class S>
bool InsertAt(S s, EsaArray *arr, int32_t index, const char *key, CofferVal val) {
  EsaArrayData *d = Data(arr);
  char *copy = nullptr;
  // Guarded, the key is copied first, so that an entry block that grows is
  // the block the call took last, whose moves and stores need no journal.
  if (S::kJournaled && !(copy = PoolStrdup(arr, key))) return false;
  if (d->size == Capacity<S>(d)) {
    int32_t step = Step(d);
    if (d->size > INT32_MAX - step || !Resize(s, arr, d->size + step)) {
      if (copy) PoolFree(arr, copy);
      return false;
    }
  }
  // The key copy is made before any entry moves, so a refusal leaves the
  // entries where they were (a grown capacity stays grown).
  if (!S::kJournaled && !(copy = PoolStrdup(arr, key))) return false;
  // The free slot the shift fills must hold no key (see ShiftEntries); an
  // undo needs nothing back from it.
  if (S::kJournaled) EntriesOf(arr)[d->size].key = 0;
  ShiftEntries(s, arr, index, d->size, index + 1);
  SetEntry(s, arr, index, EsaEntry{OffsetOf(arr, copy), val});
  s.Set(d->size, d->size + 1);
  return true;
}

template <class S>
void RemoveAt(S s, EsaArray *arr, int32_t index) {
  RemoveEntries(s, arr, index, index + 1, false);
  ShrinkIfSlack(s, arr);
}

template <class S>
void FreeData(S s, EsaArray *arr, bool drop) {
  EsaArrayData *d = Data(arr);
  if (S::kJournaled) {
    DropEntries(s, arr, EntriesOf(arr), 0, d->size, drop);
  } else if (d->size) {
    RemoveEntries(s, arr, 0, d->size, drop);
    ShrinkIfSlack(s, arr);
  }
  if (d->entries) PoolFree(arr, EntriesOf(arr));
  PoolFree(arr, d);
}

#define CF_ESA_STEPS(S)                                                    \
  template bool Resize(S, EsaArray *, int32_t);                            \
  template bool InsertAt(S, EsaArray *, int32_t, const char *, CofferVal); \
  template void RemoveAt(S, EsaArray *, int32_t);                          \
  template void FreeData(S, EsaArray *, bool);
CF_ESA_STEPS(guard::DirectStores)
CF_ESA_STEPS(guard::JournaledStores)

// One guarded call grows the entry block by the guard's slot and stores
// the capacity as ~capacity, which makes the array guarded.
bool AttachGuard(EsaArray *arr, PoolOffset guard) {
  if (!guard::Joinable(arr, guard)) return false;
  if (const PoolOffset had = GuardOf(arr)) return had == guard;
  return guard::Journaled(arr, guard, [arr, guard](guard::JournaledStores s) {
    return ResizeFor(s, arr, Data(arr)->capacity, guard);
  });
}

namespace {

// Each changing call runs its steps over the policy its array's guard calls
// for (guard::WithStores): the removals drop the values they remove, which
// a guarded call hands to the callback once it has committed.
void RemoveRange(EsaArray *arr, int32_t first, int32_t end) {
  guard::WithStores(arr, GuardOf(arr), [=](auto s) {
    RemoveEntries(s, arr, first, end, true);
    ShrinkIfSlack(s, arr);
    return 0;
  });
}

}  // namespace

}  // namespace esa
}  // namespace coffer

using namespace coffer;
using namespace coffer::esa;

extern "C" {

EsaArray *ESA_AllocArrayEx(MemPool *pool, int32_t initialCapacity, int32_t capacityIncrement) {
  EsaArray *arr = AllocHandle(pool);
  if (!arr) return nullptr;
  if (!ESA_CreateArrayData(arr, initialCapacity, capacityIncrement)) {
    ESA_FreeArray(arr);
    return nullptr;
  }
  return arr;
}

EsaArray *ESA_AllocArray(int32_t initialCapacity, int32_t capacityIncrement) {
  MemPool pool;
  MemPool_InitOnStdHeap(&pool);
  return ESA_AllocArrayEx(&pool, initialCapacity, capacityIncrement);
}

bool ESA_CreateArrayData(EsaArray *arr, int32_t initialCapacity, int32_t capacityIncrement) {
  CF_CHECK_ON_RETURN("sorted string array", Check, arr);
  arr->data = nullptr;
  // A negative capacity has no meaning; refuse it before anything is made.
  if (initialCapacity < 0) return false;
  arr->data = PoolCalloc(arr, sizeof(EsaArrayData));
  if (!arr->data) return false;
  if (!Resize(guard::DirectStores{}, arr, initialCapacity)) {
    PoolFree(arr, arr->data);
    arr->data = nullptr;
    return false;
  }
  Data(arr)->capacityIncrement = capacityIncrement;
  return true;
}

// Guarded, one call: the blocks it hands back are released at commit, so a
// kill leaves the array whole.
void ESA_FreeArray(EsaArray *arr) {
  if (!arr) return;
  if (Data(arr))
    guard::WithStores(arr, GuardOf(arr), [=](auto s) { return FreeData(s, arr, true), 0; });
  ReleaseHandle(arr);
}

int32_t ESA_GetSize(EsaArray *arr) { return Data(arr)->size; }

// One store: all or nothing by itself, guarded or not.
void ESA_SetCapacityIncrement(EsaArray *arr, int32_t capacityIncrement) {
  Data(arr)->capacityIncrement = capacityIncrement;
}

FreeValFn ESA_SetFreeValFn(EsaArray *arr, FreeValFn fn) { return SetFreeValFn(arr, fn); }

MpFreeValFn ESA_SetMpFreeValFn(EsaArray *arr, MpFreeValFn fn) { return SetMpFreeValFn(arr, fn); }

EsaEntry *ESA_Get(EsaArray *arr, int32_t index) {
  return InRange(arr, index) ? EntriesOf(arr) + index : nullptr;
}

const char *ESA_GetKey(EsaArray *arr, int32_t index) {
  return InRange(arr, index) ? KeyOf(arr, EntriesOf(arr) + index) : nullptr;
}

CofferVal ESA_GetVal(EsaArray *arr, int32_t index) {
  return InRange(arr, index) ? EntriesOf(arr)[index].val : 0;
}

// One store, as ESA_SetCapacityIncrement.
bool ESA_SetVal(EsaArray *arr, int32_t index, CofferVal val) {
  if (!InRange(arr, index)) return false;
  EntriesOf(arr)[index].val = val;  // the old value stays the caller's
  return true;
}

bool ESA_Insert(EsaArray *arr, const char *key, CofferVal val) {
  CF_CHECK_ON_RETURN("sorted string array", Check, arr);
  int32_t slot;
  Bisect(arr, Data(arr), key, false, &slot);
  return guard::WithStores(arr, GuardOf(arr),
                           [=](auto s) { return InsertAt(s, arr, slot, key, val); });
}

bool ESA_Find(EsaArray *arr, const char *key, int32_t *outIndex) {
  int32_t slot;
  const int32_t found = Bisect(arr, Data(arr), key, true, &slot);
  if (found >= 0) *outIndex = found;
  return found >= 0;
}

bool ESA_Remove(EsaArray *arr, int32_t index) {
  CF_CHECK_ON_RETURN("sorted string array", Check, arr);
  if (!InRange(arr, index)) return false;
  RemoveRange(arr, index, index + 1);
  return true;
}

bool ESA_RemoveRange(EsaArray *arr, int32_t first, int32_t end) {
  CF_CHECK_ON_RETURN("sorted string array", Check, arr);
  EsaArrayData *d = Data(arr);
  if (!(first < end && end <= d->size && first >= 0)) return false;
  RemoveRange(arr, first, end);
  return true;
}

bool ESA_Clear(EsaArray *arr) { return ESA_RemoveRange(arr, 0, Data(arr)->size); }

bool ESA_OpenArray(EsaArray *arr, MemPool *pool, PoolOffset record) {
  return heap::OpenRecord(arr, pool, record, sizeof(EsaArrayData), CheckRecord);
}

bool ESA_AttachGuard(EsaArray *arr, PoolOffset guard) { return AttachGuard(arr, guard); }

bool ESA_CheckArray(EsaArray *arr, const char **outWhat, PoolOffset *outAt) {
  return heap::CheckInPool(arr, sizeof(EsaArrayData), Check, outWhat, outAt);
}

}  // extern "C"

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

// Drops the entry's value through the handle's callback, then its key copy.
// The callback fields are read afresh for every entry.
void ReleaseEntry(EsaArray *arr, EsaEntry *e) {
  DropValue(arr, e->val);
  PoolFree(arr, RecordAt<char>(arr, e->key));
}

// After a removal: shrink to exactly the entries in use once the slack
// reaches the step. A refused shrink leaves the block as it was.
template <class S>
void ShrinkIfSlack(S s, EsaArray *arr) {
  EsaArrayData *d = Data(arr);
  if (d->capacity - d->size >= Step(d)) Resize(s, arr, d->size);
}

// A guarded call journals each word it moves, unless the move is longer
// than this: then the entries go to a block of their own first (the block a
// call took last needs no journal), which costs a block for any length.
constexpr int32_t kJournaledMove = 128;

// Guarded: copies the entries in use to a new block of the same capacity,
// which the call then holds as the one it took last, and hands the old one
// back. A refusal leaves the block where it was: its moves are journaled.
template <class S>
void Relocate(S s, EsaArray *arr) {
  EsaArrayData *d = Data(arr);
  void *block = PoolAlloc(arr, d->capacity * sizeof(EsaEntry));
  if (!block) return;
  std::memcpy(block, EntriesOf(arr), d->size * sizeof(EsaEntry));
  PoolFree(arr, EntriesOf(arr));
  s.Set(d->entries, OffsetOf(arr, block));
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

}  // namespace

template <class S>
bool Resize(S s, EsaArray *arr, int32_t n) {
  if (n < 0 || static_cast<uint32_t>(n) > UINT32_MAX / sizeof(EsaEntry)) return false;
  EsaArrayData *d = Data(arr);
  void *block = PoolRealloc(arr, OffsetToAddr(&arr->mp, d->entries), n * sizeof(EsaEntry));
  if (!block && n > 0) return false;
  s.Set(d->entries, OffsetOf(arr, block));
  s.Set(d->capacity, n);
  return true;
}

template <class S>
void ShiftEntries(S s, EsaArray *arr, int32_t from, int32_t to, int32_t dest) {
  if (from >= to) return;
  EsaEntry *e = EntriesOf(arr);
  if (!S::kJournaled) {
    std::memmove(e + dest, e + from, (to - from) * sizeof(EsaEntry));
    return;
  }
  // Entry by entry, in the order an overlapping move needs.
  const int32_t n = to - from;
  if (dest > from)
    for (int32_t i = n; i-- > 0;) SetEntry(s, arr, dest + i, e[from + i]);
  else
    for (int32_t i = 0; i < n; i++) SetEntry(s, arr, dest + i, e[from + i]);
}

template <class S>
bool InsertAt(S s, EsaArray *arr, int32_t index, const char *key, CofferVal val) {
  EsaArrayData *d = Data(arr);
  char *copy = nullptr;
  // Guarded, the key is copied first, so that the entry block, grown or
  // moved, is the block the call took last and its moves need no journal.
  if (S::kJournaled && !(copy = PoolStrdup(arr, key))) return false;
  if (d->size == d->capacity) {
    int32_t step = Step(d);
    if (d->size > INT32_MAX - step || !Resize(s, arr, d->size + step)) {
      if (copy) PoolFree(arr, copy);
      return false;
    }
  } else if (S::kJournaled && d->size - index > kJournaledMove) {
    Relocate(s, arr);
  }
  // The key copy is made before any entry moves, so a refusal leaves the
  // entries where they were (a grown capacity stays grown).
  if (!S::kJournaled && !(copy = PoolStrdup(arr, key))) return false;
  ShiftEntries(s, arr, index, d->size, index + 1);
  SetEntry(s, arr, index, EsaEntry{OffsetOf(arr, copy), val});
  s.Set(d->size, d->size + 1);
  return true;
}

template <class S>
void RemoveAt(S s, EsaArray *arr, int32_t index) {
  EsaArrayData *d = Data(arr);
  PoolFree(arr, RecordAt<char>(arr, EntriesOf(arr)[index].key));
  if (S::kJournaled && d->size - index - 1 > kJournaledMove) Relocate(s, arr);
  ShiftEntries(s, arr, index + 1, d->size, index);
  s.Set(d->size, d->size - 1);
  ShrinkIfSlack(s, arr);
}

#define CF_ESA_STEPS(S)                                                    \
  template bool Resize(S, EsaArray *, int32_t);                            \
  template void ShiftEntries(S, EsaArray *, int32_t, int32_t, int32_t);    \
  template bool InsertAt(S, EsaArray *, int32_t, const char *, CofferVal); \
  template void RemoveAt(S, EsaArray *, int32_t);
CF_ESA_STEPS(guard::DirectStores)
CF_ESA_STEPS(guard::JournaledStores)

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

void ESA_FreeArray(EsaArray *arr) {
  if (!arr) return;
  if (EsaArrayData *d = Data(arr)) {
    ESA_Clear(arr);
    if (d->entries) PoolFree(arr, EntriesOf(arr));
    PoolFree(arr, d);
  }
  ReleaseHandle(arr);
}

int32_t ESA_GetSize(EsaArray *arr) { return Data(arr)->size; }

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

bool ESA_SetVal(EsaArray *arr, int32_t index, CofferVal val) {
  if (!InRange(arr, index)) return false;
  EntriesOf(arr)[index].val = val;  // the old value stays the caller's
  return true;
}

bool ESA_Insert(EsaArray *arr, const char *key, CofferVal val) {
  CF_CHECK_ON_RETURN("sorted string array", Check, arr);
  int32_t slot;
  Bisect(arr, Data(arr), key, false, &slot);
  return InsertAt(guard::DirectStores{}, arr, slot, key, val);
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
  DropValue(arr, EntriesOf(arr)[index].val);
  RemoveAt(guard::DirectStores{}, arr, index);
  return true;
}

bool ESA_RemoveRange(EsaArray *arr, int32_t first, int32_t end) {
  CF_CHECK_ON_RETURN("sorted string array", Check, arr);
  EsaArrayData *d = Data(arr);
  if (!(first < end && end <= d->size && first >= 0)) return false;
  for (int32_t i = first; i < end; i++) ReleaseEntry(arr, EntriesOf(arr) + i);
  ShiftEntries(guard::DirectStores{}, arr, end, d->size, first);
  d->size -= end - first;
  ShrinkIfSlack(guard::DirectStores{}, arr);
  return true;
}

bool ESA_Clear(EsaArray *arr) { return ESA_RemoveRange(arr, 0, Data(arr)->size); }

bool ESA_OpenArray(EsaArray *arr, MemPool *pool, PoolOffset record) {
  return heap::OpenRecord(arr, pool, record, sizeof(EsaArrayData), CheckRecord);
}

bool ESA_CheckArray(EsaArray *arr, const char **outWhat, PoolOffset *outAt) {
  return heap::CheckInPool(arr, sizeof(EsaArrayData), Check, outWhat, outAt);
}

}  // extern "C"

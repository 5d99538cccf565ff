// SPDX-License-Identifier: MIT
// Guards from the inside: the journal a guarded call writes, the store
// policies the containers are written over, and the notes the heap makes in
// the journal of the call open in this thread.
//
// The journal (the entries after a GuardRecord, see coffer/guard.h) is an
// undo log of one call. Invariants, kept by every store below:
// - between calls size is 0 and phase kUndoing;
// - an entry counts once size covers it: it is written whole first, then
//   size grows by one (one store), and only then does the call store to the
//   word it names, so every store the call made to the region has an entry
//   holding the word's value from before it;
// - a call commits with one store (phase := kCommitted); before it, undoing
//   the entries in reverse restores every word the call stored to, and
//   giving back the blocks it took restores the heap; after it, releasing
//   the blocks it handed back finishes it;
// - each block entry's state (its old word) records how far the heap got
//   with the block, so that no block is released twice, however often a
//   recovery is cut short and run again (see Recover in guard.cpp).
//
// A family joins by (1) keeping the guard's offset beside its records
// without changing their layout (red-black trees: the sentinel's val word,
// string trees: the root's parent word, both refused by older readers when
// not 0), (2) writing its changing code over a store policy (DirectStores /
// JournaledStores below) and choosing the policy once per call, and (3)
// handing removed values to S::Drop (as many as the call removes). A call
// must fit the journal (GUARD_JOURNAL_ENTRIES); one that changes an
// unbounded number of words is split into calls of its own (the red-black
// trees' RemoveRange), or, for the sorted array's shift, still to be done,
// journals the range and its progress rather than every word moved. A string
// tree's subtree removal or clear is one call, whose entries grow with the
// subtree: one per block handed back and per value dropped, its walk writing
// nothing of the subtree.
#ifndef CF_MEMPOOL_GUARD_H
#define CF_MEMPOOL_GUARD_H

#include <coffer/guard.h>

#include <cstddef>

#include "core/check.h"
#include "core/handle.h"

namespace coffer {
namespace guard {

static_assert(sizeof(GuardEntry) == 8, "GuardEntry is 8 bytes");
static_assert(offsetof(GuardRecord, magic) == 0 && offsetof(GuardRecord, self) == 4 &&
                  offsetof(GuardRecord, lock) == 8 && offsetof(GuardRecord, phase) == 40 &&
                  offsetof(GuardRecord, size) == 44 && offsetof(GuardRecord, capacity) == 48 &&
                  offsetof(GuardRecord, reserved) == 52,
              "GuardRecord layout");
static_assert(sizeof(GuardRecord) == 56, "GuardRecord is 56 bytes");
constexpr uint32_t kBlockBytes = sizeof(GuardRecord) + GUARD_JOURNAL_ENTRIES * sizeof(GuardEntry);

// GuardRecord.phase. kUndone: a recovery has restored every word and is
// giving back the blocks the call took.
enum Phase : uint32_t { kUndoing = 0, kCommitted = 1, kUndone = 2 };
// The kind of an entry, in the low bits of its at word. kDropped names no
// word (at is the kind alone): old is a value the call removed, handed to
// the callback after commit. Recovery passes over it, as no callback runs
// then.
enum Kind : uint32_t { kWord = 0, kTaken = 1, kGiven = 2, kDropped = 3 };
constexpr uint32_t kKindBits = 3;
// How far the heap got with a block entry's block (its old word):
// kPending, a heap call is taking it (the region's lock is held); kHeld, the
// call has it (taken) or has handed it back, not yet released (given);
// kFreeing, a release is under way (the region's lock is held); kFreed.
enum BlockState : uint32_t { kPending = 0, kHeld = 1, kFreeing = 2, kFreed = 3 };

inline GuardEntry *Entries(GuardRecord *g) { return reinterpret_cast<GuardEntry *>(g + 1); }

// The record at off of the region at base, trusted (a container's guard
// word, judged when the container was opened or attached).
inline GuardRecord *RecordAt(const void *base, PoolOffset off) {
  return static_cast<GuardRecord *>(LinkedAddr(base, off));
}

// One guarded call, open in this thread from Begin to Commit: what the
// journal, the heap and the deferred callback need. Process memory.
struct Call {
  char *base;                  // the region
  GuardRecord *g;              // the guard whose journal the call writes
  MemPool *pool;               // the container's pool: its lock guards the heap
  CollectionHeader *h;         // whose callback gets the value the call drops
  uint32_t n;                  // the journal size this call last stored
  uint32_t given;              // blocks handed back, released at commit
  uint32_t givenAt[2];         // the entries of the first two of them
  uint32_t fresh, freshBytes;  // the payload the call took last (0 bytes: none)
  bool dropping;               // drop holds a value for the callback
  CofferVal drop;
  uint32_t drops;  // values dropped after drop, kept in kDropped entries
};

// The call open in this thread, or null. The heap asks on each call, so it
// is one load (initial-exec: the library's static thread storage).
extern __thread Call *tOpen __attribute__((tls_model("initial-exec")));

inline Call *OpenOn(const void *region) {
  Call *c = tOpen;
  return c && c->base == region ? c : nullptr;
}

// Keeps the compiler from moving a store across this point: the order of
// the stores is what a killed process leaves.
inline void Order() { asm volatile("" ::: "memory"); }

// A store to the journal or the record, with the kill tests' point after it.
inline void Store(uint32_t &word, uint32_t value) {
  Order();
  word = value;
  Order();
  CF_KILL_POINT();
}

// The same for the stores of a call's hot path: volatile stores keep their
// order among themselves, which is all the journal needs (an entry before
// the size that counts it, the size before the store it covers), and unlike
// Order they leave the compiler free to keep what it read in registers.
template <class T>
inline void Put(T &word, T value) {
  *static_cast<volatile T *>(&word) = value;
}

[[noreturn]] void Overflow();

// Appends an entry: written whole, then counted by one store.
inline void Log(Call *c, uint32_t at, uint32_t old) {
  if (c->n == GUARD_JOURNAL_ENTRIES) Overflow();
  GuardEntry *e = Entries(c->g) + c->n;
  Put(e->at, at);
  Put(e->old, old);
  Put(c->g->size, ++c->n);
  CF_KILL_POINT();
}

// ---- what the heap notes, with the region's lock held --------------------------
// A block the heap is about to take for the call, noted after the heap's
// checks and before its first write; NoteTaken once its last write is done.
inline void NoteTaking(Call *c, uint32_t payload, uint32_t bytes) {
  Log(c, payload | kTaken, kPending);
  c->fresh = payload, c->freshBytes = bytes;
  Order();  // before the heap's first write, which is no volatile store
}
inline void NoteTaken(Call *c) { Store(Entries(c->g)[c->n - 1].old, kHeld); }
// A block the call hands back: the heap writes nothing and leaves the block
// allocated; Commit releases it.
inline void NoteGiven(Call *c, uint32_t payload) {
  Log(c, payload | kGiven, kHeld);
  if (c->given < 2) c->givenAt[c->given] = c->n - 1;
  c->given++;
}

// ---- store policies ---------------------------------------------------------------
// A container's changing code is written once over a policy S and
// instantiated twice: DirectStores, today's stores, for every container
// without a guard, and JournaledStores for a guarded one. The choice is made
// once per call. S::Set stores a word, S::SetByte a byte, S::Drop hands a
// value the call removed to the release callback.
struct DirectStores {
  static constexpr bool kJournaled = false;
  void Set(uint32_t &word, uint32_t value) const { word = value; }
  void Set(int32_t &word, int32_t value) const { word = value; }
  void SetByte(uint8_t &byte, uint8_t value) const { byte = value; }
  void Drop(CollectionHeader *h, CofferVal val) const { DropValue(h, val); }
};

// Each store is preceded by an entry for its word; a byte's entry is its
// aligned word (records are laid out in words, so it lies in the same
// record). A store into the block the call took last needs none: an undo
// gives that block back whatever it holds (callers may store into any other
// block the call took without a policy, for the same reason). The values
// dropped are kept for the callback until Commit: the first in the Call,
// the others in kDropped entries.
struct JournaledStores {
  static constexpr bool kJournaled = true;
  Call *c;
  void Journal(const void *word) const {
    const uint32_t off = LinkedOffset(c->base, word);
    if (off - c->fresh >= c->freshBytes) Log(c, off, *static_cast<const uint32_t *>(word));
  }
  void Set(uint32_t &word, uint32_t value) const {
    Journal(&word);
    Put(word, value);
    CF_KILL_POINT();
  }
  void Set(int32_t &word, int32_t value) const {
    Set(reinterpret_cast<uint32_t &>(word), static_cast<uint32_t>(value));
  }
  void SetByte(uint8_t &byte, uint8_t value) const {
    Journal(reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(&byte) & ~3u));
    Put(byte, value);
    CF_KILL_POINT();
  }
  void Drop(CollectionHeader *, CofferVal val) const {
    if (c->dropping) {
      Log(c, kDropped, val);
      c->drops++;
      return;
    }
    c->dropping = true;
    c->drop = val;
  }
};

// Opens a call on container h under the guard at off; the caller holds the
// guard, so its journal is empty.
void Begin(Call *c, CollectionHeader *h, PoolOffset off);
// Commits the call (one store), releases the blocks it handed back, empties
// the journal and only then hands the values it dropped to the callback, in
// the order they were dropped.
void Commit(Call *c);

// Runs f, a changing call of container h written over a store policy, with
// the policy its guard g calls for: direct stores without one (g 0); with
// one, journaled stores inside a call that commits once f returns. f returns
// a value (0 for calls without one). The guarded path is a function of its
// own, so that the unguarded one compiles as it would without guards.
template <class F>
[[gnu::noinline]] auto Journaled(CollectionHeader *h, PoolOffset g, F f) {
  Call call;
  Begin(&call, h, g);
  auto result = f(JournaledStores{&call});
  Commit(&call);
  return result;
}

template <class F>
[[gnu::always_inline]] inline auto WithStores(CollectionHeader *h, PoolOffset g, F f) {
  if (__builtin_expect(g != 0, 0)) return Journaled(h, g, f);
  return f(DirectStores{});
}

// Whether off names a guard record of the region whose first limit bytes
// may be read: inside it, past its header, aligned, with its magic and own
// offset. Constant time; nothing is followed.
bool Names(const void *base, uint32_t limit, PoolOffset off);

// The checks of a named root of kind guard, in the form every family's
// checks have (h->data is the record): CheckRecord, constant time, judges
// the record; Check also every journal entry in use.
bool CheckRecord(const CollectionHeader *h, CheckFault *fault, const CheckSpan *span);
bool Check(const CollectionHeader *h, CheckFault *fault, const CheckSpan *span);

}  // namespace guard
}  // namespace coffer

#endif

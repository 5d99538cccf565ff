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
// - a call commits with one store (phase := kCommitted, or size := 0 for a
//   call that has nothing to release); before it, undoing the entries in
//   reverse restores every word the call stored to, and giving back the
//   blocks it took restores the heap; after it, releasing the blocks it
//   handed back (and the journal's extensions) finishes it;
// - a block the call hands back needs an entry only once the call commits
//   (an undo leaves it the container's): the first one is kept in the Call
//   and journaled at commit when the call has more to release; when it is
//   all there is, the call commits with size := 0 under the region's lock,
//   heapNote naming the block (kHandedBack), and releases it before the
//   lock is let go;
// - each block entry's state (its old word) records how far the heap got
//   with the block, so that no block is released twice, however often a
//   recovery is cut short and run again (see Recover in guard.cpp);
// - while a heap call takes or releases a block for the journal (holding
//   the region's lock), the record's heapNote names the word that tells how
//   far it got: the block entry's state, or (kNoteLink) the extension
//   link; or (kHandedBack) the block a call that committed by size := 0
//   releases; else heapNote is 0. A process killed inside that heap call
//   leaves the note, and whoever takes the region's lock next mends the
//   heap and then settles every note (ResolveNotes) before anyone
//   allocates: a block the heap left allocated is the call's (kHeld, an
//   extension to release, or a committed journal of that one handed-back
//   block), one it left free is gone (kFreed, or no link). So a recovery
//   finds every block entry kHeld or kFreed and every link linked or to be
//   released, and never takes another process's block for the call's;
// - a shift (two entries in one block: {destination | kShift, source},
//   then {kShiftCount, count}) moves a run of 8-byte units by MoveUnits'
//   ordered stores, each unit written whole by one instruction, from the
//   far end of the move onwards, so that the units written at any instant
//   are the far part of the destination. Before the move every unit of the
//   run and of the destination holds a first word found in no other of them
//   (the caller sees to it: a sorted array's key copies are distinct
//   blocks, and the free slot an insertion fills has its key cleared
//   first). A written unit then shows the first word of its source, which
//   no unwritten one does, so an undo finds how far the move got without
//   any word of progress and moves back exactly that part, in the same
//   order, which leaves the same mark: a recovery cut short anywhere finds
//   its own progress the same way. The units the move overwrites outside
//   the run are the caller's to journal, with word entries before the
//   shift's; undone, the shift's count becomes 0 before they are restored
//   word by word, so that a recovery run again never reads a unit half
//   restored as a written one.
//
// A family joins by (1) keeping the guard's offset beside its records
// without changing their layout (red-black trees: the sentinel's val word,
// which older readers refuse when it is not 0; sorted arrays: a slot past
// the entries, named by a capacity older readers refuse), (2) writing its changing
// code over a store policy (DirectStores / JournaledStores or StrictStores
// below) and choosing the policy once per call, and (3) handing removed values to
// S::Drop; a run of entries moves with S::Move. The journal has no fixed limit: past the record's
// own entries it goes on in extension blocks (below), so a call may change any number of words; one
// that removes many blocks at once (a clear) should still walk them read only, so that they need
// block entries only.
#ifndef CF_MEMPOOL_GUARD_H
#define CF_MEMPOOL_GUARD_H

#include <coffer/guard.h>

#include <cstddef>

#include "core/check.h"
#include "core/handle.h"
#include "mempool/pools.h"

namespace coffer {
namespace guard {

static_assert(sizeof(GuardEntry) == 8, "GuardEntry is 8 bytes");
static_assert(offsetof(GuardRecord, magic) == 0 && offsetof(GuardRecord, self) == 4 &&
                  offsetof(GuardRecord, lock) == 8 && offsetof(GuardRecord, phase) == 40 &&
                  offsetof(GuardRecord, size) == 44 && offsetof(GuardRecord, capacity) == 48 &&
                  offsetof(GuardRecord, more) == 52 && offsetof(GuardRecord, heapNote) == 56 &&
                  offsetof(GuardRecord, spare) == 60,
              "GuardRecord layout");
static_assert(sizeof(GuardRecord) == 64, "GuardRecord is 64 bytes");
constexpr uint32_t kBlockBytes = sizeof(GuardRecord) + GUARD_JOURNAL_ENTRIES * sizeof(GuardEntry);

// GuardRecord.phase. kUndone: a recovery has restored every word and is
// giving back the blocks the call took.
enum Phase : uint32_t { kUndoing = 0, kCommitted = 1, kUndone = 2 };
// The kind of an entry, in the low bits of its at word. Entries of the
// fourth kind name no word by themselves: at kValue, a value the call
// dropped (its old), for the release callback after commit (recovery
// ignores it); at kShiftCount, the count of the shift whose first entry
// (at a destination | kShift, old its source) comes just before it.
// Destinations are payloads of the region, past its header, so the three
// never meet.
enum Kind : uint32_t { kWord = 0, kTaken = 1, kGiven = 2, kValue = 3, kShift = 3 };
constexpr uint32_t kKindBits = 3;
constexpr uint32_t kShiftCount = 4 | kShift;
inline bool IsShift(uint32_t at) { return (at & kKindBits) == kShift && at > kShiftCount; }
// How far the heap got with a block entry's block (its old word):
// kPending, a heap call is taking it (the region's lock is held); kHeld, the
// call has it (taken) or has handed it back, not yet released (given);
// kFreeing, a release is under way (the region's lock is held); kFreed.
enum BlockState : uint32_t { kPending = 0, kHeld = 1, kFreeing = 2, kFreed = 3 };
// The kind of a heapNote, in its low bits: the word offset of a block
// entry's state, an extension link, or a block's payload.
enum NoteKind : uint32_t { kNoteState = 0, kNoteLink = 1, kHandedBack = 2 };
constexpr uint32_t kNoteBits = 3;

inline GuardEntry *Entries(GuardRecord *g) { return reinterpret_cast<GuardEntry *>(g + 1); }

// ---- extensions -----------------------------------------------------------------
// Entries past the record's own go on in extension blocks, chained from
// GuardRecord.more through each block's next: a link is the payload of the
// next block with its state in the low bits, 0 at the chain's end. A block
// is taken inside the heap's locked call, like a block entry's: the link is
// set kLinking after the heap's checks and before its first write, and
// kLinked once the block is filled in; it is released through kUnlinking,
// under the region's lock, last block first. So a link tells how far the
// heap got with its block, exactly as a block entry's state does (see
// Release in guard.cpp), and no kill leaks or releases one twice. The k-th
// extension (from 0) holds GUARD_JOURNAL_ENTRIES << k entries: a journal of
// n entries spans O(log n) blocks, at most kMaxExtensions in a 32-bit
// region. Extensions live only while a call that needed them is open: the
// commit (or a recovery) releases them, so that a guard keeps one block
// between calls, however large its biggest call was.
enum LinkState : uint32_t { kLinked = 0, kLinking = 1, kUnlinking = 2 };
constexpr uint32_t kLinkBits = 3;
constexpr uint32_t kMaxExtensions = 20;

struct Extension {
  uint32_t next;   // the link to the next block
  uint32_t first;  // the journal index of its first entry: the size when it was linked
};
static_assert(sizeof(Extension) == 8, "Extension is 8 bytes");

inline uint32_t ExtensionCapacity(uint32_t k) { return GUARD_JOURNAL_ENTRIES << k; }
inline uint32_t ExtensionBytes(uint32_t k) {
  return sizeof(Extension) + ExtensionCapacity(k) * sizeof(GuardEntry);
}
inline GuardEntry *Entries(Extension *x) { return reinterpret_cast<GuardEntry *>(x + 1); }

// The journal's blocks of entries in chain order, the record's first, as
// far as links are kLinked (a block being taken or released holds no entry
// in use). A block holds the entries from its first up to the next block's
// (the heap may link one before the last is full, see Roomy). Trusted: the
// chain is the library's own.
struct Blocks {
  GuardEntry *entries[1 + kMaxExtensions];
  uint32_t first[2 + kMaxExtensions];
  uint32_t count;
  Blocks(char *base, GuardRecord *g);
  // Calls f(entry) for each of the first n entries, in order or in reverse.
  template <class F>
  void Each(uint32_t n, bool reverse, F f) const {
    for (uint32_t i = 0; i < count; i++) {
      const uint32_t b = reverse ? count - 1 - i : i;
      const uint32_t to = first[b + 1] < n ? first[b + 1] : n;
      for (uint32_t j = first[b]; j < to; j++)
        f(&entries[b][(reverse ? to - 1 - (j - first[b]) : j) - first[b]]);
    }
  }
};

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
  GuardEntry *next, *end;      // where the next entry goes; the end of its block
  uint32_t *link;              // where the next extension is linked
  uint32_t extensions;         // extensions chained
  uint32_t given;              // blocks handed back, released at commit
  uint32_t handed;             // the payload of the first, journaled at commit if at all
  GuardEntry *givenAt[2];      // the entries of the second, and of the first once journaled
  uint32_t fresh, freshBytes;  // the payload the call took last (0 bytes: none)
  uint32_t values;             // values dropped: the first in drop, the others in
  CofferVal drop;              // kValue entries
  pools::Ops ops;              // the pool's own operations, back in at Commit
};

// The call open in this thread, or null. While one is open, its
// container's handle runs the pool operations of guarded calls
// (pools::GuardedOps), which find it here; no other call reads it.
extern __thread Call *tOpen __attribute__((tls_model("initial-exec")));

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

// A store to the journal or the record where the compiler keeps it in
// order already: among volatile stores (Put) and opaque calls, such as the
// heap's, in the guard's own out-of-line steps.
inline void Mark(uint32_t &word, uint32_t value) {
  Put(word, value);
  CF_KILL_POINT();
}

// Chains the next extension to a full journal, taking the region's lock
// (never called with it held: see Roomy). Panics when the region has no
// room for it; the call is then undone by the next holder of the guard.
[[gnu::noinline]] void Grow(Call *c);
// The panic of a journal that cannot grow.
[[noreturn]] void Overflow(const Call *c);

// Every append writes its entries whole from Room on, then counts them all
// with one store (Count): Room makes sure k entries fit in the current
// block, growing the journal when they do not; Count takes the k entries
// written from Room's result on into the journal.
inline GuardEntry *Room(Call *c, ptrdiff_t k) {
  // next never passes end, so one entry needs only the equality test.
  if (__builtin_expect(k == 1 ? c->next == c->end : c->next + k > c->end, 0)) Grow(c);
  return c->next;
}
inline void Count(Call *c, uint32_t k) {
  c->next += k;
  Put(c->g->size, c->n += k);
  CF_KILL_POINT();
}

// Appends one entry.
inline void Log(Call *c, uint32_t at, uint32_t old) {
  GuardEntry *e = Room(c, 1);
  Put(e->at, at);
  Put(e->old, old);
  Count(c, 1);
}

// Whether the journal has room for the notes of one heap call (a resize
// makes two). The heap's calls make sure of it before they note anything,
// growing the journal inside their own locked call (heap::Extend), so the
// notes below never need to grow it with the region's lock held. A block
// left with one entry free then keeps it unused: the next block's first
// tells where the journal goes on.
inline bool Roomy(const Call *c) { return c->end - c->next >= 2; }

// Moves count 8-byte units from src to dst (overlap allowed), each unit
// written by one instruction, from the end of dst the move reaches first:
// its highest unit when dst > src, its lowest otherwise (see the shift's
// invariant above).
void MoveUnits(void *dst, const void *src, uint32_t count);
// The widest moves MoveUnits makes, found on its first call: 32-byte ones
// when the processor and the system offer AVX, 16-byte ones with SSE2,
// otherwise 8-byte ones through the x87 unit. Every thread finds the same;
// the kill test lowers it to run each.
enum Moves { kUnknown = 0, kX87 = 1, kSse2 = 2, kAvx = 3 };
extern int gMoves;
// Undoes the shift whose two entries start at e (recovery's step).
void UndoShift(char *base, GuardEntry *e);

// ---- what the heap notes, with the region's lock held --------------------------
// A block the heap is about to take for the call, noted after the heap's
// checks and before its first write; NoteTaken once its last write is done.
inline void NoteTaking(Call *c, uint32_t payload, uint32_t bytes) {
  Log(c, payload | kTaken, kPending);
  Put(c->g->heapNote, LinkedOffset(c->base, &c->next[-1].old) | kNoteState);
  c->fresh = payload, c->freshBytes = bytes;
  Order();  // before the heap's first write, which is no volatile store
}
inline void NoteTaken(Call *c) {
  Store(c->next[-1].old, kHeld);
  Store(c->g->heapNote, 0);
}
// A block the call hands back: the heap writes nothing and leaves the block
// allocated; Commit releases it. The first is only kept (see the
// invariants above).
inline void NoteGiven(Call *c, uint32_t payload) {
  if (c->given++ == 0) {
    c->handed = payload;
    return;
  }
  Log(c, payload | kGiven, kHeld);
  if (c->given == 2) c->givenAt[0] = c->next - 1;
}

// An extension the heap is about to take for the call (the region's lock
// held), noted like NoteTaking; NoteExtended once the heap is done.
inline void NoteExtending(Call *c, uint32_t payload) {
  Put(c->g->heapNote, LinkedOffset(c->base, c->link) | kNoteLink);
  Store(*c->link, payload | kLinking);
}
void NoteExtended(Call *c);

// ---- store policies ---------------------------------------------------------------
// A container's changing code is written once over a policy S and
// instantiated twice: DirectStores, today's stores, for every container
// without a guard, and JournaledStores for a guarded one. The choice is made
// once per call. S::Set stores a word, S::SetByte a byte, S::Drop hands a
// value the call removed to the release callback.
struct DirectStores {
  static constexpr bool kJournaled = false;
  // The policy of the call open in this thread: out-of-line steps take it
  // from here rather than as an argument, which would cost the unguarded
  // path a word pushed at every call.
  static DirectStores Current() { return {}; }
  void Set(uint32_t &word, uint32_t value) const { word = value; }
  void SetNew(uint32_t &word, uint32_t value) const { word = value; }
  void Set(int32_t &word, int32_t value) const { word = value; }
  void SetByte(uint8_t &byte, uint8_t value) const { byte = value; }
  void Move(void *dst, const void *src, uint32_t units) const {
    __builtin_memmove(dst, src, units * 8);
  }
  void Drop(CollectionHeader *h, CofferVal val) const { DropValue(h, val); }
  // Journals nothing: see JournaledStores::JournalAll.
  template <uint32_t N>
  DirectStores JournalAll(const uint32_t *const (&)[N]) const {
    return *this;
  }
};

// Stores to words already journaled in this call (JournaledStores::
// JournalAll), in the order the policy's caller makes them.
struct LoggedStores {
  static constexpr bool kJournaled = true;
  void Set(uint32_t &word, uint32_t value) const {
    Put(word, value);
    CF_KILL_POINT();
  }
  void Set(int32_t &word, int32_t value) const {
    Set(reinterpret_cast<uint32_t &>(word), static_cast<uint32_t>(value));
  }
  void SetByte(uint8_t &byte, uint8_t value) const {
    Put(byte, value);
    CF_KILL_POINT();
  }
};

// The aligned word a byte's entry names: records are laid out in words, so
// it lies in the same record.
inline const uint32_t *WordOf(const uint8_t &byte) {
  return reinterpret_cast<const uint32_t *>(reinterpret_cast<uintptr_t>(&byte) & ~3u);
}

// Each store is preceded by an entry for its word (a byte's: WordOf). A store into the block the
// call took last needs none: an undo gives that block back whatever it holds (callers may store
// into any other block the call took without a policy, for the same reason). The values dropped are
// kept for the callback until Commit: the first in the Call, the others in kValue entries.
//
// kFresh tells whether a store into the block the call took last is told
// apart, at the cost of a test per store. A call that stores into no block
// it took (a red-black insertion fills its node without the policy and
// links it with SetNew, which tests; a removal takes none) leaves the test
// out: a store into such a block would be journaled and undone before the
// block is given back, which is correct, only slower.
template <bool kFresh>
struct Journaling {
  static constexpr bool kJournaled = true;
  Call *c;
  // Whether off lies in the block the call took last, whose stores and
  // moves need no entry, as far as the policy tells.
  bool Fresh(uint32_t off) const { return kFresh && off - c->fresh < c->freshBytes; }
  static Journaling Current() { return {tOpen}; }
  void Journal(const void *word) const {
    const uint32_t off = LinkedOffset(c->base, word);
    if (!Fresh(off)) Log(c, off, *static_cast<const uint32_t *>(word));
  }
  void Set(uint32_t &word, uint32_t value) const {
    Journal(&word);
    Put(word, value);
    CF_KILL_POINT();
  }
  void Set(int32_t &word, int32_t value) const {
    Set(reinterpret_cast<uint32_t &>(word), static_cast<uint32_t>(value));
  }
  // A store into a node that may be the block the call took last, told
  // apart whatever kFresh says: the testing policy's Set.
  void SetNew(uint32_t &word, uint32_t value) const { Journaling<true>{c}.Set(word, value); }
  void SetByte(uint8_t &byte, uint8_t value) const {
    Journal(WordOf(byte));
    Put(byte, value);
    CF_KILL_POINT();
  }
  // A shift of units (see the invariant at the top), its two entries in
  // one block; within the block the call took last, a plain move.
  void Move(void *dst, const void *src, uint32_t units) const {
    if (!units) return;
    const uint32_t to = LinkedOffset(c->base, dst);
    if (Fresh(to)) return (void)__builtin_memmove(dst, src, units * 8);
    GuardEntry *e = Room(c, 2);
    Put(e[0].at, to | kShift);
    Put(e[0].old, LinkedOffset(c->base, src));
    Put(e[1].at, kShiftCount);
    Put(e[1].old, units);
    Count(c, 2);
    MoveUnits(dst, src, units);
  }
  void Drop(CollectionHeader *, CofferVal val) const {
    if (c->values++)
      Log(c, kValue, val);
    else
      c->drop = val;
  }
  // Journals the words a step is about to store (null: none), all at once:
  // their entries are written whole, then one store of size counts them,
  // and only then does the step store to them, through the policy this
  // returns. One bounds test and one count for the lot, rather than one
  // per word. A word named twice gets two entries holding the same value,
  // and a word in the block the call took last gets one too: a step names
  // one there seldom, and testing each word costs more than such an entry.
  template <uint32_t N>
  LoggedStores JournalAll(const uint32_t *const (&words)[N]) const {
    static_assert(N <= GUARD_JOURNAL_ENTRIES, "an extension holds a step's entries");
    GuardEntry *const from = Room(c, N), *e = from;
    for (const uint32_t *word : words) {
      if (word) {
        Put(e->at, LinkedOffset(c->base, word));
        Put(e->old, *word);
        e++;
      }
    }
    Count(c, static_cast<uint32_t>(e - from));
    return {};
  }
};
using JournaledStores = Journaling<true>;
// Journals every store, for calls that store into no block they took.
using StrictStores = Journaling<false>;

// Opens a call on container h under the guard at off; the caller holds the
// guard, so its journal is empty and has no extension. Until Commit, h's
// pool runs the noted heap calls (its copy of the pool's operations is
// swapped, so that containers without a guard pay nothing for guards).
inline void Begin(Call *c, CollectionHeader *h, PoolOffset off) {
  c->base = static_cast<char *>(h->mp.base);
  c->g = RecordAt(c->base, off);
  c->pool = &h->mp;
  c->h = h;
  c->n = 0;
  c->next = Entries(c->g);
  c->end = c->next + GUARD_JOURNAL_ENTRIES;
  c->link = &c->g->more;
  c->extensions = 0;
  c->given = 0;
  c->fresh = c->freshBytes = 0;
  c->values = 0;
  c->ops = pools::OpsOf(c->pool);
  pools::PutOps(c->pool, pools::GuardedOps(c->pool));
  tOpen = c;
}

// Commits the call and finishes it. A call that handed back no block and
// needed no extension commits by emptying the journal (size := 0, one
// store: the blocks it took are the container's, nothing is left to
// release); one that handed back one block and needed no extension, the
// same way under the region's lock, and releases the block in that locked
// section. Any other commits with phase := kCommitted, releases the blocks
// it handed back, hands the values it dropped to the callback in the order
// dropped, then empties the journal and releases its extensions. Either
// way a callback runs once the call has committed, perhaps with the journal
// still in use: it must make no call on a container under the same guard.
void CommitReleasing(Call *c);
void DropValues(Call *c);
// Whether the call has values for a callback (a container without one
// walks no journal for them).
inline bool Drops(const Call *c) { return c->values && (c->h->freeValFn || c->h->mpFreeValFn); }
inline void Commit(Call *c) {
  tOpen = nullptr;
  pools::PutOps(c->pool, c->ops);
  if (__builtin_expect(c->given || c->extensions, 0)) return CommitReleasing(c);
  if (c->n) Store(c->g->size, 0);
  if (Drops(c)) DropValues(c);
}

// Settles the notes that heap calls killed while working for a journal
// left in the guard records of a region whose heap was just mended, with
// the region's lock held (see the invariants above). Walks the tiling; run
// only after a holder of the lock died.
void ResolveNotes(void *base);

// Runs f, a changing call of container h written over a store policy, with
// the policy its guard g calls for: direct stores without one (g 0); with
// one, journaled stores inside a call that commits once f returns. f returns
// a value (0 for calls without one). The guarded path is a function of its
// own, so that the unguarded one compiles as it would without guards; a
// caller with a guarded function of its own runs f in it (Run).
template <class S = JournaledStores, class F>
[[gnu::always_inline]] inline auto Run(CollectionHeader *h, PoolOffset g, F f) {
  Call call;
  Begin(&call, h, g);
  auto result = f(S{&call});
  Commit(&call);
  return result;
}

template <class F>
[[gnu::noinline]] auto Journaled(CollectionHeader *h, PoolOffset g, F f) {
  return Run(h, g, f);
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
// Whether container h can join the guard at off: it has data, lives in a
// region run by the library's heap, and off names a guard of that region.
bool Joinable(const CollectionHeader *h, PoolOffset off);
// Names, as a container's checks judge the guard it keeps: within the span
// they were given, or the region its header tells; false without a region.
bool Kept(const void *base, const CheckSpan *span, PoolOffset off);

// The checks of a named root of kind guard, in the form every family's
// checks have (h->data is the record): CheckRecord, constant time, judges
// the record; Check also every journal entry in use.
bool CheckRecord(const CollectionHeader *h, CheckFault *fault, const CheckSpan *span);
bool Check(const CollectionHeader *h, CheckFault *fault, const CheckSpan *span);

}  // namespace guard
}  // namespace coffer

#endif

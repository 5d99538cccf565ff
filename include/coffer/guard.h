/* SPDX-License-Identifier: MIT */
/** @file
 * coffer guards: containers in a heap region that survive a process killed
 * in the middle of a call.
 *
 * A guard lives in a region, in one block of its own: a robust,
 * process-shared lock and an undo journal. A container that joins a guard
 * (RBT_AttachGuard, HST_AttachGuard, ESA_AttachGuard) makes every call that
 * changes it all or nothing, in every process that maps the region: before
 * each store the call makes to the region it notes the word's place and old
 * contents in the journal (a run of a sorted array's entries that moves is
 * noted as one move, whose progress recovery reads from the entries
 * themselves), and a single store commits the call. A process killed at any instruction
 * leaves the journal behind, and the next holder of the guard's lock finds
 * it there: Guard_Acquire undoes the interrupted call (or, once it had
 * committed, finishes it), so every container under the guard is as it was
 * before that call or as it is after it, before Guard_Acquire returns.
 *
 * The heap takes part. A block that a guarded call takes from the region is
 * given back when the call is undone; a block it hands back stays allocated
 * until the call commits, and is released then. The heap notes each block
 * in the journal inside its own locked call, so a kill neither leaks a block
 * nor releases one twice: a heap call killed while it works for the journal
 * leaves a note in the guard's record, which the next holder of the region's
 * lock, whoever it is, resolves before the heap serves anyone else. A value
 * the call drops goes to the container's release callback once the call has
 * committed, never before; recovery never calls a callback, so a value that
 * a killed process had not yet handed to its callback is not handed to any.
 *
 * Callers hold the guard (Guard_Acquire ... Guard_Release) around every call
 * on a guarded container, reads included, and around opening one (by name
 * or by record): a container a dead holder left halfway through a call may
 * fail the open's checks until Guard_Acquire has put it right. The
 * containers do not take the guard themselves. One guard may serve any
 * number of containers of its region.
 *
 * The guard's record (a shared-memory format) is GuardRecord; its journal
 * entries follow it in the same block, and a call that needs more goes on
 * in extension blocks the journal takes from the region (chained from
 * GuardRecord.more) and releases when the call ends. The record's offset is
 * what a container keeps (a red-black tree: in its sentinel's val word; a
 * string tree: in its root's parent word; a sorted array: in a slot past its
 * entries), and what a named root of kind ROOTS_KIND_GUARD names.
 *
 * Limits. A call may change any number of entries: a clear, a range
 * removal or the freeing of a whole tree is all or nothing too. The
 * journal's extensions need room in the region: a guarded call whose
 * journal cannot grow panics (see Panic), and the next Guard_Acquire undoes
 * it. A call's release callbacks run after it has committed, while its
 * journal is still in use: a callback must make no call on a container
 * under the same guard.
 */
#ifndef COFFER_GUARD_H
#define COFFER_GUARD_H

#include <coffer/mempool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** GuardRecord.magic. */
#define GUARD_MAGIC 0x64726147u
/** The journal entries a guard's own block holds: more than any single
 * insertion or removal of a red-black tree of any size stores. A call that
 * needs more chains extension blocks (GuardRecord.more). */
#define GUARD_JOURNAL_ENTRIES 512

/** One journal entry (a shared-memory format). The low two bits of at tell
 * its kind: 0, a word of the region at offset at held old before the call
 * stored to it; 1, the block whose payload is at at & ~3 was taken by the
 * call; 2, it was handed back by the call; 3 (at is 3), old is a value the
 * call dropped, for the release callback once it has committed; 3 (at above
 * 7), a move of 8-byte units to at & ~3 from old, whose count is the old
 * of the next entry (its at is 7). For a block, old tells how far the heap
 * got with it (private to the library). */
typedef struct GuardEntry {
  uint32_t at;
  uint32_t old;
} GuardEntry;

/** A guard's record (a shared-memory format); GUARD_JOURNAL_ENTRIES
 * entries follow it in its block. */
typedef struct GuardRecord {
  uint32_t magic;      /**< GUARD_MAGIC */
  PoolOffset self;     /**< this record's own offset */
  TandelExclLock lock; /**< held by the caller around every call under the guard */
  uint32_t phase;      /**< 0: the journal undoes; 1: the call has committed */
  uint32_t size;       /**< journal entries in use; 0 between calls */
  uint32_t capacity;   /**< GUARD_JOURNAL_ENTRIES */
  uint32_t more;       /**< 0, or while a call needs them the journal's
                            extension blocks (private to the library) */
  uint32_t heapNote;   /**< 0, or while a heap call works for the journal
                            the word it settles or the block it releases
                            (private to the library) */
  uint32_t spare;      /**< 0 */
} GuardRecord;

/**
 * Makes a guard in the pool's region: one block holding its record, a lock
 * made with Tandel_InitExclLock and an empty journal. To name it, pass
 * Roots_Set kind ROOTS_KIND_GUARD and a handle whose mp is the pool and
 * whose data is the record (the region's base plus the offset returned);
 * Roots_Get gives the offset back.
 *
 * @param pool  a shared-heap or simple-heap pool (coffer/mempool.h).
 * @return the guard's PoolOffset, or 0.
 * @par Ownership
 * The guard lives in the region until Guard_Destroy.
 * @par Failure
 * 0 when the pool runs no heap region, the region refuses the block, or the
 * lock cannot be made; nothing stays allocated.
 * @par Panic
 * When the pool panics on exhaustion (the shared-heap pool).
 */
COFFER_API PoolOffset Guard_Create(MemPool *pool);

/**
 * Ends a guard: its lock is destroyed and its block released. No container
 * may still be attached to it, and no process may hold or wait for it.
 *
 * @param pool   a pool over the guard's region.
 * @param guard  the guard, or 0 (nothing happens).
 * @par Ownership
 * The block goes back to the region.
 * @par Failure
 * None; a guard whose journal is not empty is recovered first (as
 * Guard_Acquire does), so no call is left half done.
 * @par Panic
 * When the lock cannot be had (see Tandel_AcquireExclLock).
 */
COFFER_API void Guard_Destroy(MemPool *pool, PoolOffset guard);

/**
 * Waits for the guard and holds it. When its previous holder died holding
 * it, that holder's interrupted call is finished or undone first, from the
 * journal, so every container under the guard is whole when this returns.
 * Recovery takes the region's lock (mending the heap first when a holder of
 * that died too) and calls no release callback.
 *
 * @param pool   a pool over the guard's region, in this process.
 * @param guard  the guard.
 * @return 0, or EOWNERDEAD (<errno.h>) when the previous holder died
 *         holding the guard; the caller holds the guard either way.
 * @par Ownership
 * The caller holds the guard until Guard_Release.
 * @par Failure
 * None returns: the call never comes back without the guard.
 * @par Panic
 * When the lock cannot be had (see Tandel_AcquireExclLock), or when the
 * region's pool panics during recovery (a damaged region).
 */
COFFER_API int Guard_Acquire(MemPool *pool, PoolOffset guard);

/**
 * Releases a guard the caller holds.
 *
 * @param pool   a pool over the guard's region.
 * @param guard  the guard.
 * @par Ownership
 * The next waiter, if any, gets the guard.
 * @par Failure
 * None.
 * @par Panic
 * Never.
 */
COFFER_API void Guard_Release(MemPool *pool, PoolOffset guard);

#ifdef __cplusplus
}
#endif

#endif

/* SPDX-License-Identifier: MIT */
/** @file
 * coffer named roots: a small directory inside a heap region that maps names
 * to the containers kept there, so that every process mapping the region
 * finds them by name, and handles opened around those containers.
 *
 * The directory is found through the two reserved words of the region
 * header, which the region heap never reads or writes: the first holds
 * ROOTS_REGION_MAGIC, the second the PoolOffset of the RootsDirectory
 * record. Its entries (name, kind, record) are kept in name order in a block
 * of their own. The record's block holds a second record, the spare, with an
 * entry block of its own: a change writes the new directory there and then
 * switches the second reserved word to it, so the two records take turns.
 * Every call here takes a pool whose base is a formatted heap
 * region (a shared-heap or simple-heap pool, attached or formatted) and whose
 * lock word is 0 or the handle of the lock held around every heap call.
 *
 * What is guaranteed about old bytes. The reserved words outlive a format
 * (SH_Reset leaves them as they were) and payloads are never cleared, so a
 * region formatted again still holds the old directory's words and record.
 * A directory is therefore trusted only when all of these hold, checked on
 * every call before anything is followed:
 * - the first reserved word is ROOTS_REGION_MAGIC;
 * - the record and its entry block lie inside the region, on 4-byte
 *   boundaries; the entry block is the payload of an allocated block large
 *   enough for it, and the record the first or second of a payload large
 *   enough for two, each found by walking the block tiling from the first
 *   block (under the
 *   pool's lock). After a format the region is one free block, so an old
 *   directory lies inside it and is refused; the same holds once later
 *   allocations have cut that block up, unless one of them starts exactly
 *   where the old directory's block did;
 * - the record holds ROOTS_DIRECTORY_MAGIC and its own offset, a count
 *   within its capacity, and every entry in use a terminated, non-empty name
 *   in strictly ascending order, a known kind and a record inside the region.
 * The one case no check can tell apart: after a format, new blocks placed
 *   exactly where the old directory and its entries were, with the same
 *   sizes, whose payloads nobody has written yet. A program that formats a
 *   region which may hold old bytes calls Roots_DestroyDirectory (or
 *   Roots_CreateDirectory) right after formatting: both write the reserved
 *   words before any other block exists.
 *
 * A root names a container; it does not own it. Freeing a container leaves
 * its root in place: remove the root first.
 *
 * A named container's handle lives in process memory. A handle made inside
 * the region (by RBT_AllocTreeEx, ESA_AllocArrayEx and the like on the
 * region's pool) holds the addresses and callbacks of the process that made
 * it, which no other process may use; a process that frees the container
 * through a handle opened by name frees everything but that handle's block,
 * which then stays allocated for good. Roots_Set therefore refuses such a
 * handle: give a handle of your own (on the stack, in static or malloc
 * memory) a data record with ESA_CreateArrayData, RBT_CreateTreeData,
 * RbtInt32_CreateTreeData, RbtVoidPtr_CreateTreeData or HST_CreateTreeData,
 * and name that. Then freeing the container, from any process, leaves
 * nothing of it in the region.
 *
 * What an open proves, and what only a check proves. An open (the family's
 * ..._OpenArray, ..._OpenTree and their named forms, and Roots_Set, which
 * runs the same checks on the record it names) reads a constant number of
 * words. The record and each block it names directly (an array's entry
 * block; a red-black tree's sentinel and root; a string tree's root node,
 * the root's name and child array, and that array's entry block) must be
 * the payload of a block whose own header marks it allocated, with room for
 * what it holds, and none may overlap the directory or its entry block. A
 * sentinel or root that the tree's caller placed (ownsNil or ownsNode 0)
 * must lie past the first block's header; a root must be black, below the
 * sentinel. Counts must fit the region (an array's capacity, a tree's size).
 * An open reads nothing further, and a header is taken at its word, so a
 * stale or forged header inside another block passes. A check
 * (ESA_CheckArray, RBT_CheckTree, RbtInt32_CheckTree, RbtVoidPtr_CheckTree,
 * HST_CheckTree) reads the whole container against the region's block
 * tiling: every record and key copy must be an allocated block of the
 * tiling that the container made, of the size it needs (a caller's node or
 * sentinel: inside allocated payload), none sharing a byte with another,
 * with a header, free memory or the directory, besides the family's own
 * invariants (order, links, colours, sizes). A process that opens a
 * container which a dead or hostile process may have left damaged checks it
 * before it trusts more than the open proved; SH_CheckRegion checks the heap.
 *
 * Concurrency. The caller serialises the Roots_* calls on one region: a
 * change (Roots_CreateDirectory, Roots_DestroyDirectory, Roots_Set,
 * Roots_Remove) with every other call, under a lock of its own, as for any
 * container; reads (Roots_Get, Roots_GetCount, Roots_GetAt and the opens by
 * name) may run together. The calls take the pool's lock only while they
 * walk the block tiling, and release it before they allocate.
 *
 * A process that dies in the middle of a change (killed, crashed) leaves the
 * directory as it was before that change or as it is after it: every root
 * but the one changed keeps its name. A block the dead process had taken for
 * the directory may stay allocated, lost. A Roots_Remove needs no memory
 * (unless such a death lost the spare's entry block).
 */
#ifndef COFFER_ROOTS_H
#define COFFER_ROOTS_H

#include <coffer/esa.h>
#include <coffer/hst.h>
#include <coffer/rbt.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The first reserved word of a region header that holds a directory. */
#define ROOTS_REGION_MAGIC 0x746F6F52u
/** The first word of a directory record. */
#define ROOTS_DIRECTORY_MAGIC 0x72694452u
/** The longest name of a root, in bytes, without its terminator. */
#define ROOTS_NAME_MAX 39

/** The kinds of container a root names, by the record it names. */
#define ROOTS_KIND_ARRAY 1       /**< sorted string array: an EsaArrayData */
#define ROOTS_KIND_RBT 2         /**< string-keyed red-black tree: an RbtTreeData */
#define ROOTS_KIND_RBT_INT32 3   /**< 32-bit integer keys: an RbtTreeData */
#define ROOTS_KIND_RBT_VOIDPTR 4 /**< pointer keys: an RbtTreeData */
#define ROOTS_KIND_HST 5         /**< string tree, associative arrays too: an HstTreeData */
#define ROOTS_KIND_GUARD 6       /**< a guard (coffer/guard.h): a GuardRecord */

/** The directory record (a shared-memory format). */
typedef struct RootsDirectory {
  uint32_t magic;     /**< ROOTS_DIRECTORY_MAGIC */
  PoolOffset self;    /**< this record's own offset */
  PoolOffset entries; /**< the entry block; 0 while capacity is 0 */
  int32_t count;      /**< entries in use, in name order */
  int32_t capacity;   /**< entries the block holds */
} RootsDirectory;

/** One entry of the directory (a shared-memory format). */
typedef struct RootsEntry {
  char name[ROOTS_NAME_MAX + 1]; /**< NUL-terminated, zero-padded */
  uint32_t kind;                 /**< a ROOTS_KIND_* */
  PoolOffset record;             /**< the container's data record */
} RootsEntry;

/**
 * Gives the pool's region a directory, empty, unless it has one already.
 *
 * @param pool  a pool whose base is a formatted heap region.
 * @return true when the region has a directory afterwards.
 * @par Ownership
 * The directory lives in the region; Roots_DestroyDirectory releases it.
 * @par Failure
 * false, with the region as it was, when pool has no base or refuses the
 * record, or when the record it hands out is not a block of the region.
 * @par Panic
 * When the pool panics on exhaustion (the shared-heap pool).
 */
COFFER_API bool Roots_CreateDirectory(MemPool *pool);

/**
 * Releases the region's directory, if it has one, and clears both reserved
 * words of the region header. On a region just formatted it makes sure that
 * no old directory is ever found.
 *
 * @param pool  a pool whose base is a formatted heap region.
 * @par Ownership
 * The containers the roots named are left as they are.
 * @par Failure
 * None: without a directory only the reserved words are written.
 * @par Panic
 * Never.
 */
COFFER_API void Roots_DestroyDirectory(MemPool *pool);

/**
 * Names a container: inserts the root, or replaces the kind and record of the
 * root of that name.
 *
 * @param pool       a pool whose base is the region holding the directory.
 * @param name       1 to ROOTS_NAME_MAX bytes, NUL-terminated; copied.
 * @param kind       a ROOTS_KIND_* that matches the container's family.
 * @param container  a handle in process memory (not inside the region)
 *                   whose data record lies in the region; read during this
 *                   call only.
 * @return true when the root is set.
 * @par Ownership
 * The root refers to the container's record and does not own it.
 * @par Failure
 * false, with the directory as it was, when there is no directory, the name
 * is empty or too long, the kind unknown, the handle inside the region, the
 * record outside the region or not sound for that kind, or the pool refuses
 * an entry block for the spare (one as large as the current one, or twice as
 * large).
 * @par Panic
 * When the pool panics on exhaustion (the shared-heap pool).
 */
COFFER_API bool Roots_Set(MemPool *pool, const char *name, int32_t kind,
                          const CollectionHeader *container);

/**
 * Finds a root by name.
 *
 * @param pool       a pool whose base is the region holding the directory.
 * @param name       the name, NUL-terminated.
 * @param outKind    receives the root's ROOTS_KIND_* (may be null).
 * @param outRecord  receives the PoolOffset of its record (may be null).
 * @return true when the root exists.
 * @par Ownership
 * Nothing changes hands.
 * @par Failure
 * false, the outputs untouched, without a directory or such a root.
 * @par Panic
 * Never.
 */
COFFER_API bool Roots_Get(MemPool *pool, const char *name, int32_t *outKind, PoolOffset *outRecord);

/**
 * Removes a root; the container it named stays as it is.
 *
 * @param pool  a pool whose base is the region holding the directory.
 * @param name  the name, NUL-terminated.
 * @return true when a root was removed.
 * @par Ownership
 * Nothing is released but the entry (the entry blocks keep their size).
 * @par Failure
 * false, the directory as it was, without a directory or such a root; also
 * when the spare's entry block was lost (see above) and the pool refuses a
 * new one.
 * @par Panic
 * Never, but when the spare's entry block was lost, as the pool on
 * exhaustion (the shared-heap pool).
 */
COFFER_API bool Roots_Remove(MemPool *pool, const char *name);

/**
 * Counts the roots.
 *
 * @param pool  a pool whose base is a formatted heap region.
 * @return the number of roots, or -1 when the region has no directory.
 * @par Ownership
 * Nothing changes hands.
 * @par Failure
 * -1 without a directory.
 * @par Panic
 * Never.
 */
COFFER_API int32_t Roots_GetCount(MemPool *pool);

/**
 * Reads the root at index, in name order.
 *
 * @param pool       a pool whose base is the region holding the directory.
 * @param index      0 .. Roots_GetCount(pool) - 1.
 * @param outName    receives the name, inside the region (may be null); it
 *                   stays valid until the next change of the directory.
 * @param outKind    receives the ROOTS_KIND_* (may be null).
 * @param outRecord  receives the PoolOffset of the record (may be null).
 * @return true when there is a root at index.
 * @par Ownership
 * The name belongs to the directory.
 * @par Failure
 * false, the outputs untouched, without a directory or for an index out of
 * range.
 * @par Panic
 * Never.
 */
COFFER_API bool Roots_GetAt(MemPool *pool, int32_t index, const char **outName, int32_t *outKind,
                            PoolOffset *outRecord);

#ifdef __cplusplus
}
#endif

#endif

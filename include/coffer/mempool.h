/* SPDX-License-Identifier: MIT */
/** @file
 * coffer memory pools.
 *
 * Every container keeps its records in a MemPool chosen by the caller: the
 * process heap, or a caller-supplied heap region run by the region heap
 * (coffer/region_heap.h), optionally under a process-shared lock.
 * Pool-resident records refer to each other by PoolOffset (address minus the
 * pool's base), so a container built in a region is valid wherever the
 * region is mapped. A container's handle (coffer/handle.h) starts with a
 * copy of its pool.
 *
 * Out of memory. Each pool decides what exhaustion means, and every call of
 * the library that asks its pool for memory inherits that decision:
 * - the process-heap pool (MemPool_InitOnStdHeap) and the shared-heap pool
 *   (MemPool_InitOnSharedHeap) call Panic, which does not return, with
 *   "Out of memory trying to allocate %zu bytes." (and for a calloc whose
 *   count x size does not fit in 32 bits, "<pool call>: integer overflow");
 * - the simple-heap pool (MemPool_InitOnSimpleHeap), and any pool a caller
 *   writes whose operations return null, make the container call fail: it
 *   returns null, false or 0 and leaves what its documentation says.
 *
 * The "Panic" heading of each call says whether it can reach the pool's Panic.
 * Memory that a path lookup copies into comes from malloc, never from a pool;
 * it is never fatal (the call fails instead).
 *
 * This header also brings coffer/handle.h and coffer/region_heap.h, which
 * it held before they had headers of their own.
 */
#ifndef COFFER_MEMPOOL_H
#define COFFER_MEMPOOL_H

#include <coffer/platform.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Marks an exported call of libcoffer.so. */
#define COFFER_API __attribute__((visibility("default")))

/** An offset from a pool's base; 0 is null. */
typedef uint32_t PoolOffset;

typedef struct MemPool MemPool;

/** Allocates size bytes from pool; null when the pool is exhausted (pools that
 * panic never return null). */
typedef void *(*MemPoolAllocFn)(MemPool *pool, size_t size);
/** Allocates count x size zeroed bytes from pool. */
typedef void *(*MemPoolCallocFn)(MemPool *pool, size_t count, size_t size);
/** Resizes a block of pool (null: allocates; size 0: releases and returns
 * null); null on failure with the old block intact. */
typedef void *(*MemPoolReallocFn)(MemPool *pool, void *ptr, size_t size);
/** Releases a block of pool; null is ignored. */
typedef void (*MemPoolFreeFn)(MemPool *pool, void *ptr);

/** A memory pool: six 32-bit words. Each operation receives the record it was
 * called through, so a copy of a record (or any struct that starts with one)
 * works exactly as the original. A caller may fill one with operations of its
 * own; the free operation must read what it needs from the record before it
 * releases the block, since a container frees its own handle through it. */
struct MemPool {
  MemPoolAllocFn alloc;
  MemPoolCallocFn calloc;
  MemPoolReallocFn realloc;
  MemPoolFreeFn free;
  void *base; /**< origin of this pool's offsets; 0 for the process heap */
  void *lock; /**< exclusive-lock handle of a shared region; 0 otherwise */
};

/**
 * Fills pool with the process-heap operations: malloc, calloc, realloc and
 * free. base and lock are 0, so an offset in this pool is the address itself.
 *
 * @param pool  the record to fill; every word is overwritten.
 * @return true, always.
 * @par Ownership
 * The record is the caller's and owns nothing: there is nothing to tear down.
 * Containers copy it when they are made, so it may be a temporary.
 * @par Failure
 * None.
 * @par Panic
 * Not here. The pool's operations panic on exhaustion, and calloc also when
 * count x size does not fit in 32 bits; realloc to size 0 returns what the C
 * library's realloc returns.
 */
COFFER_API bool MemPool_InitOnStdHeap(MemPool *pool);

/**
 * Fills pool with the shared-heap operations over a heap region: each
 * allocator operation holds lock around exactly one region-heap call (never
 * while container code or a callback runs). A nonzero size formats the region
 * (as SH_Reset does, and not under the lock, so before any other user
 * attaches); size 0 attaches to a region already formatted, in this or
 * another process, mapped at any address.
 *
 * @param pool    the record to fill.
 * @param region  the region's start in this process, aligned to at least 4
 *                bytes (payloads are 4-byte aligned relative to it).
 * @param size    the region's size in bytes to format it, or 0 to attach.
 * @param lock    a lock handle for Tandel_AcquireExclLock: the address of a
 *                TandelExclLock set up with Tandel_InitExclLock, in memory
 *                that every process using the region maps.
 * @return true; false for a nonzero size of 32 bytes or less.
 * @par Ownership
 * The region and the lock stay the caller's: they must outlive every container
 * made from the pool, and the library never creates or destroys a lock. The
 * record owns nothing.
 * @par Failure
 * false leaves both the region and the record untouched.
 * @par Panic
 * Not here. The pool's alloc and calloc panic when the region is exhausted,
 * calloc also when count x size does not fit in 32 bits, and realloc when it
 * cannot grow a block (a shrink never lacks room); each releases the lock
 * first. When the lock reports that its holder died (Tandel_AcquireExclLock
 * returns EOWNERDEAD), the pool repairs the region (SH_Repair) before its own
 * call: that holder died inside one heap call. Before
 * reporting exhaustion, or when the heap refused a call, the pool checks the
 * whole region under its lock: damage anywhere panics with "Shared heap
 * region damaged at offset %u.", and a free or realloc of something that is
 * no allocated block with "Shared heap: offset %u is not the payload of an
 * allocated block."
 */
COFFER_API bool MemPool_InitOnSharedHeap(MemPool *pool, void *region, size_t size, void *lock);

/**
 * As MemPool_InitOnSharedHeap without a lock: the pool's operations call the
 * region heap directly, so one region must then be used by one thread at a
 * time, and an exhausted region gives a null result instead of a fatal report.
 *
 * @param pool    the record to fill.
 * @param region  the region's start in this process, aligned to at least 4 bytes.
 * @param size    the region's size in bytes to format it, or 0 to attach.
 * @return true; false for a nonzero size of 32 bytes or less.
 * @par Ownership
 * The region stays the caller's and must outlive every container made from
 * the pool.
 * @par Failure
 * false leaves both the region and the record untouched.
 * @par Panic
 * Never, neither here nor in the pool's operations: containers on this pool
 * report exhaustion, and a damaged region, by their results; a refused
 * release is ignored.
 */
COFFER_API bool MemPool_InitOnSimpleHeap(MemPool *pool, void *region, size_t size);

/**
 * Attaches a shared-heap pool to a region formatted before, in this or
 * another process, checking first that it fits in what the caller mapped:
 * as MemPool_InitOnSharedHeap with size 0, but only when the region header
 * describes a region of at most size bytes (and more than 32), and its first
 * block has a size that fits, names no block before it and is not caught
 * half-linked. The first block is judged under lock (a holder of it that
 * died is mended for first, as by the pool's calls).
 *
 * What this proves holds when it returns. The record has no room for size,
 * so the pool's calls go by the header's regionSize, read anew each call:
 * if another process later writes a larger regionSize (by formatting the
 * region again with a larger size, or by damaging the header), this pool's
 * calls will read and write past what this process mapped. Attach again after
 * any format.
 *
 * @param pool    the record to fill.
 * @param region  the region's start in this process, aligned to at least 4
 *                bytes.
 * @param size    the bytes mapped at region that the pool may use.
 * @param lock    as for MemPool_InitOnSharedHeap.
 * @return true when attached.
 * @par Ownership
 * As for MemPool_InitOnSharedHeap.
 * @par Failure
 * false leaves the record untouched and writes nothing (a repair of a region
 * whose lock holder died aside); nothing past size bytes is read.
 * @par Panic
 * Only when the lock cannot be had (see Tandel_AcquireExclLock); the pool's
 * operations as for MemPool_InitOnSharedHeap.
 */
COFFER_API bool MemPool_AttachSharedHeap(MemPool *pool, void *region, size_t size, void *lock);

/**
 * Attaches a simple-heap pool to a region formatted before, checking first
 * that it fits in what the caller mapped: as MemPool_InitOnSimpleHeap with
 * size 0, but only when the region header describes a region of at most size
 * bytes (and more than 32) whose first block has a size that fits, names no
 * block before it and is not caught half-linked (a region left by a process
 * that died in a heap call may need SH_Repair first). What a size changed
 * later can do is as for MemPool_AttachSharedHeap.
 *
 * @param pool    the record to fill.
 * @param region  the region's start in this process, aligned to at least 4
 *                bytes.
 * @param size    the bytes mapped at region that the pool may use.
 * @return true when attached.
 * @par Ownership
 * As for MemPool_InitOnSimpleHeap.
 * @par Failure
 * false leaves the record untouched; nothing is written, and nothing past
 * size bytes is read.
 * @par Panic
 * Never, neither here nor in the pool's operations.
 */
COFFER_API bool MemPool_AttachSimpleHeap(MemPool *pool, void *region, size_t size);

#ifdef __cplusplus
}
#endif

#include <coffer/handle.h>
#include <coffer/region_heap.h>

#endif

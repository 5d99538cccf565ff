/* SPDX-License-Identifier: MIT */
/** @file
 * coffer region heap: the allocator that runs a caller-supplied region.
 *
 * A region has one of two formats, chosen when it is formatted: first-fit
 * (SH_Reset), described by the records below, and indexed (SH_ResetIndexed),
 * whose calls do bounded work at any size. Every call tells them apart by
 * the region header's second word and serves both; where a call's text
 * below speaks of the free list, block placement or 16-byte headers, it
 * describes the first-fit format, and SH_ResetIndexed says what differs.
 *
 * A first-fit region is a 16-byte header followed by blocks that tile it.
 * Every field is a 32-bit region offset or size; nothing holds an address.
 * The SH_ calls take no lock. Since other processes may write the region,
 * they check every header word before they follow it: on a damaged region
 * (a header that would lead a walk outside the region, into a loop or onto
 * a block that is not there) SH_Alloc and SH_Realloc return null and SH_Free
 * leaves the region as it is; they never write outside the region. The one
 * word taken on trust is regionSize: the region must be at least that large.
 * Two free blocks side by side, left by a release that was cut short, are
 * not damage: they are merged when next touched.
 *
 * A process that dies in the middle of a call (killed, crashed) leaves the
 * blocks tiling the region, each block allocated as before but for the one
 * the call was handing out or taking back; only the free list and the
 * prevBlockSize words may be half-written. SH_Repair rebuilds them. The
 * shared-heap pool does so by itself when its lock reports a dead holder.
 */
#ifndef COFFER_REGION_HEAP_H
#define COFFER_REGION_HEAP_H

#include <coffer/mempool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The end of the free list. (An allocated block's free-list links are 0.) */
#define SH_NO_BLOCK 0xFFFFFFFFu

/** The first 16 bytes of a formatted region. */
typedef struct ShRegionHeader {
  uint32_t regionSize;  /**< the whole region, header included */
  uint32_t freeHead;    /**< first free block, or SH_NO_BLOCK */
  uint32_t reserved[2]; /**< never read or written by the heap (named roots use them) */
} ShRegionHeader;

/** The header of every block; the payload follows it. */
typedef struct ShBlockHeader {
  uint32_t blockSize;     /**< the whole block, this header included */
  uint32_t prevBlockSize; /**< size of the block before; 0 for the first */
  uint32_t nextFree;      /**< free: next on the free list; allocated: 0 */
  uint32_t prevFree;      /**< free: previous on the free list; allocated: 0 */
} ShBlockHeader;

/**
 * Formats a region as one free block, forgetting every block it held. Only
 * the region header and the first block header are written.
 *
 * @param region  the region's start.
 * @param size    the region's size in bytes.
 * @return 0, or -1 when size is 32 or less.
 * @par Ownership
 * The region stays the caller's; payloads handed out before are void.
 * @par Failure
 * -1 writes nothing.
 * @par Panic
 * Never.
 */
COFFER_API int32_t SH_Reset(void *region, size_t size);

/**
 * Formats a region in the indexed format, as one free block, forgetting
 * every block it held: a second layout whose calls do bounded work at any
 * size and any history (free blocks kept on lists by size class, found
 * through two levels of bitmaps), where the format of SH_Reset walks its
 * free list. Every call that takes a region (SH_Alloc, SH_Free, SH_Realloc,
 * SH_Repair, SH_CheckRegion, both region pools attached with size 0 or with
 * MemPool_Attach*, every container, the named roots) tells the two formats
 * apart by the region header's second word and serves both. In this format
 * payloads are aligned to 8 bytes from the region's start and block headers
 * are 8 bytes; a resize grows in place into a free block right after it and
 * shrinks in place, and the placement is not SH_Alloc's first-fit order.
 * Only the region header (not its two reserved words), the size-class index
 * after it and the first block header are written.
 *
 * @param region  the region's start, aligned to 8 bytes.
 * @param size    the region's size in bytes; the blocks end at size rounded
 *                down to a multiple of 8.
 * @return 0, or -1 when region is not aligned to 8 bytes or size leaves no
 *         room for the header, the index and one block of 16 bytes (the
 *         smallest region is 104 bytes; the first block starts at 88 in a
 *         region of 128 bytes, at 1,792 in one of 4 GiB).
 * @par Ownership
 * The region stays the caller's; payloads handed out before are void.
 * @par Failure
 * -1 writes nothing.
 * @par Panic
 * Never.
 */
COFFER_API int32_t SH_ResetIndexed(void *region, size_t size);

/**
 * Hands out a payload of at least size bytes (rounded up to a multiple of 4),
 * not cleared. Of the first two free blocks that fit, the lower one is taken;
 * a remainder of more than 16 bytes stays free.
 *
 * @param region  a formatted region.
 * @param size    bytes wanted; 0 gives a payload of capacity 0 or more.
 * @return the payload's address, or null.
 * @par Ownership
 * The payload is the caller's until SH_Free or SH_Realloc gives it back.
 * @par Failure
 * null when no free block fits (or size exceeds 0xFFFFFFFC), and on a damaged
 * region; the region is unchanged.
 * @par Panic
 * Never.
 */
COFFER_API void *SH_Alloc(void *region, size_t size);

/**
 * Gives a payload back and merges its block with free neighbours on both
 * sides; the block goes to the front of the free list.
 *
 * An address is taken back only when its block lies on the tiling as far as
 * its neighbours can tell, in constant time: the block is marked allocated,
 * the block before it (by prevBlockSize) names it by its size, the block
 * after it names it by prevBlockSize, and so do the neighbours' own outer
 * neighbours. What this cannot tell: an address inside a payload whose bytes
 * forge five consistent block headers in a row (three, when the forged block
 * claims to reach the region's end). Only a walk of the tiling from the first
 * block tells every such address apart, and a release does not walk the
 * region: its cost stays constant.
 *
 * @param region  a formatted region.
 * @param ptr     a payload from SH_Alloc or SH_Realloc on this region, or null
 *                (ignored).
 * @par Ownership
 * ptr must not be used afterwards.
 * @par Failure
 * A pointer that is not the payload of an allocated block of this region (a
 * second release, a foreign or misaligned address, an address inside a
 * payload), or a damaged region around it, is refused: the region is left as
 * it is.
 * @par Panic
 * Never.
 */
COFFER_API void SH_Free(void *region, void *ptr);

/**
 * Moves a payload to a block of size bytes, keeping the contents up to the
 * smaller capacity. A block never grows in place: unless its capacity already
 * equals size exactly, a new block is taken while the old one is held (as
 * SH_Alloc takes one), so growing can fail even when the old block and its
 * free neighbours would be large enough. Shrinking never fails for lack of
 * room: when no new block can be had, the block stays where it is, its tail
 * (when more than 16 bytes) released as a free block merged with the free
 * block after it, and ptr itself is returned. ptr is checked as SH_Free
 * checks it.
 *
 * @param region  a formatted region.
 * @param ptr     a payload of this region, or null (then as SH_Alloc).
 * @param size    the new size in bytes; 0 releases ptr.
 * @return the new payload (ptr itself when its capacity equals size, or when
 *         a shrink found no new block), or null after a release (size 0) or
 *         on failure.
 * @par Ownership
 * On success the old payload is released (unless returned) and the new one is
 * the caller's.
 * @par Failure
 * null with ptr still allocated and its contents intact: only when growing
 * finds no block, or when ptr is not an allocated payload of this region or
 * the region is damaged, which leaves the region as it is.
 * @par Panic
 * Never.
 */
COFFER_API void *SH_Realloc(void *region, void *ptr, size_t size);

/**
 * Mends a region left by a process that died in the middle of a region-heap
 * call, for a simple-heap region kept in a file and for tools (the
 * shared-heap pool repairs its own region). A region that checks sound is
 * left as it is, byte for byte. Otherwise, if its blocks still tile it (each
 * blockSize, from the first block on, fits and the last ends at regionSize),
 * the free list (in the indexed format, its lists and bitmaps) and every
 * prevBlockSize are rebuilt from the tiling: blocks left half-linked count as
 * free, free neighbours are merged, and the free list is ordered by offset.
 * Allocated blocks and every payload are left as they are.
 *
 * Run it while no other process uses the region (under the lock that guards
 * the region's calls). A process killed while repairing leaves a region a
 * new repair mends. Like every SH_ call it trusts regionSize.
 *
 * @param region  a formatted region.
 * @return true when the region is sound afterwards; false when regionSize is
 *         32 or less or the blocks do not tile the region.
 * @par Ownership
 * Nothing changes hands; a block that the dead process was handing out is
 * free again, and one it had taken but not yet handed on stays allocated
 * (lost to every process).
 * @par Failure
 * false writes nothing: such damage is no call's doing, and the heap calls go
 * on refusing it.
 * @par Panic
 * Never.
 */
COFFER_API bool SH_Repair(void *region);

/**
 * Checks a region of any content: the blocks must tile it, each naming the
 * size of the one before, and the free list must reach every free block and
 * nothing else, once each (in the indexed format: each size-class list holds
 * exactly the free blocks of its class, and the index's bitmaps agree). Two
 * free blocks side by side are sound. It reads only the first size bytes
 * (and no more than the region header's regionSize), visits each block at
 * most once and takes no lock: where other processes allocate, hold the
 * region's lock around it.
 *
 * @param region   the region's start, aligned to 4 bytes.
 * @param size     the bytes that may be read from region.
 * @param outWhat  receives a fixed text naming the first damage (may be
 *                 null).
 * @param outAt    receives the offset of the header that holds it, 0 for
 *                 the region header (may be null).
 * @return true when the region is sound, the outputs untouched; false when
 *         it is damaged, or regionSize is larger than size, or when malloc
 *         refused the check's memory ("checker out of memory").
 * @par Ownership
 * Nothing changes hands and nothing is written. The check's memory (one bit
 * per 4 bytes of region, twice) comes from malloc and is released before it
 * returns.
 * @par Failure
 * false, with the first damage.
 * @par Panic
 * Never.
 */
COFFER_API bool SH_CheckRegion(const void *region, size_t size, const char **outWhat,
                               uint32_t *outAt);

#ifdef __cplusplus
}
#endif

#endif

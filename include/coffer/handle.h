/* SPDX-License-Identifier: MIT */
/** @file
 * coffer container handles and value-release callbacks.
 *
 * Every container's handle (EsaArray, RbtTree, HstTree) is a
 * CollectionHeader: a copy of its pool, the release callbacks and the address
 * of the container's data record. The handle holds addresses and belongs to
 * the process that built it; everything it reaches through data lives in the
 * pool, which may be a region shared with other processes.
 */
#ifndef COFFER_HANDLE_H
#define COFFER_HANDLE_H

#include <coffer/mempool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The opaque 32-bit word that containers store as a value. 0 is an ordinary
 * value. */
typedef uintptr_t CofferVal;

/** Releases a value that a container drops. At most one of the two kinds is
 * set on a container. It runs in the middle of the container call, on the
 * caller's thread: it must not call the same container, and must return
 * normally (no exception or longjmp through the library). */
typedef void (*FreeValFn)(CofferVal val);
/** As FreeValFn, and receives the container's handle as pool, so it can
 * release a value that points into the same pool. */
typedef void (*MpFreeValFn)(MemPool *pool, CofferVal val);

/** The whole of every container handle. mp comes first, so a handle is also a
 * pool, and the container passes itself as the pool to every pool call. A
 * handle holds addresses and is valid only in the process that made it;
 * everything it points to through data lives in the pool. */
typedef struct CollectionHeader {
  MemPool mp;              /**< copy of the pool the container draws from */
  FreeValFn freeValFn;     /**< value-release callback, or null */
  MpFreeValFn mpFreeValFn; /**< value-release callback with pool, or null */
  bool ownsHandle;         /**< the family's free call releases the handle too */
  void *data;              /**< the family's data record, a plain address */
} CollectionHeader;

#ifdef __cplusplus
}
#endif

#endif

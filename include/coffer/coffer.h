/* SPDX-License-Identifier: MIT */
/** @file
 * coffer: container data structures whose records live in a caller-chosen
 * memory pool, shareable between processes. This header brings everything a
 * program needs: the version, the platform layer (Panic and the process-shared
 * lock), the pools and every container family. */
#ifndef COFFER_COFFER_H
#define COFFER_COFFER_H

#include <coffer/esa.h>
#include <coffer/guard.h>
#include <coffer/hst.h>
#include <coffer/hstaa.h>
#include <coffer/mempool.h>
#include <coffer/platform.h>
#include <coffer/rbt.h>
#include <coffer/roots.h>
#include <coffer/version.h>

#endif

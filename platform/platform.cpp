// SPDX-License-Identifier: MIT
// Platform layer: the fatal report and a robust, process-shared mutex kept in
// caller memory (so it can live inside a shared region).
#include <coffer/platform.h>
#include <pthread.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(sizeof(pthread_mutex_t) <= sizeof(TandelExclLock),
              "the lock storage must hold a mutex");
static_assert(alignof(pthread_mutex_t) <= alignof(TandelExclLock), "lock storage alignment");

namespace {
pthread_mutex_t *AsMutex(void *lock) { return static_cast<pthread_mutex_t *>(lock); }
}  // namespace

extern "C" {

void Panic(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

int Tandel_InitExclLock(TandelExclLock *lock) {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc) return rc;
  rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (!rc) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (!rc) rc = pthread_mutex_init(AsMutex(lock), &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

int Tandel_DestroyExclLock(TandelExclLock *lock) { return pthread_mutex_destroy(AsMutex(lock)); }

// Returns only with the lock held. A holder that died leaves the lock to the
// next acquirer, which makes it consistent (leaving it dead would stop every
// other user of the region for good) and says so: what the lock guarded may
// be half-changed, and only the caller knows how to mend it. Any other error
// means the lock is unusable (uninitialised, or left unrecoverable by a
// holder that released it without mending); returning without it would let
// the caller write what it guards unlocked, so that ends the process.
int Tandel_AcquireExclLock(void *lock) {
  int rc = pthread_mutex_lock(AsMutex(lock));
  if (rc == EOWNERDEAD) {
    int made = pthread_mutex_consistent(AsMutex(lock));
    if (made == 0) return EOWNERDEAD;
    rc = made;
  }
  if (rc != 0) Panic("Tandel_AcquireExclLock: %s", std::strerror(rc));
  return 0;
}

int Tandel_ReleaseExclLock(void *lock) { return pthread_mutex_unlock(AsMutex(lock)); }

}  // extern "C"

/* SPDX-License-Identifier: MIT */
/* A process dies, the others carry on.
 *
 * A memory object holds two locks, a record of the program's own and a heap
 * region with two named containers: an integer tree and a string tree. In
 * each trial a worker changes both under the program's lock until it is
 * killed (SIGKILL) after 1 to 15 ms, often in the middle of a change, with
 * the lock held, perhaps inside the region heap. Then the next process takes
 * the lock and follows the recipe of the guide ("When a process dies"): the
 * lock reports the dead holder; every container the lock guards is checked;
 * a damaged one is dropped and rebuilt from the program's own record, a
 * sound one brought in line with it. The region heap mends itself (the pool
 * repairs it when its own lock reports a dead holder). That process then
 * runs a worker to its end. Last, both containers must hold exactly what the
 * record says.
 *
 *   recover_demo [TRIALS [SEED]]     (30 trials by default)
 *
 * It prints what it saw and fails when a worker crashed or hung, or when the
 * lock did not report a death that happened while it was held. */
#define _GNU_SOURCE
#include <coffer/coffer.h>
#include <coffer/platform.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { KEYS = 64, STEPS = 100, HEAD = 4096 };

/* The region: room for the containers, and for those dropped (each trial
 * may drop both, and their blocks stay allocated). */
static size_t RegionSize(int trials) { return (256u << 10) + (size_t)trials * (16u << 10); }

/* The head of the memory object; the region follows at HEAD. */
typedef struct Shared {
  TandelExclLock heapLock;  /* the pool's, for one heap call at a time */
  TandelExclLock appLock;   /* the program's, around every container call */
  int holding;              /* a worker holds appLock (set and cleared under it) */
  int generation;           /* bumped when a container is rebuilt */
  unsigned char want[KEYS]; /* the program's own record: key k is in both */
  int held, reported, unreported, rebuilt[2], reconciled;
} Shared;

#define REGION(sh) ((void *)((char *)(sh) + HEAD))

/* What one process holds: its pool and its handles around the named
 * containers, opened at some generation. */
typedef struct Local {
  Shared *sh;
  MemPool pool;
  RbtTree ints;
  HstTree paths;
  int generation;
} Local;

static void PathOf(int k, char *path, size_t n) { snprintf(path, n, "/%d/%d", k / 8, k % 8); }

static void Die(const char *what) {
  printf("FAILED: %s\n", what);
  fflush(stdout);
  _exit(3);
}

static void Open(Local *l) {
  if (!RbtInt32_OpenNamedTree(&l->ints, &l->pool, "ints") ||
      !HST_OpenNamedTree(&l->paths, &l->pool, "paths"))
    Die("a container is not found by name");
  l->generation = l->sh->generation;
}

/* Makes a container anew from the record and names it; the old one, if any,
 * is dropped: its blocks stay allocated, since freeing it would follow the
 * links that may be damaged. */
static void BuildInts(Local *l) {
  RbtTree t = {0}; /* a handle of this process's own, as every process opens */
  int k;
  t.mp = l->pool;
  if (!RbtInt32_CreateTreeData(&t, NULL)) Die("making the integer tree");
  for (k = 0; k < KEYS; k++)
    if (l->sh->want[k]) RbtInt32_Insert(&t, k, (CofferVal)k);
  if (!Roots_Set(&l->pool, "ints", ROOTS_KIND_RBT_INT32, &t)) Die("naming the integer tree");
}

static void BuildPaths(Local *l) {
  HstTree t = {0};
  char path[32];
  int k;
  t.mp = l->pool;
  if (!HST_CreateTreeData(&t, '/', 0, 4, 4)) Die("making the string tree");
  for (k = 0; k < KEYS; k++)
    if (l->sh->want[k]) PathOf(k, path, sizeof path), HST_Insert(&t, path, (CofferVal)k);
  if (!Roots_Set(&l->pool, "paths", ROOTS_KIND_HST, &t)) Die("naming the string tree");
}

/* Key k in both containers exactly when the record says so. */
static void Apply(Local *l, int k) {
  char path[32];
  RbtNode *n = RbtInt32_Find(&l->ints, k);
  HstNode *p;
  PathOf(k, path, sizeof path);
  p = HST_Find(&l->paths, path);
  if (l->sh->want[k]) {
    if (!n) RbtInt32_Insert(&l->ints, k, (CofferVal)k);
    if (!p) HST_Insert(&l->paths, path, (CofferVal)k);
  } else {
    if (n) RbtInt32_Remove(&l->ints, n);
    if (p) HST_RemoveSubtree(&l->paths, p);
  }
}

/* The recipe, run by whoever takes the lock after a holder died: check each
 * container the lock guards; rebuild a damaged one (or one that cannot even
 * be opened); bring a sound one in line with the record, for the dead
 * holder's last change may be half there. */
static void Recover(Local *l) {
  const char *what;
  PoolOffset at;
  int k;
  if (!RbtInt32_OpenNamedTree(&l->ints, &l->pool, "ints") ||
      !RbtInt32_CheckTree(&l->ints, &what, &at)) {
    BuildInts(l);
    l->sh->rebuilt[0]++, l->sh->generation++;
  }
  if (!HST_OpenNamedTree(&l->paths, &l->pool, "paths") || !HST_CheckTree(&l->paths, &what, &at)) {
    BuildPaths(l);
    l->sh->rebuilt[1]++, l->sh->generation++;
  }
  Open(l);
  for (k = 0; k < KEYS; k++) Apply(l, k);
  l->sh->reconciled++;
}

/* Takes the program's lock, and mends what a dead holder left. */
static void Lock(Local *l) {
  Shared *sh = l->sh;
  int rc = Tandel_AcquireExclLock(&sh->appLock);
  if (sh->holding) sh->held++; /* the holder died with the lock */
  if (rc == EOWNERDEAD) sh->reported++;
  if (sh->holding && rc != EOWNERDEAD) sh->unreported++;
  sh->holding = 1;
  if (rc == EOWNERDEAD) Recover(l);
  if (l->generation != sh->generation) Open(l); /* another process rebuilt one */
}

static void Unlock(Local *l) {
  l->sh->holding = 0;
  Tandel_ReleaseExclLock(&l->sh->appLock);
}

/* One change: key k goes in or out of both containers, the record first. */
static void Step(Local *l, unsigned *seed) {
  int k = rand_r(seed) % KEYS;
  Lock(l);
  l->sh->want[k] = !l->sh->want[k];
  Apply(l, k);
  Unlock(l);
}

/* Maps the object at an address of this process's own and attaches to the
 * region, checking that it fits what is mapped. */
static void Attach(Local *l, int fd, size_t size) {
  void *p = mmap(NULL, HEAD + size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) Die("mmap");
  l->sh = (Shared *)p;
  if (!MemPool_AttachSharedHeap(&l->pool, REGION(l->sh), size, &l->sh->heapLock))
    Die("the region does not fit the mapping");
  l->generation = -1;
}

/* steps < 0: until killed. */
static void Worker(int fd, size_t size, int steps, unsigned seed) {
  Local l;
  int i;
  alarm(30); /* a worker that hangs ends, and says so by its signal */
  Attach(&l, fd, size);
  for (i = 0; steps < 0 || i < steps; i++) Step(&l, &seed);
  _exit(0);
}

/* 0 when the process ended as expected: killed by us, or exited cleanly. */
static int Reap(pid_t pid, bool killed, int *crashes, int *hangs) {
  int status;
  if (waitpid(pid, &status, 0) != pid) return 1;
  if (killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return 0;
  if (!killed && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    ++*hangs;
  else
    ++*crashes;
  return 1;
}

int main(int argc, char **argv) {
  int trials = argc > 1 ? atoi(argv[1]) : 30, t, k, crashes = 0, hangs = 0, wrong = 0;
  unsigned seed = argc > 2 ? (unsigned)atoi(argv[2]) : (unsigned)time(NULL);
  size_t size = RegionSize(trials);
  int fd = memfd_create("coffer-recover-demo", 0);
  Local l;
  if (fd < 0 || ftruncate(fd, (off_t)(HEAD + size)) != 0) {
    perror("memfd");
    return 1;
  }
  l.sh = (Shared *)mmap(NULL, HEAD + size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (l.sh == MAP_FAILED) return perror("mmap"), 1;
  if (Tandel_InitExclLock(&l.sh->heapLock) || Tandel_InitExclLock(&l.sh->appLock)) return 1;
  /* The indexed format: its calls take the same time however many blocks
   * the trials leave; the pool attaches to the region so formatted. */
  if (SH_ResetIndexed(REGION(l.sh), size) != 0) return 1;
  MemPool_InitOnSharedHeap(&l.pool, REGION(l.sh), 0, &l.sh->heapLock);
  if (!Roots_CreateDirectory(&l.pool)) return 1;
  BuildInts(&l);
  BuildPaths(&l);
  printf("%d trials, seed %u\n", trials, seed);
  srand(seed);

  for (t = 0; t < trials; t++) {
    struct timespec pause = {0, (1 + rand() % 15) * 1000000L};
    pid_t pid = fork();
    if (pid == 0) Worker(fd, size, -1, seed + 2 * t);
    nanosleep(&pause, NULL);
    kill(pid, SIGKILL);
    Reap(pid, true, &crashes, &hangs);
    pid = fork();
    if (pid == 0) Worker(fd, size, STEPS, seed + 2 * t + 1); /* the next process */
    Reap(pid, false, &crashes, &hangs);
  }

  /* Both containers hold exactly what the record says. */
  l.generation = -1;
  Lock(&l);
  for (k = 0; k < KEYS; k++) {
    char path[32];
    PathOf(k, path, sizeof path);
    wrong += !RbtInt32_Find(&l.ints, k) != !l.sh->want[k];
    wrong += !HST_Find(&l.paths, path) != !l.sh->want[k];
  }
  Unlock(&l);
  printf("the worker died holding the lock %d times; the lock reported %d deaths (%d unreported)\n",
         l.sh->held, l.sh->reported, l.sh->unreported);
  printf("recovered %d times: rebuilt the integer tree %d times, the string tree %d times\n",
         l.sh->reconciled, l.sh->rebuilt[0], l.sh->rebuilt[1]);
  printf("workers crashed %d times, hung %d times; %d keys out of line at the end\n", crashes,
         hangs, wrong);
  if (crashes || hangs || wrong || l.sh->unreported) {
    printf("demo FAILED\n");
    return 1;
  }
  printf("demo OK\n");
  return 0;
}

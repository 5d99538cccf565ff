/* SPDX-License-Identifier: MIT */
/* Containers that survive a crash.
 *
 * A memory object holds a heap region with one guard and a container of
 * each family under it, all named: an integer tree, a string-keyed tree, a
 * string tree of paths and a sorted array.
 * A worker changes them, one guarded call at a time, until it is killed
 * (SIGKILL) after 1 to 15 ms, often in the middle of a call. The next
 * process just takes the guard: when Guard_Acquire reports the dead holder,
 * that holder's call has been undone or finished already. It then checks
 * what the guide says it may rely on, and counts what it finds:
 * - every container passes its family's check call, and holds what the
 *   program's record says, but for the one key the dead worker was
 *   changing, which is there or not;
 * - the region heap passes SH_CheckRegion;
 * - each value (a number handed out once) was released at most once, never
 *   while a container still holds it; a value a call removed may be left
 *   unreleased when the holder died between the call's commit and the
 *   release callback, and those are counted.
 * Last, everything is freed: the heap must be whole again (no block lost).
 *
 *   guard_demo [TRIALS [SEED]]     (30 trials by default)
 *
 * It fails on a damaged container, a refused heap, a value released twice
 * or while held, a lost block, or a worker that crashed or hung. */
#define _GNU_SOURCE
#include <coffer/coffer.h>
#include <coffer/guard.h>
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

enum { KEYS = 64, STEPS = 100, HEAD = 4096, FAMILIES = 4, MAXVALUES = 1 << 24 };
/* One container of each family: an integer tree, a string-keyed tree, a
 * string tree of paths and a sorted array. */
static const char *const kNames[FAMILIES] = {"ints", "names", "paths", "array"};

/* The head of the memory object: the heap's lock, the program's record and
 * the value ledger. The region follows on the next page boundary. */
typedef struct Shared {
  TandelExclLock heapLock;
  unsigned char want[KEYS]; /* the record: key k is in every container */
  int busy;                 /* the key being changed, -1 for none */
  unsigned next;            /* the next value to hand out (from 1) */
  int deaths, unreported, damaged, refused;
  unsigned char released[MAXVALUES]; /* times each value went to the callback */
} Shared;

static Shared *sh;                    /* this process's mapping, for the release callback */
static const size_t kSize = 1u << 20; /* the region's */

#define AT ((sizeof(Shared) + HEAD - 1) / HEAD * HEAD)
#define REGION(s) ((void *)((char *)(s) + AT))

typedef struct Local {
  MemPool pool;
  PoolOffset guard;
  CollectionHeader c[FAMILIES]; /* a handle of this process's own for each */
} Local;

static void Die(const char *what) {
  printf("FAILED: %s\n", what);
  fflush(stdout);
  _exit(3);
}

static void Released(CofferVal val) {
  if (val < MAXVALUES) sh->released[val]++;
}

/* Key k's name in the string-keyed families; a path below one of eight
 * groups in the string tree (the groups hold value 0, which is no value of
 * the ledger's). */
static void KeyName(int f, int k, char *name, size_t n) {
  if (f == 2)
    snprintf(name, n, "/g%d/key-%02d", k % 8, k);
  else
    snprintf(name, n, "key-%02d", k);
}

/* Whether container f holds key k, and its value. */
static bool Held(Local *l, int f, int k, CofferVal *val) {
  char name[32];
  RbtNode *n = NULL;
  HstNode *p;
  int32_t at;
  KeyName(f, k, name, sizeof name);
  switch (f) {
    case 0: n = RbtInt32_Find(&l->c[0], k); break;
    case 1: n = RBT_Find(&l->c[1], name); break;
    case 2:
      if (!(p = HST_Find(&l->c[2], name))) return false;
      *val = HST_GetVal(&l->c[2], p);
      return true;
    default:
      if (!ESA_Find(&l->c[3], name, &at)) return false;
      *val = ESA_GetVal(&l->c[3], at);
      return true;
  }
  if (n) *val = n->val;
  return n != NULL;
}

static void Insert(Local *l, int f, int k, CofferVal v) {
  char name[32];
  KeyName(f, k, name, sizeof name);
  switch (f) {
    case 0: RbtInt32_Insert(&l->c[0], k, v); break;
    case 1: RBT_Insert(&l->c[1], name, v); break;
    case 2: HST_Insert(&l->c[2], name, v); break;
    default: ESA_Insert(&l->c[3], name, v);
  }
}

static void Remove(Local *l, int f, int k) {
  char name[32];
  int32_t at;
  KeyName(f, k, name, sizeof name);
  switch (f) {
    case 0: RbtInt32_Remove(&l->c[0], RbtInt32_Find(&l->c[0], k)); break;
    case 1: RBT_Remove(&l->c[1], RBT_Find(&l->c[1], name)); break;
    case 2: HST_RemoveSubtree(&l->c[2], HST_Find(&l->c[2], name)); break;
    default:
      if (ESA_Find(&l->c[3], name, &at)) ESA_Remove(&l->c[3], at);
  }
}

static bool Check(Local *l, int f) {
  switch (f) {
    case 0: return RbtInt32_CheckTree(&l->c[0], NULL, NULL);
    case 1: return RBT_CheckTree(&l->c[1], NULL, NULL);
    case 2: return HST_CheckTree(&l->c[2], NULL, NULL);
    default: return ESA_CheckArray(&l->c[3], NULL, NULL);
  }
}

static void Inspect(Local *l);

/* Opens the guard and the containers by name, with this process's callback.
 * Opening reads a container, so it holds the guard: a container a dead
 * holder left halfway through a call is whole again before it is opened. */
static void Open(Local *l) {
  int32_t kind;
  int f, rc;
  bool ok;
  if (!Roots_Get(&l->pool, "guard", &kind, &l->guard) || kind != ROOTS_KIND_GUARD)
    Die("the guard is not found by name");
  rc = Guard_Acquire(&l->pool, l->guard);
  for (f = 0; f < FAMILIES; f++) {
    switch (f) {
      case 0: ok = RbtInt32_OpenNamedTree(&l->c[f], &l->pool, kNames[f]); break;
      case 1: ok = RBT_OpenNamedTree(&l->c[f], &l->pool, kNames[f]); break;
      case 2: ok = HST_OpenNamedTree(&l->c[f], &l->pool, kNames[f]); break;
      default: ok = ESA_OpenNamedArray(&l->c[f], &l->pool, kNames[f]);
    }
    if (!ok) Die("a container is not found by name");
    l->c[f].freeValFn = Released;
  }
  if (rc == EOWNERDEAD) Inspect(l);
  Guard_Release(&l->pool, l->guard);
}

/* Makes container f under the guard and names it. */
static bool Create(Local *l, int f) {
  static const int32_t kKinds[FAMILIES] = {ROOTS_KIND_RBT_INT32, ROOTS_KIND_RBT, ROOTS_KIND_HST,
                                           ROOTS_KIND_ARRAY};
  CollectionHeader c;
  bool ok;
  memset(&c, 0, sizeof c);
  c.mp = l->pool;
  switch (f) {
    case 0: ok = RbtInt32_CreateTreeData(&c, NULL) && RBT_AttachGuard(&c, l->guard); break;
    case 1: ok = RBT_CreateTreeData(&c, NULL) && RBT_AttachGuard(&c, l->guard); break;
    case 2: ok = HST_CreateTreeData(&c, '/', 0, 4, 4) && HST_AttachGuard(&c, l->guard); break;
    default: ok = ESA_CreateArrayData(&c, 4, 4) && ESA_AttachGuard(&c, l->guard);
  }
  return ok && Roots_Set(&l->pool, kNames[f], kKinds[f], &c);
}

static void Free(Local *l, int f) {
  switch (f) {
    case 0: RbtInt32_FreeTree(&l->c[0]); break;
    case 1: RBT_FreeTree(&l->c[1]); break;
    case 2: HST_FreeTree(&l->c[2]); break;
    default: ESA_FreeArray(&l->c[3]);
  }
}

/* Key k in every container exactly when the record says so; each value is
 * new. */
static void Apply(Local *l, int k) {
  int f;
  CofferVal v;
  for (f = 0; f < FAMILIES; f++) {
    const bool held = Held(l, f, k, &v);
    if (sh->want[k] && !held) {
      if (sh->next >= MAXVALUES) _exit(0); /* the ledger is full: stop */
      Insert(l, f, k, (CofferVal)sh->next);
      sh->next++; /* counted once it is held (see Inspect) */
    } else if (!sh->want[k] && held) {
      Remove(l, f, k);
    }
  }
}

/* What a process that found the dead holder's guard relies on. */
static void Inspect(Local *l) {
  int f, k;
  sh->deaths++;
  /* An insertion that went through before its process counted the value:
   * count it, or it would be handed out twice. One undone is handed out
   * again. */
  CofferVal v;
  for (f = 0; f < FAMILIES && sh->busy >= 0; f++)
    if (Held(l, f, sh->busy, &v) && v == sh->next) sh->next++;
  if (!SH_CheckRegion(REGION(sh), kSize, NULL, NULL)) sh->refused++;
  for (f = 0; f < FAMILIES; f++) {
    bool whole = Check(l, f);
    for (k = 0; whole && k < KEYS; k++)
      if (k != sh->busy && !Held(l, f, k, &v) != !sh->want[k]) whole = false;
    sh->damaged += !whole;
  }
}

/* One change: key k goes in or out of every container, the record first. */
static void Step(Local *l, unsigned *seed) {
  int k = rand_r(seed) % KEYS;
  int rc = Guard_Acquire(&l->pool, l->guard);
  if (rc == EOWNERDEAD) Inspect(l);
  if (sh->busy >= 0) Apply(l, sh->busy); /* the dead worker's change, finished */
  sh->busy = k;
  sh->want[k] = !sh->want[k];
  Apply(l, k);
  sh->busy = -1;
  Guard_Release(&l->pool, l->guard);
}

static void Attach(Local *l, int fd, size_t size) {
  void *p = mmap(NULL, AT + size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) Die("mmap");
  sh = (Shared *)p;
  if (!MemPool_AttachSharedHeap(&l->pool, REGION(sh), size, &sh->heapLock))
    Die("the region does not fit the mapping");
  Open(l);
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

/* The largest block the region can give, found by halving: a region whose
 * blocks have all come back gives the same as a new one. */
static size_t Largest(void *region) {
  size_t lo = 0, hi = 1u << 30;
  while (lo < hi) {
    size_t mid = lo + (hi - lo + 1) / 2;
    void *p = SH_Alloc(region, mid);
    if (p)
      SH_Free(region, p), lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

int main(int argc, char **argv) {
  int trials = argc > 1 ? atoi(argv[1]) : 30, t, f, k, crashes = 0, hangs = 0;
  static unsigned char held[MAXVALUES];
  unsigned seed = argc > 2 ? (unsigned)atoi(argv[2]) : (unsigned)time(NULL), v;
  unsigned twice = 0, whileHeld = 0, unreleased = 0;
  const size_t size = kSize;
  size_t whole;
  int fd = memfd_create("coffer-guard-demo", 0);
  Local l;
  CollectionHeader named;
  if (fd < 0 || ftruncate(fd, (off_t)(AT + size)) != 0) {
    perror("memfd");
    return 1;
  }
  sh = (Shared *)mmap(NULL, AT + size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (sh == MAP_FAILED) return perror("mmap"), 1;
  if (Tandel_InitExclLock(&sh->heapLock) || SH_ResetIndexed(REGION(sh), size) != 0) return 1;
  whole = Largest(REGION(sh));
  MemPool_InitOnSharedHeap(&l.pool, REGION(sh), 0, &sh->heapLock);
  if (!Roots_CreateDirectory(&l.pool) || !(l.guard = Guard_Create(&l.pool))) return 1;
  memset(&named, 0, sizeof named);
  named.mp = l.pool;
  named.data = (char *)REGION(sh) + l.guard; /* a guard is named by its record */
  if (!Roots_Set(&l.pool, "guard", ROOTS_KIND_GUARD, &named)) return 1;
  for (f = 0; f < FAMILIES; f++)
    if (!Create(&l, f)) return 1;
  sh->busy = -1;
  sh->next = 1;
  printf("%d trials, seed %u\n", trials, seed);
  srand(seed);
  setvbuf(stdout, NULL, _IONBF, 0);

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

  /* The ledger: every value handed out is held by one container or was
   * released, at most once. */
  Open(&l);
  Guard_Acquire(&l.pool, l.guard);
  for (f = 0; f < FAMILIES; f++)
    for (k = 0; k < KEYS; k++) {
      CofferVal val;
      if (Held(&l, f, k, &val) && val < MAXVALUES) held[val] = 1;
    }
  for (v = 1; v < sh->next; v++) {
    twice += sh->released[v] > 1;
    whileHeld += held[v] && sh->released[v];
    unreleased += !held[v] && !sh->released[v];
  }
  /* Everything freed: the heap is whole again. */
  for (f = 0; f < FAMILIES; f++) Free(&l, f);
  Guard_Release(&l.pool, l.guard);
  Roots_DestroyDirectory(&l.pool);
  Guard_Destroy(&l.pool, l.guard);

  printf("%d workers killed; %d deaths reported by the guard\n", trials, sh->deaths);
  printf("after them: %d containers damaged, %d heaps refused\n", sh->damaged, sh->refused);
  printf("%u values: %u released twice, %u released while held, %u never released\n", sh->next,
         twice, whileHeld, unreleased);
  printf("blocks lost: %s; workers crashed %d times, hung %d times\n",
         Largest(REGION(sh)) == whole ? "none" : "some", crashes, hangs);
  if (crashes || hangs || sh->damaged || sh->refused || twice || whileHeld ||
      Largest(REGION(sh)) != whole) {
    printf("demo FAILED\n");
    return 1;
  }
  printf("demo OK\n");
  return 0;
}

// SPDX-License-Identifier: MIT
// coffer-inspect: looks inside a coffer heap region kept in a file or a
// shared memory object, read-only. See coffer-inspect.1.
#include <coffer/version.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "roots/roots_internal.h"
#include "tools/inspect/inspect.h"
#include "tools/inspect/source.h"

namespace {

// A printf format: its one %s takes KindNames(), so any literal percent sign added to this text
// must be written as %%.
const char kUsage[] =
    "usage: coffer-inspect COMMAND [OPTIONS] (FILE | --shm NAME)\n"
    "\n"
    "Looks inside a coffer heap region, read-only.\n"
    "\n"
    "commands:\n"
    "  check                 every problem of the heap, the directory and each named\n"
    "                        container, with its offset; exit 0 intact, 1 damaged\n"
    "  stats                 blocks and bytes in use and free, largest free block,\n"
    "                        free-list length, fragmentation, block sizes\n"
    "  roots                 the named roots: names, kinds, records and sizes\n"
    "  dump NAME             the content of the container named NAME\n"
    "  dump --at OFFSET --kind KIND\n"
    "                        the content of the container whose record is at OFFSET;\n"
    "                        KIND: %s\n"
    "\n"
    "options:\n"
    "  --shm NAME            read the POSIX shared memory object NAME\n"
    "  --offset BYTES        the region starts this far into the file (a multiple of 4)\n"
    "  --json                one JSON document instead of text\n"
    "  --help                this text\n"
    "  --version             the version of coffer it reads\n"
    "\n"
    "Reports go to standard output, errors to standard error.\n"
    "Exit status: 0 done (check: intact), 1 damaged or not found, 2 usage.\n";

// Parse fills this from the command line and Validate checks its combinations; main then hands
// source to OpenImage and request to Run.
struct Args {
  inspect::Request request = {inspect::kCheck, false, nullptr, 0, 0};
  inspect::Source source = {nullptr, nullptr, 0};
  // haveAt is kept apart from request.at because --at 0 is a valid offset, so the value alone
  // cannot say whether --at was given.
  bool help = false, version = false, haveAt = false;
};

// The kinds' names, as the usage text lists them.
const char *KindNames() {
  // Static, so zeroed before the first call and strlen starts at 0; snprintf truncates if the
  // names outgrow 128 bytes.
  static char names[128];
  // Walks kinds 1, 2, … until KindOf returns null, putting ", " before every name but the first:
  // kinds named a and b give "a, b". Numbering from 1 lets Validate read request.kind 0 as no
  // --kind.
  for (uint32_t kind = 1; const coffer::roots::Kind *k = coffer::roots::KindOf(kind); kind++)
    std::snprintf(names + std::strlen(names), sizeof names - std::strlen(names), "%s%s",
                  kind > 1 ? ", " : "", k->name);
  return names;
}

// strtoull with base 0 takes decimal, 0x hex or a leading-0 octal. A leading '-' is refused
// because strtoull would wrap it to a huge value. An overflow returns ULLONG_MAX, which is above
// both limits used, so it is refused too.
bool Number(const char *text, uint64_t limit, uint64_t *out) {
  char *end;
  if (!text || !*text || *text == '-') return false;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (*end || v > limit) return false;
  *out = v;
  return true;
}

// The names are in the order of the Command enum, so the index is the value.
bool Command(const char *word, inspect::Command *out) {
  static const char *const kNames[] = {"check", "stats", "roots", "dump"};
  for (int i = 0; i < 4; i++)
    if (std::strcmp(word, kNames[i]) == 0) return *out = static_cast<inspect::Command>(i), true;
  return false;
}

// The words that are not options: the command, dump's name unless --at is
// given, then the file unless --shm is.
const char *Positionals(Args &a, const char *const *words, int n) {
  // With "dump foo r.img", foo becomes the name and r.img the path. With --at, the first word
  // after dump is taken as the path instead.
  if (n == 0) return "no command";
  if (!Command(words[0], &a.request.command)) return "unknown command";
  int next = 1;
  if (a.request.command == inspect::kDump && !a.haveAt && next < n) a.request.name = words[next++];
  if (!a.source.shm && next < n) a.source.path = words[next++];
  return next < n ? "too many arguments" : nullptr;
}

// Options may come anywhere. One that takes a value consumes the next argument with i++. At most
// four other words are kept for Positionals. The result is a usage message, or null.
const char *Parse(int argc, char **argv, Args &a) {
  const char *words[4];
  int count = 0;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i], *value = i + 1 < argc ? argv[i + 1] : nullptr;
    uint64_t n;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      a.help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
      a.version = true;
    } else if (std::strcmp(arg, "--json") == 0) {
      a.request.json = true;
    } else if (std::strcmp(arg, "--shm") == 0) {
      if (!value || a.source.path || a.source.shm) return "--shm needs a name, and only one region";
      a.source.shm = argv[++i];
    } else if (std::strcmp(arg, "--offset") == 0) {
      // The limit of 2^63−1 keeps the offset within a signed 64-bit value.
      if (!Number(value, ~0ull >> 1, &n)) return "--offset needs a number of bytes";
      a.source.offset = n, i++;
    } else if (std::strcmp(arg, "--at") == 0) {
      if (!Number(value, 0xFFFFFFFFu, &n)) return "--at needs an offset";
      a.request.at = static_cast<uint32_t>(n), a.haveAt = true, i++;
    } else if (std::strcmp(arg, "--kind") == 0) {
      const coffer::roots::Kind *k = value ? coffer::roots::KindNamed(value) : nullptr;
      if (!k) return "--kind needs one of the kinds --help lists";
      a.request.kind = k->kind, i++;
    } else if (arg[0] == '-' && arg[1] == '-') {
      return "unknown option";
    } else if (count == 4) {
      return "too many arguments";
    } else {
      words[count++] = arg;
    }
  }
  // --help and --version skip the positional checks, so they work without a command or file.
  return a.help || a.version ? nullptr : Positionals(a, words, count);
}

const char *Validate(const Args &a) {
  if (!a.source.path && !a.source.shm) return "no region: give a file or --shm NAME";
  if (a.request.command != inspect::kDump)
    return a.haveAt || a.request.kind ? "--at and --kind are for dump" : nullptr;
  if (a.haveAt != (a.request.kind != 0)) return "dump --at needs --kind, and --kind needs --at";
  // Dump needs exactly one of a name or --at (--kind is already tied to --at above).
  if (a.haveAt == (a.request.name != nullptr)) return "dump needs a name or --at with --kind";
  return nullptr;
}

// Whether the bytes at the offset start like a region: a header whose size
// fits what is mapped, then a first block that fits it and has none before
// it. When they do not, the damage the command reports most likely means a
// wrong --offset, which the user is told on standard error.
bool LooksLikeRegion(const inspect::Image &image) {
  if (image.size < sizeof(ShRegionHeader) + sizeof(ShBlockHeader)) return false;
  // An indexed region has its own layout, which the heap's Attachable judges.
  if (coffer::heap::IsIndexed(image.bytes))
    return coffer::heap::Attachable(image.bytes, image.size);
  const auto *h = static_cast<const ShRegionHeader *>(image.bytes);
  const auto *first = reinterpret_cast<const ShBlockHeader *>(h + 1);
  // The header's size must be a multiple of 4 and fit the mapping. The first block must have no
  // predecessor, be at least a block header long, be 4-aligned and fit after the region header.
  return h->regionSize > 32 && h->regionSize % 4 == 0 && h->regionSize <= image.size &&
         first->prevBlockSize == 0 && first->blockSize >= sizeof *first &&
         first->blockSize % 4 == 0 && first->blockSize <= h->regionSize - sizeof *h;
}

// A file that shrinks under the mapping raises SIGBUS on the next read; the
// tool reports it instead of dying.
sigjmp_buf g_shrunk;
// sigsetjmp was called with a nonzero savemask, so the jump restores the signal mask, letting a
// later SIGBUS reach this handler again.
void OnBusError(int) { siglongjmp(g_shrunk, 1); }

}  // namespace

int main(int argc, char **argv) {
  Args a;
  const char *usage = Parse(argc, argv, a);
  // Help and version answer on standard output with status 0, before any usage error is reported.
  if (a.help) return std::printf(kUsage, KindNames()), 0;
  if (a.version) return std::printf("coffer-inspect %s\n", COFFER_VERSION_STRING), 0;
  if (!usage) usage = Validate(a);
  if (usage) {
    inspect::Refuse(a.request.json, stderr, usage);
    std::fputs("try: coffer-inspect --help\n", stderr);
    return 2;
  }
  inspect::Image image;
  if (const char *why = inspect::OpenImage(a.source, &image))
    return inspect::Refuse(a.request.json, stderr, why);
  // Only a hint: the command still runs and reports the damage itself.
  if (!LooksLikeRegion(image))
    std::fprintf(stderr,
                 "coffer-inspect: hint: no region header at offset %llu; is --offset right?\n",
                 static_cast<unsigned long long>(a.source.offset));
  // The jump buffer is set before the handler is installed, so a SIGBUS never jumps to an unset
  // buffer. On the jump, the check's memory is freed, the mapping is dropped, and the partial
  // report on stdout is flushed before the error.
  if (sigsetjmp(g_shrunk, 1)) {
    inspect::ReleaseCheckMemory();
    inspect::CloseImage(&image);
    std::fflush(stdout);
    return inspect::Refuse(a.request.json, stderr, "the region shrank while it was read");
  }
  std::signal(SIGBUS, OnBusError);
  const int status = inspect::Run(a.request, image.bytes, image.size, stdout, stderr);
  inspect::CloseImage(&image);
  return status;
}

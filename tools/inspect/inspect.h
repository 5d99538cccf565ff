// SPDX-License-Identifier: MIT
// The reader behind coffer-inspect: each command run on a region image in
// memory, so that the fuzz target runs exactly what the tool runs. Nothing
// here trusts the image: the heap checker, the directory's checks and each
// family's checker (against a map of the region's blocks) run before
// anything is followed, and every walk is bounded.
#ifndef CF_TOOLS_INSPECT_INSPECT_H
#define CF_TOOLS_INSPECT_INSPECT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace inspect {

enum Command { kCheck, kStats, kRoots, kDump };

struct Request {
  Command command;
  bool json;
  const char *name;  // dump: the root's name; null to dump the record at `at`
  uint32_t at;       // dump --at: the container's record
  uint32_t kind;     // dump --kind: a ROOTS_KIND_*
};

// Runs one command on the size bytes at image, writing its report to out
// and an error that stops it (no directory, no such root, a container too
// damaged to dump) to err. Returns the exit status: 0 when the command did
// what it was asked (for check: the region is intact), 1 when the region is
// damaged or does not hold what was asked for.
int Run(const Request &request, const void *image, size_t size, FILE *out, FILE *err);

// Reports an error that stops the tool, in the form (text or JSON) the
// command would have used.
int Refuse(bool json, FILE *out, const char *message);

// Gives back the memory a check still holds after a signal ended it: the
// tool supplies the checks' memory (scratch.cpp) and keeps count of it.
void ReleaseCheckMemory();

}  // namespace inspect

#endif

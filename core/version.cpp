// SPDX-License-Identifier: MIT
// The run-time version calls: the numbers of the headers the library was
// built with, so a program can tell which release it runs with.
#include <coffer/version.h>

extern "C" {

COFFER_API const char *Coffer_GetVersion(void) { return COFFER_VERSION_STRING; }

COFFER_API int32_t Coffer_GetVersionNumber(void) { return COFFER_VERSION; }

}  // extern "C"

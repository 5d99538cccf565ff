# SPDX-License-Identifier: MIT
# Run as cmake -P after Doxygen has written the manual pages into DIR. Doxygen
# also writes a link page for every member of every record (free, size, key,
# ...) and a page per folder; those name nothing a reader looks up and
# would shadow other pages, so only the pages of the headers (rbt.h.3coffer)
# and those of the names the headers declare, which all start with a capital
# (calls, records, types and macros), are kept.
file(GLOB pages "${DIR}/*.3coffer")
foreach(page IN LISTS pages)
  get_filename_component(name "${page}" NAME)
  if(NOT name MATCHES "^[A-Z]" AND NOT name MATCHES "^[a-z_]+\\.h\\.3coffer$")
    file(REMOVE "${page}")
  endif()
endforeach()

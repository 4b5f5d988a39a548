# Refuses an include of a part of host/ that lies above the part that includes it: run on one
# part's folder at build time (host/CMakeLists.txt), it fails the build naming the file, the line
# and the part included.
#
#   cmake -DPART=input -DLIST=input.files "-DMAY=common" [-DSTAMP=file] -P host_parts_check.cmake
#
# LIST is a file naming the part's files, one a line. An include "host/NAME/..." is of part NAME;
# "host/pipeline.h" of the pipeline; any other "host/FILE.h" of common (the shared bottom).
if(NOT DEFINED PART OR NOT DEFINED LIST)
  message(FATAL_ERROR "host_parts_check: give -DPART= and -DLIST=")
endif()
string(REPLACE "," ";" MAY "${MAY}")
set(allowed ${PART} ${MAY})
file(STRINGS ${LIST} files)
set(wrong)
foreach(f ${files})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"host/")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"(host/[^\"]*)\".*$" "\\1" included "${line}")
    if(included MATCHES "^host/([^/]+)/")
      set(part ${CMAKE_MATCH_1})
    elseif(included STREQUAL "host/pipeline.h")
      set(part pipeline)
    else()
      set(part common)
    endif()
    list(FIND allowed ${part} at)
    if(at EQUAL -1)
      list(APPEND wrong "${f}: includes ${included}, of ${part}, above ${PART} (${PART} may include ${MAY})")
    endif()
  endforeach()
endforeach()
if(wrong)
  list(JOIN wrong "\n" text)
  message(FATAL_ERROR "${text}")
endif()
if(DEFINED STAMP)
  file(WRITE ${STAMP} "${PART}: no include of a part above it\n")
endif()

# Runs the include check on one small tree per row: a file, the include line it holds, and
# whether the check lets it through. Every tree also holds a few plain headers to include.
#   cmake -DCHECKER=<CheckIncludes.cmake> -DWORK=<scratch folder> -P check_includes.cmake
set(rows
  "src/platform/A.h|#include <QString>|passes"
  "src/link/A.h|#include <vector>|passes"
  "src/link/A.h|#include \"B.h\"|passes"
  "src/link/sub/A.h|#include \"B.h\"|passes"
  "src/app/A.h|#include \"../platform/B.h\"|passes"
  "src/link/A.h|#include <QString>|refused"
  "src/link/A.h|  #include <QString>|refused"
  "src/link/A.h|\t# \tinclude <QtCore/qglobal.h>|refused"
  "src/link/sub/A.h|#include <QString>|refused"
  "sim/sub/A.cpp|#include <app/Main.h>|refused"
  "src/link/A.h|#include \"QString\"|refused"
  "src/link/A.h|#include \"QtCore/qglobal.h\"|refused"
  "src/upgradecore/A.h|#include \"qglobal.h\"|refused"
  "src/upgrade/A.h|#include \"../app/Main.h\"|refused"
  "src/upgrade/A.h|#include \"src/app/Main.h\"|refused"
  "src/newfolder/A.h|#include <vector>|refused")

set(failures "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 file)
  list(GET fields 1 line)
  list(GET fields 2 expected)
  set(tree "${WORK}/tree")
  file(REMOVE_RECURSE "${tree}")
  foreach(plain src/link/B.h src/link/sub/B.h src/platform/B.h src/app/Main.h)
    file(WRITE "${tree}/${plain}" "#pragma once\n")
  endforeach()
  file(WRITE "${tree}/${file}" "#pragma once\n${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_ROOT=${tree} -DSTAMP=${WORK}/stamp -P ${CHECKER}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "passes" AND NOT rc EQUAL 0)
    string(APPEND failures "${file}: '${line}' was refused:\n${out}\n")
  elseif(expected STREQUAL "refused" AND (rc EQUAL 0 OR NOT out MATCHES "  ${file}: "))
    string(APPEND failures "${file}: '${line}' was not refused\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH rows count)
message(STATUS "${count} trees checked")

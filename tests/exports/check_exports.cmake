cmake_minimum_required(VERSION 3.25)
# Reads the dynamic symbol table of LIBRARY with NM and fails when it defines
# a symbol outside ALLOWED, or lacks one of REQUIRED.
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "no library at ${LIBRARY}")
endif()
execute_process(
  COMMAND "${NM}" -D --defined-only --format=posix "${LIBRARY}"
  OUTPUT_VARIABLE symbols
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed (${result}): ${errors}")
endif()

set(exported "")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ([A-Za-z]) ")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(unexpected "")
foreach(name IN LISTS exported)
  if(NOT name IN_LIST ALLOWED)
    list(APPEND unexpected "${name}")
  endif()
endforeach()
set(missing "")
foreach(name IN LISTS REQUIRED)
  if(NOT name IN_LIST exported)
    list(APPEND missing "${name}")
  endif()
endforeach()

if(unexpected OR missing)
  message(FATAL_ERROR "exports of ${LIBRARY}: unexpected [${unexpected}], missing [${missing}]")
endif()
list(LENGTH exported count)
message(STATUS "exports of ${LIBRARY}: ${count} symbol(s): [${exported}]")

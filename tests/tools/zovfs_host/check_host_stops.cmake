cmake_minimum_required(VERSION 3.25)
# Runs the test host against the misbehaving backend with the fault FAULT and
# checks that the host ends with status 1, says MESSAGE, and never makes the
# call FORBIDDEN that would have followed the fault.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ZOVFS_FAULT=${FAULT}
          "${HOST}" --completion-bound-ms 300 "${BACKEND}" unused.xml
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  RESULT_VARIABLE result
  TIMEOUT 60)
message(STATUS "host output:\n${output}")
if(NOT result EQUAL 1)
  message(FATAL_ERROR "the host ended with ${result}, expected 1")
endif()
string(FIND "${output}" "${MESSAGE}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "the host did not say '${MESSAGE}'")
endif()
string(FIND "${output}" "backend: ${FORBIDDEN}" found)
if(NOT found EQUAL -1)
  message(FATAL_ERROR "the host went on after the fault and called ${FORBIDDEN}")
endif()

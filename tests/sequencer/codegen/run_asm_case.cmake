# Runs wavik-asm on one assembly case and compares its output with the case's expected output.
#   PROGRAM   the wavik-asm program
#   CASE      the case: CASE.asm holds the records, CASE.out the expected output
#   WORK      a folder for the actual output of a failing case
file(READ ${CASE}.asm _first LIMIT 64)
set(_device 2)
if(_first MATCHES "^; device ([0-9]+)")
  set(_device ${CMAKE_MATCH_1})
endif()
execute_process(COMMAND ${PROGRAM} ${CASE}.asm --device ${_device}
  OUTPUT_VARIABLE _actual ERROR_VARIABLE _errors RESULT_VARIABLE _status)
if(NOT _status MATCHES "^[012]$")
  message(FATAL_ERROR "wavik-asm ended with ${_status}: ${_errors}")
endif()
# Refusals on the error stream belong to the case's output too.
string(APPEND _actual "${_errors}")
string(REPLACE "${CASE}.asm" "CASE" _actual "${_actual}")
file(READ ${CASE}.out _expected)
if(NOT _actual STREQUAL _expected)
  get_filename_component(_name ${CASE} NAME)
  file(WRITE ${WORK}/${_name}.out "${_actual}")
  message(FATAL_ERROR "output differs from ${CASE}.out:\n--- actual ---\n${_actual}--- expected ---\n${_expected}")
endif()

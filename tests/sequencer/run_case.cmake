# Runs wavik-parse on one grammar case and compares its output with the case's expected output.
#   PROGRAM   the wavik-parse program
#   CASE      the case: CASE.wvk is the program (or CASE.gen.cmake makes it), CASE.out the
#             expected output of `wavik-parse CASE.wvk --dump`
#   WORK      a folder for generated programs
if(EXISTS ${CASE}.gen.cmake)
  # The script sets `program` to the text; large or deep programs are made, not checked in.
  include(${CASE}.gen.cmake)
  get_filename_component(_name ${CASE} NAME)
  set(_input ${WORK}/${_name}.wvk)
  file(WRITE ${_input} "${program}")
else()
  set(_input ${CASE}.wvk)
endif()
execute_process(COMMAND ${PROGRAM} ${_input} --dump
  OUTPUT_VARIABLE _actual ERROR_VARIABLE _errors RESULT_VARIABLE _status)
if(NOT _status MATCHES "^[01]$")
  message(FATAL_ERROR "wavik-parse ended with ${_status}: ${_errors}")
endif()
file(READ ${CASE}.out _expected)
if(NOT _actual STREQUAL _expected)
  file(WRITE ${WORK}/actual.out "${_actual}")
  message(FATAL_ERROR "output differs from ${CASE}.out:\n--- actual ---\n${_actual}--- expected ---\n${_expected}")
endif()

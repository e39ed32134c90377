# Runs wavik-compile on one evaluation case and compares its output with the expected output.
#   PROGRAM   the wavik-compile program
#   CASE      the case: CASE.wvk is the program (or CASE.gen.cmake makes it), CASE.device the
#             device code (8 when missing), CASE.out the expected output
#   WORK      a folder for generated programs and differing output
if(EXISTS ${CASE}.gen.cmake)
  include(${CASE}.gen.cmake)
  get_filename_component(_name ${CASE} NAME)
  set(_input ${WORK}/${_name}.wvk)
  file(WRITE ${_input} "${program}")
else()
  set(_input ${CASE}.wvk)
endif()
set(_device 8)
if(EXISTS ${CASE}.device)
  file(STRINGS ${CASE}.device _device LIMIT_COUNT 1)
endif()
execute_process(COMMAND ${PROGRAM} ${_input} --device ${_device}
  OUTPUT_VARIABLE _actual ERROR_VARIABLE _errors RESULT_VARIABLE _status)
if(NOT _status MATCHES "^[01]$")
  message(FATAL_ERROR "wavik-compile ended with ${_status}: ${_errors}")
endif()
file(READ ${CASE}.out _expected)
if(NOT _actual STREQUAL _expected)
  get_filename_component(_name ${CASE} NAME)
  file(WRITE ${WORK}/${_name}.actual.out "${_actual}")
  message(FATAL_ERROR "output differs from ${CASE}.out:\n--- actual ---\n${_actual}--- expected ---\n${_expected}")
endif()

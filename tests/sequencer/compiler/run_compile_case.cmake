# Runs wavik-compile on one evaluation case and compares its output with the expected output.
#   PROGRAM   the wavik-compile program
#   CASE      the case: CASE.wvk is the program (or CASE.gen.cmake makes it), CASE.device the
#             device code (8 when missing), CASE.args further arguments of wavik-compile (its
#             first line; @REPORT@ stands for a file in WORK), CASE.out the expected output.
#             When the program wrote the @REPORT@ file, the output goes on with "timing report:"
#             and that file as python3 -m json.tool prints it.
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
get_filename_component(_name ${CASE} NAME)
set(_report ${WORK}/${_name}.timing.json)
file(REMOVE ${_report})
set(_arguments "")
if(EXISTS ${CASE}.args)
  file(STRINGS ${CASE}.args _line LIMIT_COUNT 1)
  string(REPLACE "@REPORT@" "${_report}" _line "${_line}")
  separate_arguments(_arguments UNIX_COMMAND "${_line}")
endif()
execute_process(COMMAND ${PROGRAM} ${_input} --device ${_device} ${_arguments}
  OUTPUT_VARIABLE _actual ERROR_VARIABLE _errors RESULT_VARIABLE _status)
if(NOT _status MATCHES "^[01]$")
  message(FATAL_ERROR "wavik-compile ended with ${_status}: ${_errors}")
endif()
if(EXISTS ${_report})
  # An independent parser must accept the report; its layout makes the report comparable.
  execute_process(COMMAND /usr/bin/python3 -m json.tool ${_report}
    OUTPUT_VARIABLE _json ERROR_VARIABLE _json_errors RESULT_VARIABLE _json_status)
  if(NOT _json_status EQUAL 0)
    message(FATAL_ERROR "the timing report is no JSON document: ${_json_errors}")
  endif()
  string(APPEND _actual "timing report:\n${_json}")
endif()
file(READ ${CASE}.out _expected)
if(NOT _actual STREQUAL _expected)
  file(WRITE ${WORK}/${_name}.actual.out "${_actual}")
  message(FATAL_ERROR "output differs from ${CASE}.out:\n--- actual ---\n${_actual}--- expected ---\n${_expected}")
endif()

# Writes the CTest file of one GoogleTest program: one test per suite, which runs the program
# with a filter for that suite. Run after each build of the program (cmake -P), with
#   PROGRAM, OUTPUT, WORKING_DIRECTORY, and optionally LABELS and ENVIRONMENT (lists joined
#   with "|"), TIMEOUT.
# A suite shares one process (and its suite-wide set-up) among its tests: starting a sanitized
# program per test cost about three times the processor time of the tests themselves.
execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  OUTPUT_VARIABLE _listing
  ERROR_VARIABLE _errors
  RESULT_VARIABLE _result
  TIMEOUT 60)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${_result}):\n${_listing}${_errors}")
endif()

# Suite lines start in the first column: the name, a dot, and for typed suites a comment.
string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_/]*\\.(  #[^\n]*)?(\n|$)" _suite_lines "${_listing}")
set(_text "")
set(_count 0)
foreach(_line IN LISTS _suite_lines)
  string(REGEX REPLACE "^\n?([A-Za-z0-9_/]+)\\..*$" "\\1" _suite "${_line}")
  if(_suite MATCHES "^DISABLED_")
    continue()
  endif()
  math(EXPR _count "${_count} + 1")
  string(APPEND _text "add_test([==[${_suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${_suite}.*]==])\n")
  set(_properties "WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]")
  if(LABELS)
    string(REPLACE "|" ";" _labels "${LABELS}")
    string(APPEND _properties " LABELS [==[${_labels}]==]")
  endif()
  if(ENVIRONMENT)
    string(REPLACE "|" ";" _environment "${ENVIRONMENT}")
    string(APPEND _properties " ENVIRONMENT [==[${_environment}]==]")
  endif()
  if(TIMEOUT)
    string(APPEND _properties " TIMEOUT ${TIMEOUT}")
  endif()
  string(APPEND _text "set_tests_properties([==[${_suite}]==] PROPERTIES ${_properties})\n")
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} lists no test suite")
endif()
file(WRITE "${OUTPUT}" "${_text}")

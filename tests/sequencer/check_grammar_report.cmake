# Builds bison's report of the Wavik grammar and checks the parser it describes: 128 rules
# besides the start rule, 233 states, and 66 shift/reduce conflicts in four states with no
# reduce/reduce conflict (the dangling else, the statement after a case label, and top-level
# statement runs).
#   BISON    the bison program
#   GRAMMAR  the grammar file
#   WORK     a folder for the report
execute_process(COMMAND ${BISON} -v -o ${WORK}/grammar_report.cpp ${GRAMMAR}
  RESULT_VARIABLE _status ERROR_VARIABLE _errors)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "bison failed: ${_errors}")
endif()
# Read as a list of lines; brackets and semicolons would confuse CMake's list splitting.
file(READ ${WORK}/grammar_report.output _report_text)
string(REPLACE ";" "," _report_text "${_report_text}")
string(REPLACE "[" "<" _report_text "${_report_text}")
string(REPLACE "]" ">" _report_text "${_report_text}")
string(REPLACE "\n" ";" _lines "${_report_text}")

set(_last_rule -1)
set(_last_state -1)
set(_conflict_states 0)
set(_shift_reduce 0)
set(_in_grammar FALSE)
foreach(_line IN LISTS _lines)
  if(_line STREQUAL "Grammar")
    set(_in_grammar TRUE)
  elseif(_line MATCHES "^Terminals")
    set(_in_grammar FALSE)
  elseif(_in_grammar AND _line MATCHES "^ *([0-9]+) ")
    set(_last_rule ${CMAKE_MATCH_1})
  elseif(_line MATCHES "^State ([0-9]+)$")
    set(_last_state ${CMAKE_MATCH_1})
  elseif(_line MATCHES "^State [0-9]+ conflicts: (.*)$")
    set(_what "${CMAKE_MATCH_1}")
    if(_what MATCHES "reduce/reduce")
      message(FATAL_ERROR "reduce/reduce conflict: ${_line}")
    endif()
    if(NOT _what MATCHES "^([0-9]+) shift/reduce$")
      message(FATAL_ERROR "unexpected conflict line: ${_line}")
    endif()
    math(EXPR _shift_reduce "${_shift_reduce} + ${CMAKE_MATCH_1}")
    math(EXPR _conflict_states "${_conflict_states} + 1")
  endif()
endforeach()
math(EXPR _states "${_last_state} + 1")

set(_report "rules ${_last_rule}, states ${_states}, ${_shift_reduce} shift/reduce conflicts in ${_conflict_states} states")
if(NOT _report STREQUAL "rules 128, states 233, 66 shift/reduce conflicts in 4 states")
  message(FATAL_ERROR "grammar report differs: ${_report}")
endif()
message(STATUS "${_report}")

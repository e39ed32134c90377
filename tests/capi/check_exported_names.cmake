# Compares the names the shared library LIBRARY defines in its dynamic symbol table with the
# global names of the version script MAP; any difference fails, as does a count other than COUNT
# when given.
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE _symbols RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "nm -D --defined-only ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "[^\n]+" _lines "${_symbols}")
set(_exported "")
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" _name "${_line}")
  list(APPEND _exported ${_name})
endforeach()
list(SORT _exported)

file(STRINGS ${MAP} _map_lines)
set(_expected "")
foreach(_line IN LISTS _map_lines)
  if(_line MATCHES "^ +([A-Za-z_][A-Za-z0-9_]*);$")
    list(APPEND _expected ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT _expected)

if(NOT _exported STREQUAL _expected)
  message(FATAL_ERROR "exported: ${_exported}\nexpected: ${_expected}")
endif()
list(LENGTH _exported _count)
if(DEFINED COUNT AND NOT _count EQUAL COUNT)
  message(FATAL_ERROR "${_count} names exported, the C interface has ${COUNT}")
endif()
message(STATUS "${_count} names exported, as the version script lists")

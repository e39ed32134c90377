# Project-wide compile settings and the helpers that every subsystem's CMakeLists uses.

add_library(orvane_options INTERFACE)
target_compile_options(orvane_options INTERFACE -Wall -Wextra)
target_include_directories(orvane_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
# Throw locations are written relative to the source tree, so messages do not depend on
# where the tree was checked out.
target_compile_options(orvane_options INTERFACE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")

# In a fuzz build the libraries carry the fuzzer's coverage instrumentation too, so libFuzzer
# is guided by the code under test, not only by the target's own entry point.
if(ORVANE_BUILD_FUZZ AND ORVANE_FUZZ_GUIDED_LIBRARIES)
  target_compile_options(orvane_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

if(ORVANE_SANITIZE)
  string(REPLACE ";" "," _sanitizers "${ORVANE_SANITIZE}")
  # Line tables are all a sanitizer report needs to name files and lines.
  target_compile_options(orvane_options INTERFACE -fsanitize=${_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all -g1)
  target_link_options(orvane_options INTERFACE -fsanitize=${_sanitizers})
  # Every check site of the address and undefined-behaviour sanitizers carries static data with
  # pointers in it; in a position-independent executable each pointer is a dynamic relocation,
  # about a third of every test program's size. Plain executables resolve them at link time.
  # ThreadSanitizer is left position-independent, the layout its runtime expects.
  if(NOT "thread" IN_LIST ORVANE_SANITIZE)
    string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
  endif()
endif()

# orvane_library_in_batches(<target>)
# Compiles the library's files in batches where the build asks for it (ORVANE_UNITY_LIBRARIES).
function(orvane_library_in_batches target)
  if(ORVANE_UNITY_LIBRARIES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# orvane_optimise_when_checked(<target>...)
# For a library whose tests spend their time computing in it (the sequencer's evaluator unrolling
# a loop a hundred thousand times, the control library's responses and searches): a sanitizer
# build compiles it with -O1, which keeps every check and line table and runs those tests four
# to five times faster, for a minute more of build on two cores.
function(orvane_optimise_when_checked)
  if(ORVANE_SANITIZE)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O1>)
    endforeach()
  endif()
endfunction()

# orvane_add_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
# A static library from every .cpp in the calling directory and its subfolders, except a
# testing/ subfolder: that one holds helpers for tests and goes into orvane_test_support.
# DEPS are the libraries its headers expose; PRIVATE_DEPS those only its sources use.
function(orvane_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE _test_helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/*.cpp)
  if(_test_helpers)
    list(REMOVE_ITEM _sources ${_test_helpers})
  endif()
  add_library(${name} ${ORVANE_LIBRARY_TYPE} ${_sources})
  orvane_library_in_batches(${name})
  target_link_libraries(${name} PUBLIC orvane_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# A program runs whole, as one CTest test: starting a sanitized program costs about half a second
# (its loader binds the sanitizers' check data of every library) and its leak check at exit
# scans all its memory, which over one process per suite came to a third more processor time
# than the tests themselves. Its time limit therefore covers all of its tests; a program may ask
# for more with TIMEOUT.
set(ORVANE_PROGRAM_TIMEOUT 1200)

# orvane_register_gtest_program(<target> [LABELS <labels>...] [ENVIRONMENT <VAR=value>...]
#                               [TIMEOUT <seconds>] [COST <seconds>])
# Registers <target> as one CTest test named after it. Only failing tests print their output
# (GoogleTest's brief mode), so a failure is not lost among thousands of passing lines. COST is
# the program's usual running time for the long ones: CTest starts those first on a tree where it
# has no timings of its own yet, instead of leaving one of them alone at the end of the pass.
function(orvane_register_gtest_program target)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST" "LABELS;ENVIRONMENT" ${ARGN})
  set(_timeout ${ORVANE_PROGRAM_TIMEOUT})
  if(ARG_TIMEOUT AND ARG_TIMEOUT GREATER _timeout)
    set(_timeout ${ARG_TIMEOUT})
  endif()
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${target} PROPERTIES TIMEOUT ${_timeout})
  if(ARG_LABELS)
    set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ARG_COST)
    set_tests_properties(${target} PROPERTIES COST ${ARG_COST})
  endif()
endfunction()

# orvane_add_test(<name> SOURCES <files>... DEPS <targets>... [LABELS <labels>...] [TIMEOUT <seconds>]
#                 [COST <seconds>])
# A GoogleTest executable, run by CTest as one test (orvane_register_gtest_program).
function(orvane_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE orvane_options ${ARG_DEPS} orvane_test_support GTest::gmock_main)
  if(ORVANE_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if(ORVANE_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM orvane_test_pch)
  endif()
  orvane_register_gtest_program(${name} LABELS ${ARG_LABELS} TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST})
  if("threading" IN_LIST ARG_LABELS)
    add_dependencies(threading_tests ${name})
  endif()
endfunction()

# orvane_check_test_support_unlinked(<directories>...)
# Fails the configuration when a target of one of the given CMake directories, or of a
# directory below them, links orvane_test_support: test helpers never ship in production code.
function(orvane_check_test_support_unlinked)
  foreach(dir IN LISTS ARGN)
    get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(_subdirs)
      orvane_check_test_support_unlinked(${_subdirs})
    endif()
    get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS _targets)
      if(target STREQUAL "orvane_test_support")
        continue()
      endif()
      get_target_property(_links ${target} LINK_LIBRARIES)
      if("orvane_test_support" IN_LIST _links)
        message(FATAL_ERROR "${target} links orvane_test_support, which is for tests, benchmarks and fuzz targets only")
      endif()
    endforeach()
  endforeach()
endfunction()

# orvane_check_no_capnp_linked(<targets>...)
# Fails the configuration when one of the given targets links Cap'n Proto or kj, directly or
# through any library below it: what writes files has no business with the network stack, and
# a stray link to the session or a transport would drag it in unseen.
function(orvane_check_no_capnp_linked)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "orvane_check_no_capnp_linked: no target ${target}")
    endif()
    set(_seen ${target})
    set(_queue ${target})
    set(_via_${target} "")
    while(_queue)
      list(POP_FRONT _queue _current)
      set(_links "")
      get_target_property(_type ${_current} TYPE)
      get_target_property(_imported ${_current} IMPORTED)
      if(NOT _type STREQUAL "INTERFACE_LIBRARY" AND NOT _imported)
        get_target_property(_direct ${_current} LINK_LIBRARIES)
        if(_direct)
          list(APPEND _links ${_direct})
        endif()
      endif()
      get_target_property(_interface ${_current} INTERFACE_LINK_LIBRARIES)
      if(_interface)
        list(APPEND _links ${_interface})
      endif()
      foreach(_entry IN LISTS _links)
        if(_entry MATCHES "^::@")
          continue()
        endif()
        # Names inside generator expressions ($<LINK_ONLY:...> and the like) count too.
        if(_entry MATCHES "\\$<")
          string(REGEX MATCHALL "[A-Za-z0-9_.+/-]+(::[A-Za-z0-9_.+-]+)?" _names "${_entry}")
        else()
          set(_names ${_entry})
        endif()
        foreach(_name IN LISTS _names)
          get_filename_component(_file ${_name} NAME)
          if(_name MATCHES "^CapnProto::" OR _file MATCHES "^(lib)?(capnp|kj)([-.]|$)")
            message(FATAL_ERROR "${target} links ${_name} (through ${_current}${_via_${_current}}): "
                                "the file writers and their tests link no Cap'n Proto or kj library")
          endif()
          if(TARGET ${_name} AND NOT _name IN_LIST _seen)
            list(APPEND _seen ${_name})
            list(APPEND _queue ${_name})
            set(_via_${_name} " <- ${_current}${_via_${_current}}")
          endif()
        endforeach()
      endforeach()
    endwhile()
  endforeach()
endfunction()

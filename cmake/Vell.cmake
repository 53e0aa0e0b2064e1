# Build helpers shared by every folder.
#
# vell_library(<target> [SOURCE_DIRS dir...] [DEPS lib...] [TEST_DEPS lib...] [TEST_COST seconds])
#   One static library per folder. Sources are every *.cpp directly in the listed
#   folders (default: the current one). The folder's tests/*.cpp make one test program,
#   <target>_tests: one program per folder rather than per file keeps a sanitizer build
#   to a few hundred megabytes and a handful of links. Cases are registered with CTest
#   one at a time, and the whole program once more as <target>_tests.whole (label "whole"):
#   cases pass alone and after one another. The program's main (testing/test_main.cpp)
#   returns process-wide state to its start after every case. Other *.cpp files in tests/ are the folder's fixtures, a library of their own
#   (<target>_fixtures) that tests of folders above may name in TEST_DEPS.

set(VELL_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
# A name that hides another (a local over a member, a parameter or an outer local) is a
# warning in our code; third-party headers come in as system headers and are not checked.
if(VELL_WSHADOW)
  list(APPEND VELL_WARNINGS -Wshadow)
endif()
if(VELL_WERROR)
  list(APPEND VELL_WARNINGS -Werror)
endif()
# g++ 12 with optimisation warns -Wrestrict inside std::string's own replace and insert (the
# paths of "text" + a string and of insert), with sizes near 2^63 that no call can pass: a
# known false positive of that compiler (its bugs 105329 and 105651), reported from
# libstdc++'s char_traits and not from our code. Later compilers, and builds without
# optimisation, do not warn there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  list(APPEND VELL_WARNINGS -Wno-restrict)
endif()

add_library(vell_options INTERFACE)
target_compile_options(vell_options INTERFACE ${VELL_WARNINGS})
target_include_directories(vell_options INTERFACE ${PROJECT_SOURCE_DIR})
# Frame pointers in every build: crash reports walk them.
target_compile_options(vell_options INTERFACE -fno-omit-frame-pointer)
# Debug sections are compressed in objects and in linked programs: the debug and the
# sanitizer builds of every test program then fit a small build machine's disk.
if(VELL_COMPRESS_DEBUG AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(vell_options INTERFACE -gz)
  target_link_options(vell_options INTERFACE -gz)
endif()
if(VELL_SANITIZE)
  target_compile_options(vell_options INTERFACE -fsanitize=${VELL_SANITIZE} -fno-omit-frame-pointer)
  string(REPLACE "fuzzer-no-link," "" _vell_link_san "${VELL_SANITIZE}")
  string(REPLACE "fuzzer-no-link" "" _vell_link_san "${_vell_link_san}")
  if(_vell_link_san)
    target_link_options(vell_options INTERFACE -fsanitize=${_vell_link_san})
  endif()
endif()

# The standard headers most of our files include: parsing them is most of a library file's
# compile time, so they are compiled once, precompiled, for every library (position-independent
# static libraries, compiled alike) and, with GoogleTest's, for every test program. Only with
# g++: the clang builds (fuzz) compile as before.
set(VELL_STD_HEADERS <algorithm> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
    <functional> <map> <memory> <mutex> <new> <string> <string_view> <utility> <vector>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(VELL_PCH ON)
else()
  set(VELL_PCH OFF)
endif()

function(vell_library_pch target)
  if(NOT VELL_PCH)
    return()
  endif()
  if(NOT TARGET vell_lib_pch)
    add_library(vell_lib_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/lib_pch.cpp)
    target_link_libraries(vell_lib_pch PRIVATE vell_options)
    target_compile_options(vell_lib_pch PRIVATE -Winvalid-pch)
    target_precompile_headers(vell_lib_pch PRIVATE ${VELL_STD_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM vell_lib_pch)
  # A header the compiler refuses is an error (with -Werror), not a silent slow build.
  target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()

function(vell_library target)
  cmake_parse_arguments(A "" "TEST_COST" "SOURCE_DIRS;DEPS;PUBLIC_DEPS;TEST_DEPS" ${ARGN})
  if(NOT A_SOURCE_DIRS)
    set(A_SOURCE_DIRS .)
  endif()
  set(srcs)
  foreach(d ${A_SOURCE_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  add_library(${target} STATIC ${srcs})
  vell_library_pch(${target})
  # Every library, for the benchmark and fuzz programs that may use any of them.
  set_property(GLOBAL APPEND PROPERTY VELL_LIBRARIES ${target})
  target_link_libraries(${target} PUBLIC vell_options ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})

  file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB tshared CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(FILTER tshared EXCLUDE REGEX "_test\\.cpp$")
  if(VELL_BUILD_TESTS AND tsrcs)
    set(fixtures)
    if(tshared)
      # The folder's test fixtures: a library of their own, so the tests of a folder above
      # can use them too (TEST_DEPS <target>_fixtures).
      add_library(${target}_fixtures STATIC ${tshared})
      target_link_libraries(${target}_fixtures PUBLIC vell_testing ${target} ${A_DEPS} GTest::gmock vell_options)
      vell_test_pch(${target}_fixtures)
      set(fixtures ${target}_fixtures)
    endif()
    # TEST_COST: the test program's COST (vell_test).
    vell_test(${target}_tests COST "${A_TEST_COST}" SOURCES ${tsrcs} DEPS ${fixtures} ${target} ${A_DEPS} ${A_TEST_DEPS})
  endif()
endfunction()

# vell_test_pch(<target>): GoogleTest's and GoogleMock's headers, with the standard ones,
# precompiled once (by the first target that asks) for every test program and test fixture
# library. They are most of a test file's compile time. The target is compiled as the test
# programs are (position-independent executable code), so a fixture library using this links
# into test programs only.
function(vell_test_pch target)
  if(NOT TARGET vell_test_pch)
    add_library(vell_test_pch OBJECT ${PROJECT_SOURCE_DIR}/testing/test_pch.cpp)
    set_target_properties(vell_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(vell_test_pch PRIVATE -fPIE)
    target_link_libraries(vell_test_pch PRIVATE GTest::gmock vell_options)
    target_precompile_headers(vell_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${VELL_STD_HEADERS})
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fPIE)
  endif()
  target_precompile_headers(${target} REUSE_FROM vell_test_pch)
endfunction()

# vell_test(<target> [WAITS] [COST seconds] SOURCES ... DEPS ...): one GoogleTest program, cases
# registered with CTest. Each test counts for VELL_TEST_PROCESSORS processors when CTest fills its
# -j slots; one of a program marked WAITS (its cases spend most of their time waiting for servers'
# timers and runs, little on a processor) counts for one, so that more of them run at once.
# COST is about how long the program takes whole on a two-processor CI machine: CTest starts the
# costliest first. A fresh build folder has no timings of its own, and without them CTest starts
# tests in the order they were added, so a long program added late would run on alone at the end.
# SHARDS n: the whole program's cases are dealt into n runs (GoogleTest's shards,
# <target>.whole.<i>), each case in exactly one, so that a program of many minutes neither
# meets the test timeout nor runs on alone after everything else.
function(vell_test target)
  cmake_parse_arguments(A "WAITS" "COST;SHARDS" "SOURCES;DEPS" ${ARGN})
  set(processors ${VELL_TEST_PROCESSORS})
  if(A_WAITS)
    set(processors 1)
  endif()
  add_executable(${target} ${A_SOURCES})
  # vell_test_main (testing/test_main.cpp) resets the process's global state after every case.
  target_link_libraries(${target} PRIVATE vell_test_main vell_testing ${A_DEPS} GTest::gmock vell_options)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  vell_test_pch(${target})
  if(VELL_TEST_EACH_CASE)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "VELL_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp" PROCESSORS ${processors})
    # VELL_TEST_WHOLE lets a case that only measures scale (minutes under a sanitizer) run
    # once, on its own, rather than twice.
    set(whole_env "VELL_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp;VELL_TEST_WHOLE=1")
  else()
    # Each case runs once, in the whole program's run below.
    set(whole_env "VELL_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  endif()
  # The whole program in one process as well: a case that leaves process-wide state behind
  # for the next shows up here, not in the one-case-per-process runs.
  if(A_SHARDS)
    set(runs)
    math(EXPR last "${A_SHARDS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${target}.whole.${i} COMMAND ${target} --gtest_brief=1
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${target}.whole.${i} PROPERTIES
        ENVIRONMENT "${whole_env};GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${i}")
      list(APPEND runs ${target}.whole.${i})
    endforeach()
    if(A_COST)
      math(EXPR A_COST "${A_COST} / ${A_SHARDS}")
    endif()
  else()
    add_test(NAME ${target}.whole COMMAND ${target} --gtest_brief=1
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${target}.whole PROPERTIES ENVIRONMENT "${whole_env}")
    set(runs ${target}.whole)
  endif()
  set_tests_properties(${runs} PROPERTIES LABELS whole PROCESSORS ${processors})
  if(A_COST)
    set_tests_properties(${runs} PROPERTIES COST ${A_COST})
  endif()
endfunction()

# Build helpers shared by every folder.
#
# vell_library(<target> [SOURCE_DIRS dir...] [DEPS lib...] [TEST_DEPS lib...])
#   One static library per folder. Sources are every *.cpp directly in the listed
#   folders (default: the current one). The folder's tests/*.cpp make one test program,
#   <target>_tests: one program per folder rather than per file keeps a sanitizer build
#   to a few hundred megabytes and a handful of links. Cases are registered with CTest
#   one at a time, so a test that changes process-wide state never sees another's
#   leftovers.

set(VELL_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(VELL_WERROR)
  list(APPEND VELL_WARNINGS -Werror)
endif()

add_library(vell_options INTERFACE)
target_compile_options(vell_options INTERFACE ${VELL_WARNINGS})
target_include_directories(vell_options INTERFACE ${PROJECT_SOURCE_DIR})
# Frame pointers in every build: crash reports walk them.
target_compile_options(vell_options INTERFACE -fno-omit-frame-pointer)
if(VELL_SANITIZE)
  target_compile_options(vell_options INTERFACE -fsanitize=${VELL_SANITIZE} -fno-omit-frame-pointer)
  string(REPLACE "fuzzer-no-link," "" _vell_link_san "${VELL_SANITIZE}")
  string(REPLACE "fuzzer-no-link" "" _vell_link_san "${_vell_link_san}")
  if(_vell_link_san)
    target_link_options(vell_options INTERFACE -fsanitize=${_vell_link_san})
  endif()
endif()

function(vell_library target)
  cmake_parse_arguments(A "" "" "SOURCE_DIRS;DEPS;PUBLIC_DEPS;TEST_DEPS" ${ARGN})
  if(NOT A_SOURCE_DIRS)
    set(A_SOURCE_DIRS .)
  endif()
  set(srcs)
  foreach(d ${A_SOURCE_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    # A folder whose sources moved away still configures: it links what it named.
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE vell_options ${A_PUBLIC_DEPS} ${A_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_link_libraries(${target} PUBLIC vell_options ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})

  file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB tshared CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(FILTER tshared EXCLUDE REGEX "_test\\.cpp$")
  if(VELL_BUILD_TESTS AND tsrcs)
    vell_test(${target}_tests SOURCES ${tsrcs} ${tshared} DEPS ${target} ${A_DEPS} ${A_TEST_DEPS})
  endif()
endfunction()

# vell_test(<target> SOURCES ... DEPS ...): one GoogleTest program, cases registered with CTest.
function(vell_test target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE vell_testing ${A_DEPS} GTest::gmock GTest::gtest_main vell_options)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "VELL_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()

# GoogleTest from the Debian packages. A cross build has no target-side package, so it
# builds the sources that Debian's googletest package ships.
if(CMAKE_CROSSCOMPILING)
  if(NOT TARGET gtest_main)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL)
  endif()
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED)
endif()

set(KAVREL_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)
file(MAKE_DIRECTORY ${KAVREL_TEST_TMPDIR})

# kavrel_add_gtest(NAME SOURCES src... [LIBS lib...])
# One executable per suite, registered with CTest as one test.
# In RelWithDebInfo the suites' own objects are compiled -O1 with line tables only (-g1),
# as the sanitizer suite compiles everything: a failing test's backtrace still names files
# and lines, the libraries under test keep the build's -O2 and full debug information, and
# the suites, most of the build's compile time, build in about half the time.
function(kavrel_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1> $<$<CONFIG:RelWithDebInfo>:-g1>)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT CMAKE_CROSSCOMPILING)
    # Scratch files under the build tree, so that suites of two build trees running at once
    # (a checkout's normal and sanitizer builds, or two checkouts) never share a directory.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TEST_TMPDIR=${KAVREL_TEST_TMPDIR}")
  endif()
endfunction()

# Standard tools that read kavrel-sim's traces back, found once for every suite that uses
# them; empty when missing, and the tests then skip. python-can is a Debian package, so the
# system interpreter is preferred over whatever python3 comes first on PATH.
if(NOT CMAKE_CROSSCOMPILING)
  find_program(KAVREL_TRACE_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(KAVREL_TRACE_PYTHON NAMES python3)
  find_program(KAVREL_TSHARK NAMES tshark)
  foreach(tool KAVREL_TRACE_PYTHON KAVREL_TSHARK)
    if(NOT ${tool})
      set(${tool} "")
    endif()
  endforeach()
endif()

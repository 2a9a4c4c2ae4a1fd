# Build helpers shared by every fragment.
#
#   gat_library(<name> SOURCES ... [DEPS ...])
#       Static archive gat_<name>, position independent, hidden visibility,
#       warnings as errors. It becomes part of libgatracker.so.
#   gat_test(<name> SOURCES ... [DEPS ...] [THREADED] [HEAVY] [NO_MAIN] [TEST_PROPERTIES ...])
#       GoogleTest executable test_<name>; its cases are registered with CTest.
#       THREADED tests carry the CTest label "threaded" and are the only ones
#       built in the ThreadSanitizer build (the others are defined there but
#       excluded from the build). HEAVY tests need gigabytes of memory: they
#       carry only the label "heavy", which the test command excludes
#       (run them with `ctest -L heavy`). TEST_PROPERTIES prop value ...
#       sets further CTest properties on every case (fixtures, locks, the
#       environment).
#   gat_bench(<name> SOURCES ... [DEPS ...])
#       Google Benchmark executable bench_<name> (never run by the tests).
#   gat_executable(<name> SOURCES ... [DEPS ...])
#       A tool or example program.
#
# Sources are paths relative to the calling fragment's directory.

function(gat_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive- /utf-8)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
      -Wno-missing-field-initializers)
  endif()
  # GCC 12 reports impossible sizes and overlaps inside std::string once
  # it inlines deeply (known false positives of these three warnings):
  # they stay visible, but do not fail the build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-error=stringop-overflow -Wno-error=array-bounds)
  endif()
endfunction()

# Sanitizer builds exist for GCC and Clang only.
function(gat_apply_sanitizer)
  if(GATRACKER_SANITIZE STREQUAL "")
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    message(FATAL_ERROR "GATRACKER_SANITIZE needs GCC or Clang")
  endif()
  if(GATRACKER_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  elseif(GATRACKER_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  else()
    message(FATAL_ERROR "GATRACKER_SANITIZE must be empty, address or thread")
  endif()
endfunction()

# gat_backend_sources(<dir> <var>...): keeps in each list variable the
# sources (relative to <dir>) that exist. A backend in progress may leave some
# of its files unwritten: the configure then stops with the list of them,
# unless GATRACKER_PARTIAL_BACKEND leaves them out (the archives build, the
# shared library does not link).
option(GATRACKER_PARTIAL_BACKEND "Build the platform backend without its missing sources" OFF)
function(gat_backend_sources dir)
  set(missing)
  foreach(var IN LISTS ARGN)
    set(present)
    foreach(src IN LISTS ${var})
      if(IS_ABSOLUTE "${src}" OR EXISTS "${dir}/${src}")
        list(APPEND present ${src})
      else()
        file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${dir}/${src}")
        list(APPEND missing ${shown})
      endif()
    endforeach()
    set(${var} ${present} PARENT_SCOPE)
  endforeach()
  if(missing)
    list(JOIN missing "\n  " text)
    if(GATRACKER_PARTIAL_BACKEND)
      message(WARNING "Backend incomplete, left out:\n  ${text}")
    else()
      message(FATAL_ERROR "Backend incomplete, missing:\n  ${text}\n"
        "(-DGATRACKER_PARTIAL_BACKEND=ON builds the rest)")
    endif()
  endif()
endfunction()

function(_gat_sources out)
  set(result)
  foreach(src IN LISTS ARGN)
    if(IS_ABSOLUTE "${src}")
      list(APPEND result "${src}")
    else()
      list(APPEND result "${CMAKE_CURRENT_LIST_DIR}/${src}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(_gat_common target)
  # src/ is private to each target: what a target exports to its users is
  # include/ only, so a public header cannot reach an internal one.
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/include PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE GATRACKER_BUILDING=1
    $<$<CONFIG:Debug>:GATRACKER_DEBUG_TRACE=1>)
  gat_warnings(${target})
endfunction()

function(gat_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  _gat_sources(srcs ${ARG_SOURCES})
  if(NOT srcs)  # a concern of a partial backend (GATRACKER_PARTIAL_BACKEND)
    set(srcs "${PROJECT_BINARY_DIR}/gat_empty_archive.cpp")
    file(CONFIGURE OUTPUT "${srcs}" CONTENT "// An archive whose sources are not written yet.\n")
  endif()
  add_library(gat_${name} STATIC ${srcs})
  _gat_common(gat_${name})
  target_link_libraries(gat_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY GAT_LIBRARIES gat_${name})
endfunction()

# GoogleTest's headers are the bulk of every test's compile time: they are
# precompiled once per build and shared by every test executable.
function(_gat_test_pch)
  if(TARGET gat_test_pch)
    return()
  endif()
  set(src "${PROJECT_BINARY_DIR}/gat_test_pch.cpp")
  # Written only when its text changes, so the build does not redo it.
  file(CONFIGURE OUTPUT "${src}"
    CONTENT "// Carries the precompiled GoogleTest headers.\nint main() { return 0; }\n")
  # An executable, so that it is compiled with the tests' own flags (-fPIE).
  add_executable(gat_test_pch "${src}")
  _gat_common(gat_test_pch)
  target_link_libraries(gat_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(gat_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# Test sources named *_posix_test.cpp or *_linux_test.cpp are built only with
# the POSIX backend, *_win_test.cpp only with the Win32 one; a test left
# without any *_test.cpp source is not defined.
function(_gat_backend_tests out)
  set(result)
  set(has_test FALSE)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "_(posix|linux)_test\\.cpp$" AND WIN32)
      continue()
    elseif(src MATCHES "_win_test\\.cpp$" AND NOT WIN32)
      continue()
    endif()
    if(src MATCHES "_test\\.cpp$")
      set(has_test TRUE)
    endif()
    list(APPEND result ${src})
  endforeach()
  if(NOT has_test)
    set(result)
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The test programs that do not compile or pass on Windows yet (POSIX calls
# or Linux paths in sources that are not named for their backend); the
# Windows tree leaves them out until they are split or made portable. None
# now: every test program runs in the Windows tree.
set(GAT_WINDOWS_PENDING_TESTS "" CACHE INTERNAL "")

function(gat_test name)
  cmake_parse_arguments(ARG "THREADED;HEAVY;NO_MAIN" "" "SOURCES;DEPS;TEST_PROPERTIES" ${ARGN})
  _gat_backend_tests(ARG_SOURCES ${ARG_SOURCES})
  if(NOT ARG_SOURCES OR (WIN32 AND name IN_LIST GAT_WINDOWS_PENDING_TESTS))
    return()
  endif()
  _gat_sources(srcs ${ARG_SOURCES})
  # The ThreadSanitizer build runs only the threaded tests; the others stay
  # defined (fragments may configure them) but are neither built nor run.
  if(GATRACKER_SANITIZE STREQUAL "thread" AND NOT ARG_THREADED)
    add_executable(test_${name} EXCLUDE_FROM_ALL ${srcs})
    return()
  endif()
  add_executable(test_${name} ${srcs})
  _gat_common(test_${name})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  _gat_test_pch()
  target_precompile_headers(test_${name} REUSE_FROM gat_test_pch)
  if(ARG_NO_MAIN)
    target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} gat_test_support GTest::gtest GTest::gmock)
  else()
    # GAT_TEST_MAIN: the Windows tree's own main (cmake/gatracker_windows_tests.cmake).
    if(NOT GAT_TEST_MAIN)
      set(GAT_TEST_MAIN GTest::gtest_main)
    endif()
    target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} gat_test_support GTest::gtest GTest::gmock
      ${GAT_TEST_MAIN})
  endif()
  set(labels unit)
  if(ARG_HEAVY)
    set(labels heavy)
  elseif(ARG_THREADED)
    list(APPEND labels threaded)
  endif()
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${labels}" TIMEOUT 300
    TEST_LIST test_${name}_TESTS)
  if(ARG_THREADED)
    # gtest_discover_tests passes a list-valued property on as separate
    # words (only "unit" survives), so the labels are set again once the
    # cases have been discovered.
    set(label_script "${CMAKE_CURRENT_BINARY_DIR}/test_${name}_labels.cmake")
    file(WRITE "${label_script}"
      "if(test_${name}_TESTS)\n  set_tests_properties(\${test_${name}_TESTS} PROPERTIES LABELS \"unit;threaded\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
  endif()
  if(ARG_TEST_PROPERTIES)
    # Further properties of every discovered case (fixtures, locks, the
    # environment), applied the same way once the cases are known.
    set(props_script "${CMAKE_CURRENT_BINARY_DIR}/test_${name}_properties.cmake")
    set(props)
    foreach(item IN LISTS ARG_TEST_PROPERTIES)
      string(APPEND props " \"${item}\"")
    endforeach()
    file(WRITE "${props_script}"
      "if(test_${name}_TESTS)\n  set_tests_properties(\${test_${name}_TESTS} PROPERTIES${props})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props_script}")
  endif()
endfunction()

function(gat_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  _gat_sources(srcs ${ARG_SOURCES})
  add_executable(bench_${name} ${srcs})
  _gat_common(bench_${name})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

function(gat_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  _gat_sources(srcs ${ARG_SOURCES})
  add_executable(${name} ${srcs})
  _gat_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} Threads::Threads)
endfunction()

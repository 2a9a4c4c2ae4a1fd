# The test harness of the Windows tree (included by CMakeLists.txt before
# the test fragments when the target is Windows):
#   - GoogleTest built from its sources (Debian's googletest package), never
#     downloaded, when cross compiling;
#   - gat_test_main_win, the test main that turns an unhandled exception into
#     a failing exit code;
#   - under Wine, every test program runs through ${PROJECT_BINARY_DIR}/wine-run.sh
#     in the build's own Wine prefix (see cmake/windows/wine-run.sh.in);
#   - a program that crashes outside every guard, which must fail.
if(CMAKE_CROSSCOMPILING)
  set(GATRACKER_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  if(NOT EXISTS ${GATRACKER_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${GATRACKER_GTEST_SOURCE_DIR} (package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${GATRACKER_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()

add_library(gat_test_main_win STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_main_win.cpp)
target_include_directories(gat_test_main_win PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(gat_test_main_win PUBLIC GTest::gtest)
set(GAT_TEST_MAIN gat_test_main_win)

if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
  if(NOT WINE64 OR NOT WINESERVER)
    message(FATAL_ERROR "Wine (wine64, wineserver) not found: the Windows tests run under it (packages wine, wine64)")
  endif()
  set(GAT_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
endif()

# Wine has let a crashed program exit with 0: this one crashes outside every
# guard, and the test passes only when it ends with a failing exit code and
# the test main's report of the access violation (so that a program that
# did not run at all does not pass either).
add_executable(test_unhandled_crash_win ${PROJECT_SOURCE_DIR}/tests/support/unhandled_crash_win_test.cpp)
target_link_libraries(test_unhandled_crash_win PRIVATE gat_test_main_win)
add_test(NAME windows.unhandled_crash_fails
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:test_unhandled_crash_win>
    "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
    -P ${PROJECT_SOURCE_DIR}/tests/support/expect_crash_win.script)
set_tests_properties(windows.unhandled_crash_fails PROPERTIES LABELS unit TIMEOUT 60)

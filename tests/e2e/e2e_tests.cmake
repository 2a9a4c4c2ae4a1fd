# End-to-end tests: the library against the local collector (a child process
# on a free loopback port), and the sample host loading libgatracker.so.
#
# The Windows tree runs the same cases under Wine against collectors that
# CTest fixtures start outside Wine from the Linux build
# (GATRACKER_HOST_COLLECTOR): one whose CA the prefix trusts, one whose CA
# it does not, and a trusted one that closes connections idle for a second.
# The cases share them, one at a time.
if(WIN32)
  set(GATRACKER_HOST_COLLECTOR "" CACHE FILEPATH
    "The Linux build's gat-collector, for the Windows tree's tests that need a collector")
  if(GATRACKER_HOST_COLLECTOR AND NOT EXISTS "${GATRACKER_HOST_COLLECTOR}")
    message(FATAL_ERROR "The Windows tree's collector tests run the Linux build's collector, "
      "which is not built yet (${GATRACKER_HOST_COLLECTOR}). Build it first:\n"
      "  cmake --preset release && cmake --build --preset release --target gat-collector\n"
      "or configure with -DGATRACKER_HOST_COLLECTOR= (empty) to leave those tests out.")
  endif()
  if(GATRACKER_HOST_COLLECTOR AND TARGET gat-trust-ca)
    set(_collectors "${PROJECT_BINARY_DIR}/e2e-collectors")
    set(_fixture "${CMAKE_CURRENT_LIST_DIR}/collector_fixture.sh")
    string(REPLACE "/" "\\" _ca "Z:${_collectors}/trusted/state/ca.pem")
    # idle: trusted (the same state folder, so the same CA), closing kept-alive
    # connections after a second without a request.
    set(_args_trusted --quiet)
    set(_args_untrusted --quiet)
    set(_args_idle --quiet --keep-alive-s 1 --state-dir "${_collectors}/trusted/state")
    foreach(which trusted untrusted idle)
      add_test(NAME collectors.start.${which}
        COMMAND bash "${_fixture}" start "${_collectors}/${which}" "${GATRACKER_HOST_COLLECTOR}" ${_args_${which}})
      add_test(NAME collectors.stop.${which} COMMAND bash "${_fixture}" stop "${_collectors}/${which}")
      set_tests_properties(collectors.start.${which} PROPERTIES FIXTURES_SETUP win_collectors LABELS unit)
      set_tests_properties(collectors.stop.${which} PROPERTIES FIXTURES_CLEANUP win_collectors LABELS unit)
    endforeach()
    set_tests_properties(collectors.start.idle PROPERTIES DEPENDS collectors.start.trusted)
    # Through the test programs' own emulator (the build's Wine prefix),
    # whatever emulator the tool target was created with.
    add_test(NAME collectors.trust COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:gat-trust-ca> "${_ca}")
    set_tests_properties(collectors.trust PROPERTIES
      FIXTURES_SETUP win_collectors DEPENDS collectors.start.trusted LABELS unit)
    set(GAT_COLLECTOR_TEST_PROPERTIES
      FIXTURES_REQUIRED win_collectors RESOURCE_LOCK win_collectors
      ENVIRONMENT "GAT_E2E_COLLECTORS=${_collectors}")

    add_executable(gat-e2e-host-stub ${CMAKE_CURRENT_LIST_DIR}/e2e_host_stub.cpp ${CMAKE_CURRENT_LIST_DIR}/e2e_host_stub.rc)
    set(_gat_e2e_ready TRUE)
    set(_gat_e2e_backend win)
    set(_gat_e2e_deps gat_json)
    set(_gat_e2e_sqlite gat_sqlite3)
    set(_gat_e2e_definitions GAT_E2E_HOST_STUB="$<TARGET_FILE:gat-e2e-host-stub>")
    set(_gat_e2e_targets gat-e2e-host-stub)
    set(_gat_e2e_options TEST_PROPERTIES ${GAT_COLLECTOR_TEST_PROPERTIES})
  else()
    message(STATUS "GATRACKER_HOST_COLLECTOR not set: the Windows tree's tests with a collector are not built")
  endif()
else()
  # Every test starts its own collector from the build.
  if(TARGET gat-collector AND TARGET gat-sample-host)
    set(_gat_e2e_ready TRUE)
    set(_gat_e2e_backend posix)
    set(_gat_e2e_deps gat_collector_core CURL::libcurl)
    set(_gat_e2e_sqlite SQLite::SQLite3)
    set(_gat_e2e_definitions GAT_COLLECTOR_BINARY="$<TARGET_FILE:gat-collector>")
    set(_gat_e2e_targets gat-collector)
    set(_gat_e2e_options THREADED)
  endif()
endif()

# gat_e2e_test(<name> SOURCES ... [DEPS ...]): an end-to-end program with
# the support every one of them links: the portable files and this tree's
# backend of each (e2e_support_<backend>.cpp the collector side,
# e2e_host_<backend>.cpp the host side), the collector as this tree reaches
# it, and the sample host with the library.
function(gat_e2e_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  gat_test(${name}
    SOURCES ${ARG_SOURCES} e2e_support.cpp e2e_support_${_gat_e2e_backend}.cpp
            e2e_host.cpp e2e_host_${_gat_e2e_backend}.cpp
    DEPS gat_tracker ${_gat_e2e_deps} ${ARG_DEPS}
    ${_gat_e2e_options})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tools/collector)
  target_compile_definitions(test_${name} PRIVATE ${_gat_e2e_definitions}
    GAT_SAMPLE_HOST_BINARY="$<TARGET_FILE:gat-sample-host>"
    GAT_LIBRARY_FILE="$<TARGET_FILE:gatracker>")
  add_dependencies(test_${name} ${_gat_e2e_targets} gat-sample-host gatracker)
  # GCC 12 misreads std::regex's moved-from states under the sanitizers.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(test_${name} PRIVATE -Wno-error=maybe-uninitialized)
  endif()
endfunction()

if(_gat_e2e_ready)
  gat_e2e_test(e2e SOURCES e2e_test.cpp diagnostics_e2e_test.cpp)
  # Durable delivery end to end: the spool, the collector failing and
  # answering, host processes killed or sharing a spool, a locked spool,
  # opting out.
  gat_e2e_test(e2e_durable SOURCES durable_e2e_test.cpp durable_e2e_posix_test.cpp DEPS gat_json ${_gat_e2e_sqlite})
  if(NOT WIN32)
    # The GA4 destination end to end: the tracker, the collector's GA4
    # endpoints.
    gat_e2e_test(e2e_ga4 SOURCES ga4_e2e_test.cpp)
  endif()
endif()

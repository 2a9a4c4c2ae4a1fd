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
    # The general cases and durable delivery's (durable_e2e_test.cpp, below
    # for POSIX), against the fixtures' collectors.
    foreach(_case e2e e2e_durable)
      if(_case STREQUAL "e2e")
        set(_sources e2e_test.cpp)
        set(_deps)
      else()
        set(_sources durable_e2e_test.cpp)
        set(_deps gat_sqlite3)
      endif()
      gat_test(${_case}
        SOURCES ${_sources} e2e_support.cpp e2e_support_win.cpp e2e_host_win.cpp e2e_host_scratch.cpp
        DEPS gat_tracker gat_json ${_deps}
        TEST_PROPERTIES ${GAT_COLLECTOR_TEST_PROPERTIES})
      target_include_directories(test_${_case} PRIVATE ${PROJECT_SOURCE_DIR}/tools/collector)
      target_compile_definitions(test_${_case} PRIVATE
        GAT_E2E_HOST_STUB="$<TARGET_FILE:gat-e2e-host-stub>"
        GAT_SAMPLE_HOST_BINARY="$<TARGET_FILE:gat-sample-host>"
        GAT_LIBRARY_FILE="$<TARGET_FILE:gatracker>")
      add_dependencies(test_${_case} gat-e2e-host-stub gat-sample-host gatracker)
    endforeach()
  else()
    message(STATUS "GATRACKER_HOST_COLLECTOR not set: the Windows tree's tests with a collector are not built")
  endif()
elseif(TARGET gat-collector AND TARGET gat-sample-host)
  gat_test(e2e
    SOURCES e2e_test.cpp e2e_support.cpp e2e_support_posix.cpp e2e_scratch_posix.cpp e2e_host_scratch.cpp
    DEPS gat_tracker gat_collector_core CURL::libcurl
    THREADED)
  target_compile_definitions(test_e2e PRIVATE
    GAT_COLLECTOR_BINARY="$<TARGET_FILE:gat-collector>"
    GAT_SAMPLE_HOST_BINARY="$<TARGET_FILE:gat-sample-host>"
    GAT_LIBRARY_FILE="$<TARGET_FILE:gatracker>")
  add_dependencies(test_e2e gat-collector gat-sample-host gatracker)
  # GCC 12 misreads std::regex's moved-from states under the sanitizers.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(test_e2e PRIVATE -Wno-error=maybe-uninitialized)
  endif()
endif()

# The GA4 destination end to end: the tracker, the collector's GA4 endpoints.
if(TARGET gat-collector)
  gat_test(e2e_ga4
    SOURCES ga4_e2e_test.cpp e2e_support.cpp e2e_scratch_posix.cpp e2e_host_scratch.cpp
    DEPS gat_tracker gat_collector_core CURL::libcurl
    THREADED)
  target_compile_definitions(test_e2e_ga4 PRIVATE GAT_COLLECTOR_BINARY="$<TARGET_FILE:gat-collector>")
  add_dependencies(test_e2e_ga4 gat-collector)
endif()

# Durable delivery end to end: the spool, the collector failing and
# answering, host processes killed or sharing a spool, a locked spool, opting
# out (the Windows tree builds the same cases above).
if(TARGET gat-collector AND TARGET gat-sample-host AND NOT WIN32)
  gat_test(e2e_durable
    SOURCES durable_e2e_test.cpp durable_e2e_posix_test.cpp e2e_support.cpp e2e_support_posix.cpp
            e2e_scratch_posix.cpp e2e_host_scratch.cpp
    DEPS gat_tracker gat_collector_core gat_json CURL::libcurl SQLite::SQLite3
    THREADED)
  target_compile_definitions(test_e2e_durable PRIVATE
    GAT_COLLECTOR_BINARY="$<TARGET_FILE:gat-collector>"
    GAT_SAMPLE_HOST_BINARY="$<TARGET_FILE:gat-sample-host>"
    GAT_LIBRARY_FILE="$<TARGET_FILE:gatracker>")
  add_dependencies(test_e2e_durable gat-collector gat-sample-host gatracker)
endif()

# Tests of the HTTP transport and the collector's validation and certificates.
gat_test(transport_communicator
  SOURCES communicator_test.cpp url_test.cpp
  DEPS gat_transport
  THREADED)
if(TARGET gat_collector_core)
  gat_test(collector_validator
    SOURCES collector_validator_test.cpp ga4_validator_test.cpp collector_certificates_test.cpp
    DEPS gat_collector_core)
endif()
if(TARGET gat-collector)
  # The collector as a child process, against clients that misbehave.
  gat_test(collector_server
    SOURCES collector_server_test.cpp
    DEPS gat_collector_core CURL::libcurl
    THREADED)
  target_compile_definitions(test_collector_server PRIVATE GAT_COLLECTOR_BINARY="$<TARGET_FILE:gat-collector>")
  add_dependencies(test_collector_server gat-collector)
  if(TARGET gat-sample-host)
    # The installed receiver and its report, in a headless browser.
    gat_test(collector_receiver
      SOURCES collector_receiver_test.cpp
      DEPS gat_collector_core CURL::libcurl
      THREADED)
    target_compile_definitions(test_collector_receiver PRIVATE
      GAT_COLLECTOR_BINARY="$<TARGET_FILE:gat-collector>"
      GAT_SAMPLE_HOST_BINARY="$<TARGET_FILE:gat-sample-host>"
      GAT_LIBRARY_FILE="$<TARGET_FILE:gatracker>"
      CMAKE_COMMAND="${CMAKE_COMMAND}"
      PROJECT_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_dependencies(test_collector_receiver gat-collector gat-sample-host gatracker)
  endif()
  if(PostgreSQL_FOUND)
    # Two collectors on one PostgreSQL server of the test's own.
    gat_test(collector_postgres
      SOURCES collector_postgres_test.cpp
      DEPS gat_collector_core CURL::libcurl
      THREADED)
    target_compile_definitions(test_collector_postgres PRIVATE GAT_COLLECTOR_BINARY="$<TARGET_FILE:gat-collector>")
    add_dependencies(test_collector_postgres gat-collector)
  endif()
endif()

# The WinINet client against the collectors of the end-to-end fixtures, and
# the connectivity checks: as the machine is, and inside a network
# namespace with loopback only (where both must answer no).
if(WIN32)
  if(GAT_COLLECTOR_TEST_PROPERTIES)
    gat_test(http_client_win
      SOURCES http_client_win_test.cpp ../e2e/e2e_support.cpp ../e2e/e2e_support_win.cpp
      DEPS gat_platform_http gat_json
      TEST_PROPERTIES ${GAT_COLLECTOR_TEST_PROPERTIES})
    target_include_directories(test_http_client_win PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e
      ${PROJECT_SOURCE_DIR}/tools/collector)

    # Against hostile servers: a fixture starts them outside Wine with the
    # trusted collector's certificate, which the prefix trusts.
    find_program(GAT_PYTHON3 python3)
    if(GAT_PYTHON3)
      set(_hostile "${PROJECT_BINARY_DIR}/hostile-server")
      set(_hostile_script "${CMAKE_CURRENT_LIST_DIR}/hostile_server.py")
      set(_state "${PROJECT_BINARY_DIR}/e2e-collectors/trusted/state")
      add_test(NAME hostile.start COMMAND ${GAT_PYTHON3} ${_hostile_script} start ${_hostile}
        ${_state}/server.pem ${_state}/server-key.pem)
      add_test(NAME hostile.stop COMMAND ${GAT_PYTHON3} ${_hostile_script} stop ${_hostile})
      set_tests_properties(hostile.start PROPERTIES FIXTURES_SETUP win_hostile FIXTURES_REQUIRED win_collectors
        LABELS unit)
      set_tests_properties(hostile.stop PROPERTIES FIXTURES_CLEANUP win_hostile LABELS unit)
      gat_test(http_client_hostile_win
        SOURCES http_client_hostile_win_test.cpp
        DEPS gat_transport
        TEST_PROPERTIES FIXTURES_REQUIRED win_hostile RESOURCE_LOCK win_hostile
          ENVIRONMENT "GAT_HOSTILE_SERVER=${_hostile}")
      target_link_libraries(test_http_client_hostile_win PRIVATE psapi)
    endif()
  endif()
  gat_test(connectivity_win
    SOURCES connectivity_win_test.cpp
    DEPS gat_transport)
  if(WINE64 AND WINESERVER)
    # A Wine session of its own (prefix and server) started inside the
    # namespace: the server's network services must not be the ones outside.
    add_test(NAME ConnectivityWin.OfflineInANetworkNamespace
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_offline.sh ${WINE64} ${WINESERVER}
        ${PROJECT_BINARY_DIR}/wineprefix-offline $<TARGET_FILE:test_connectivity_win>)
    set_tests_properties(ConnectivityWin.OfflineInANetworkNamespace PROPERTIES
      SKIP_RETURN_CODE 77 LABELS unit TIMEOUT 120)
  endif()
endif()

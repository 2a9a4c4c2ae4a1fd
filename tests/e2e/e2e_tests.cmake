# End-to-end tests: the library against the local collector (a child process
# on a free loopback port), and the sample host loading libgatracker.so.
if(TARGET gat-collector AND TARGET gat-sample-host)
  gat_test(e2e
    SOURCES e2e_test.cpp e2e_support.cpp e2e_support_posix.cpp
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
    SOURCES ga4_e2e_test.cpp
    DEPS gat_tracker gat_collector_core CURL::libcurl
    THREADED)
  target_compile_definitions(test_e2e_ga4 PRIVATE GAT_COLLECTOR_BINARY="$<TARGET_FILE:gat-collector>")
  add_dependencies(test_e2e_ga4 gat-collector)
endif()

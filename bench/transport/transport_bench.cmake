# Hits/s through CTnHTTPComunicator against a plain libcurl loop, both to the
# local collector over HTTPS. The Windows tree builds the plain timed loop
# that the Linux benchmark runs under Wine (GAT_BENCH_WINDOWS).
if(WIN32)
  gat_executable(bench_transport_win
    SOURCES transport_bench_win.cpp
    DEPS gat_transport wininet)
elseif(TARGET gat-collector)
  gat_bench(transport
    SOURCES transport_bench.cpp
    DEPS gat_tracker gat_transport gat_collector_core CURL::libcurl)
  target_compile_definitions(bench_transport PRIVATE GAT_COLLECTOR_BINARY="$<TARGET_FILE:gat-collector>")
  add_dependencies(bench_transport gat-collector)
endif()

# Hits/s through CTnHTTPComunicator against a plain libcurl loop, both to the
# local collector over HTTPS.
if(TARGET gat-collector)
  gat_bench(transport
    SOURCES transport_bench.cpp
    DEPS gat_transport gat_collector_core CURL::libcurl)
  target_compile_definitions(bench_transport PRIVATE GAT_COLLECTOR_BINARY="$<TARGET_FILE:gat-collector>")
  add_dependencies(bench_transport gat-collector)
endif()

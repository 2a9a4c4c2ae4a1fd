# Durable delivery: TrackEvent with the mode off and on, and draining a
# backlog of 10,000 hits to the local collector in batches against one hit
# per request.
if(TARGET gat-collector AND NOT WIN32)
  gat_bench(durable
    SOURCES durable_bench.cpp
    DEPS gat_tracker gat_delivery gat_collector_core CURL::libcurl)
  target_compile_definitions(bench_durable PRIVATE GAT_COLLECTOR_BINARY="$<TARGET_FILE:gat-collector>")
  add_dependencies(bench_durable gat-collector)
endif()

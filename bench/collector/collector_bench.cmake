# The collector as a receiver: accepted hits/s and p99 acknowledgement time
# for many concurrent loopback clients (SQLite, PostgreSQL with one and two
# instances, beside an HTTPS server that stores nothing), and the report
# page's time over a million stored hits. A timed loop.
if(TARGET gat-collector AND TARGET PkgConfig::GAT_HTTPLIB AND PostgreSQL_FOUND)
  gat_bench(collector
    SOURCES collector_bench.cpp
    DEPS gat_collector_core CURL::libcurl PkgConfig::GAT_HTTPLIB)
  target_compile_definitions(bench_collector PRIVATE GAT_COLLECTOR_BINARY="$<TARGET_FILE:gat-collector>")
  target_include_directories(bench_collector PRIVATE ${PROJECT_SOURCE_DIR}/tools/collector)
  add_dependencies(bench_collector gat-collector)
endif()

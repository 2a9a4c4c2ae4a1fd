# The GA4 request of a hit against its MP v1 payload, side by side.
gat_bench(ga4 SOURCES ga4_bench.cpp DEPS gat_protocol)
target_include_directories(bench_ga4 PRIVATE ${PROJECT_SOURCE_DIR}/bench)

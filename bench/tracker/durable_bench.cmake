# Durable delivery: what a host call costs with it on and off, and draining
# a spooled backlog in batches against one hit per request.
gat_bench(durable SOURCES durable_bench.cpp DEPS gat_tracker)
target_include_directories(bench_durable PRIVATE ${PROJECT_SOURCE_DIR}/bench)

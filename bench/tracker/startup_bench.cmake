# GetGAInstance on the host's calling thread (warm machine, fresh store, no
# tracking id, a later tracker) and the steps of start-up, each on its own.
gat_bench(startup SOURCES startup_bench.cpp startup_bench_ids.cpp DEPS gat_tracker)

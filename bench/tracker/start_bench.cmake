# What GetGAInstance costs the calling thread, warm and on a fresh store,
# with the start's steps timed one by one (each sample a fresh process).
gat_bench(tracker_start SOURCES start_bench.cpp DEPS gat_tracker)

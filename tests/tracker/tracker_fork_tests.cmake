# fork() while the tracker runs (POSIX only). Not labelled threaded: the
# thread sanitizer refuses threads started in a forked child.
gat_test(tracker_fork_posix
  SOURCES
    tracker_fork_posix_test.cpp
    tracker_test_support.cpp
    tracker_test_identity.cpp
  DEPS gat_tracker gat_test_stores)

gat_test(tracker
  SOURCES
    tracker_test.cpp
    tracker_ga4_test.cpp
    tracker_lifecycle_test.cpp
    tracker_race_test.cpp
    tracker_startup_test.cpp
    hit_queue_test.cpp
    tracker_test_support.cpp
    tracker_test_identity.cpp
  DEPS gat_tracker gat_json gat_test_stores
  THREADED)

# Under Wine the tracker's cases time out when many run at once: one at a
# time there.
set(_gat_tracker_test_properties)
if(WIN32)
  set(_gat_tracker_test_properties RUN_SERIAL TRUE)
endif()
gat_test(tracker
  SOURCES
    tracker_test.cpp
    tracker_ga4_test.cpp
    tracker_consent_test.cpp
    tracker_destination_test.cpp
    tracker_lifecycle_test.cpp
    tracker_c_api_test.cpp
    tracker_race_test.cpp
    tracker_startup_test.cpp
    hit_queue_test.cpp
    tracker_test_support.cpp
    tracker_test_identity.cpp
  DEPS gat_tracker gat_json gat_test_stores
  THREADED
  TEST_PROPERTIES ${_gat_tracker_test_properties})

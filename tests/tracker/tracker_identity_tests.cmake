# The tracker's construction against the identity's stores.
gat_test(tracker_identity_store
  SOURCES
    tracker_identity_store_test.cpp
    tracker_test_support.cpp
    tracker_test_identity.cpp
  DEPS gat_tracker gat_test_stores)

# Under Wine the cases are run one at a time, as the tracker's are.
set(_gat_guarded_thread_test_properties)
if(WIN32)
  set(_gat_guarded_thread_test_properties RUN_SERIAL TRUE)
endif()
gat_test(guarded_thread
  SOURCES guarded_thread_test.cpp
  DEPS gat_guarded_thread
  THREADED
  TEST_PROPERTIES ${_gat_guarded_thread_test_properties})

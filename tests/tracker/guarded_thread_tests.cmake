gat_test(guarded_thread
  SOURCES guarded_thread_test.cpp
  DEPS gat_guarded_thread
  THREADED)

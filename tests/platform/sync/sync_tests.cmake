gat_test(platform_sync
  SOURCES
    critical_section_test.cpp
    event_test.cpp
    structured_exception_test.cpp
    thread_test.cpp
    thread_posix_test.cpp
    structured_exception_posix_test.cpp
    sync_win_test.cpp
  DEPS gat_platform_sync gat_platform_tracker
  THREADED)

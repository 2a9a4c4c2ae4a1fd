gat_test(platform_sync
  SOURCES
    critical_section_test.cpp
    event_test.cpp
    structured_exception_test.cpp
    thread_test.cpp
    thread_posix_test.cpp
    structured_exception_posix_test.cpp
  DEPS gat_platform_sync gat_platform_tracker
  THREADED)

# What only the Win32 backend has (system objects, Windows exception codes,
# thread descriptions, the window-message queue).
gat_test(platform_sync_win
  SOURCES sync_win_test.cpp
  DEPS gat_platform_sync gat_platform_tracker
  THREADED)

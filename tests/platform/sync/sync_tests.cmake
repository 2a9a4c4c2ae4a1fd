gat_test(platform_sync
  SOURCES
    critical_section_test.cpp
    event_test.cpp
    structured_exception_test.cpp
    thread_test.cpp
    thread_posix_test.cpp
    structured_exception_posix_test.cpp
  DEPS gat_platform_sync
  THREADED)

# What only the Win32 backend has (Windows exception codes, system threads
# and their descriptions).
gat_test(platform_sync_win
  SOURCES structured_exception_win_test.cpp thread_win_test.cpp
  DEPS gat_platform_sync
  THREADED)

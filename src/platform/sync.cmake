# Threads and synchronisation: critical sections, clocks, events, threads,
# structured exceptions and fork child handlers (POSIX implementations).
gat_library(platform_sync
  SOURCES
    posix/clock_posix.cpp
    posix/critical_section_posix.cpp
    posix/event_posix.cpp
    posix/last_error_posix.cpp
    posix/process_fork_posix.cpp
    posix/structured_exception_posix.cpp
    posix/thread_posix.cpp
  DEPS Threads::Threads gat_platform_text)

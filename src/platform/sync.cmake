# Threads and synchronisation: critical sections, clocks, events, threads and
# structured exceptions (POSIX implementations).
gat_library(platform_sync
  SOURCES
    posix/critical_section_posix.cpp
    posix/clock_posix.cpp
  DEPS Threads::Threads $<TARGET_NAME_IF_EXISTS:gat_platform_text>)

gat_test(platform_sync
  SOURCES
    critical_section_test.cpp
  DEPS gat_platform_sync
  THREADED)

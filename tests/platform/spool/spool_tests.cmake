gat_test(platform_spool
  SOURCES spool_test.cpp
  DEPS gat_platform_tracker)

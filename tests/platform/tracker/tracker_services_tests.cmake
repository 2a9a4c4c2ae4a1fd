# The tracker's platform services: the User-Agent's system text.
gat_test(platform_tracker
  SOURCES system_name_posix_test.cpp
  DEPS gat_platform_tracker)

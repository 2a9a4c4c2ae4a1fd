# The operating system as the User-Agent names it.
gat_test(platform_system_name
  SOURCES system_name_posix_test.cpp system_name_win_test.cpp
  DEPS gat_platform_system_name)

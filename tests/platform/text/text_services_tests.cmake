# Code-page conversion: the contract, the iconv backend's own guards and
# the Win32 flags.
gat_test(platform_text
  SOURCES codepage_test.cpp codepage_posix_test.cpp codepage_guard_posix_test.cpp codepage_win_test.cpp
  DEPS gat_platform_text)

# Code-page conversion: the contract, and the iconv backend's own guards.
gat_test(platform_text
  SOURCES codepage_test.cpp codepage_posix_test.cpp codepage_guard_posix_test.cpp
  DEPS gat_platform_text)

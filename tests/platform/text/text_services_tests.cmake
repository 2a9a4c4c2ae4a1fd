# Code-page conversion.
gat_test(platform_text
  SOURCES codepage_test.cpp
  DEPS gat_platform_text)

gat_test(platform_text
  SOURCES
    utf16_test.cpp
    wformat_test.cpp
    wchar_class_test.cpp
    wnumber_test.cpp
    trace_test.cpp
  DEPS gat_platform_text)

gat_test(platform_text
  SOURCES
    utf16_test.cpp
    wformat_test.cpp
    wchar_class_test.cpp
    wnumber_test.cpp
    trace_test.cpp
    codepage_test.cpp
    codepage_guard_posix_test.cpp
    message_format_test.cpp
  DEPS gat_platform_text)

# The string table is shared by every thread of the host.
gat_test(platform_text_resources
  SOURCES
    string_resources_test.cpp
  DEPS gat_platform_text
  THREADED)

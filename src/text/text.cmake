# The shared text layer: UTF-16 helpers, the wide formatter, character
# classes, number parsing, the trace hook, code pages, string resources and
# message formatting.
gat_library(platform_text
  SOURCES
    utf16.cpp
    wformat.cpp
    wchar_class.cpp
    wnumber.cpp
    trace.cpp
    message_format.cpp
    system_error_texts.cpp
    string_resources.cpp
    posix/codepage_posix.cpp
  DEPS Iconv::Iconv)

# The portable text layer.
gat_test(text
  SOURCES
    utf16_test.cpp
    wformat_test.cpp
    wchar_class_test.cpp
    wnumber_test.cpp
    trace_test.cpp
    message_format_test.cpp
    shell_path_test.cpp
    wformat_posix_test.cpp
  DEPS gat_text)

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

# The text functions against the system's own under Windows (Wine here):
# shlwapi's path functions, the C runtimes' formatter and number parsers, and
# FormatMessageW.
if(WIN32)
  gat_test(text_win
    SOURCES shell_path_win_test.cpp wformat_win_test.cpp wnumber_win_test.cpp message_format_win_test.cpp
    DEPS gat_text shlwapi)
endif()

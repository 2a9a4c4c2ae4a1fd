# The portable text layer: UTF-16 helpers, the wide formatter, character
# classes, number parsing, message formatting with the system error texts,
# the initialization-file document, the shell path text rules, the string
# table and the trace hook. Standard C++ only: the same sources on every
# platform, no backend.
gat_library(text
  SOURCES
    utf16.cpp
    wformat.cpp
    wchar_class.cpp
    wnumber.cpp
    message_format.cpp
    system_error_texts.cpp
    ini_document.cpp
    shell_path.cpp
    string_resources.cpp
    trace.cpp)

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

# The library against the Windows answers recorded in tests/data (both
# trees), and in the Windows tree the program that records them.
gat_test(text_windows_answers
  SOURCES oracle/windows_answers_test.cpp
  DEPS gat_text gat_platform_text)
target_compile_definitions(test_text_windows_answers PRIVATE
  GAT_WINDOWS_ANSWERS="${PROJECT_SOURCE_DIR}/tests/data/windows_answers.tsv")
if(WIN32)
  add_executable(gat-record-windows-answers ${CMAKE_CURRENT_LIST_DIR}/oracle/windows_answers_record_win.cpp)
  target_include_directories(gat-record-windows-answers PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(gat-record-windows-answers PRIVATE shlwapi)
endif()

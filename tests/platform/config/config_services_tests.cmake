# The configuration services: the contract suites for every backend, and
# each backend's own tests (*_posix, *_linux, *_win).
if(WIN32)
  set(_gat_config_test_libs)
else()
  set(_gat_config_test_libs SQLite::SQLite3)
endif()
gat_test(platform_config
  SOURCES
    ini_file_test.cpp
    ini_file_posix_test.cpp
    ini_file_win_test.cpp
    version_info_posix_test.cpp
    registry_test.cpp
    registry_posix_test.cpp
    registry_win_test.cpp
    environment_test.cpp
    environment_posix_test.cpp
    environment_win_test.cpp
    module_path_test.cpp
    module_path_linux_test.cpp
    module_path_win_test.cpp
  DEPS gat_config gat_platform_config gat_platform_sync gat_text gat_test_stores ${_gat_config_test_libs})

# The ANSI reader at code page 932: Wine takes the ANSI code page from the
# locale the program starts in.
if(WIN32 AND TARGET test_platform_config)
  add_test(NAME windows.ini_file_ansi_cp932
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:test_platform_config>
      --gtest_filter=IniFileTest.AnUndecodableAnsiByteIsOneReplacementCharacter)
  set_tests_properties(windows.ini_file_ansi_cp932 PROPERTIES
    ENVIRONMENT "LC_ALL=ja_JP.UTF-8;LANG=ja_JP.UTF-8" LABELS unit TIMEOUT 120
    FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED")
endif()

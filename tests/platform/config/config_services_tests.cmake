gat_test(platform_config
  SOURCES
    ini_file_test.cpp
    version_info_posix_test.cpp
    registry_test.cpp
    system_services_test.cpp
  DEPS gat_config gat_platform_config gat_platform_sync gat_text gat_test_stores SQLite::SQLite3)

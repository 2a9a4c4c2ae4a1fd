gat_test(config
  SOURCES
    tracker_config_test.cpp
    identity_test.cpp
    config_fuzz_test.cpp
    host_copy_test.cpp
    settings_report_test.cpp
  DEPS gat_config gat_platform_config gat_platform_sync gat_text gat_test_stores)

gat_test(config_threads THREADED
  SOURCES
    identity_threads_test.cpp
  DEPS gat_config gat_platform_config gat_platform_sync gat_text gat_test_stores)

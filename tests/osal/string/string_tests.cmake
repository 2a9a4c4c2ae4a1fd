gat_test(osal_string
  SOURCES
    string_storage_test.cpp
    string_ops_test.cpp
    string_format_test.cpp
    string_model_test.cpp
    string_resources_test.cpp
    codepage_string_test.cpp
  DEPS gat_osal_string)

gat_test(osal_string_threads THREADED
  SOURCES
    string_threads_test.cpp
    critical_section_test.cpp
    resources_c_api_test.cpp
  DEPS gat_osal_string)

gat_test(osal_string_heavy HEAVY
  SOURCES
    string_limits_heavy_test.cpp
  DEPS gat_osal_string)

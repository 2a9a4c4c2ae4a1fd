# The RkOSAL text and lock classes: RkString with its block pools,
# RkAString / RkWString and RkCriticalSection.
gat_library(osal_string
  SOURCES
    string.cpp
    string_ops.cpp
    string_tokenize_export.cpp
    string_format.cpp
    string_pool.cpp
    string_memory.cpp
    string_platform.cpp
    codepage_string.cpp
    resources.cpp
    critical_section.cpp
  DEPS gat_text gat_platform_text gat_platform_sync)

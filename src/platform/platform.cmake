# Platform services of the configuration and identity subsystem: executable
# path, initialization files, version sidecars, the registry store,
# environment expansion, network adapters, CPUID and MD5.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_gat_cpuid_source posix/cpuid_x86_64.cpp)
else()
  set(_gat_cpuid_source posix/cpuid_none.cpp)
endif()

gat_library(platform_config
  SOURCES
    ini_document.cpp
    posix/config_file_io_posix.cpp
    posix/ini_file_posix.cpp
    posix/module_path_posix.cpp
    posix/version_info_posix.cpp
    posix/registry_posix.cpp
    posix/environment_posix.cpp
    posix/network_adapters_posix.cpp
    posix/network_route_table_posix.cpp
    posix/md5_openssl.cpp
    ${_gat_cpuid_source}
  DEPS SQLite::SQLite3 OpenSSL::Crypto gat_platform_text)

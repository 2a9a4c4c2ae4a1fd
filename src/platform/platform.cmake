# The platform layer: the contracts in src/platform/*.h and, chosen here and
# nowhere else, the backend that implements them: posix/ (Linux) or win/
# (Win32). One source list per concern; a contract <stem>.h is implemented by
# posix/<stem>_posix.cpp (or _linux.cpp) and win/<stem>_win.cpp. The portable
# parts of a service (dispatch through test seams, variant values) sit beside
# the contracts and are built for every backend.

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_gat_cpuid_posix posix/cpuid_posix.cpp)
  set(_gat_cpuid_win win/cpuid_win.cpp)
else()
  set(_gat_cpuid_posix cpuid_none.cpp)
  set(_gat_cpuid_win cpuid_none.cpp)
endif()

if(WIN32)
  set(GAT_SYNC_BACKEND       win/clock_win.cpp win/critical_section_win.cpp win/event_win.cpp
                             win/wait_win.cpp win/structured_exception_win.cpp win/thread_win.cpp
                             win/process_fork_win.cpp win/library_lifetime_win.cpp win/system_library_win.cpp)
  set(GAT_CODEPAGE_BACKEND   win/codepage_win.cpp)
  set(GAT_CONFIG_BACKEND     win/ini_file_win.cpp win/module_path_win.cpp win/version_info_win.cpp
                             win/registry_win.cpp win/registry_set_if_absent_win.cpp win/environment_win.cpp
                             win/config_file_io_win.cpp)
  set(GAT_MD5_BACKEND        win/md5_win.cpp)
  set(GAT_HARDWARE_BACKEND   ${_gat_cpuid_win} win/network_adapters_win.cpp)
  set(GAT_FOLDERS_BACKEND    win/special_folders_win.cpp)
  set(GAT_HTTP_BACKEND       win/http_client_win.cpp win/connectivity_win.cpp win/wininet_api.cpp)
  set(GAT_SYSINFO_BACKEND    win/wmi_provider_win.cpp win/memory_status_win.cpp win/power_status_win.cpp
                             win/display_devices_win.cpp)
  set(GAT_MESSAGE_QUEUE_BACKEND win/message_queue_win.cpp)
  set(GAT_SYSTEM_NAME_BACKEND win/system_name_win.cpp)
  set(GAT_SPOOL_BACKEND      hit_spool_sqlite.cpp win/hit_spool_win.cpp)
  set(GAT_LOG_BACKEND        win/log_sink_win.cpp)
  set(GAT_SYNC_LIBS)
  set(GAT_CODEPAGE_LIBS)
  set(GAT_CONFIG_LIBS        advapi32)  # version: from System32 at run time
  set(GAT_MD5_LIBS)                     # bcrypt: from System32 at run time
  set(GAT_HARDWARE_LIBS)                # iphlpapi: from System32 at run time
  set(GAT_FOLDERS_LIBS       shell32 ole32)
  set(GAT_HTTP_LIBS          ole32)  # wininet: from System32 at run time
  set(GAT_SYSINFO_LIBS       ole32 oleaut32 wbemuuid user32 gdi32)
  set(GAT_MESSAGE_QUEUE_LIBS user32)
  set(GAT_SYSTEM_NAME_LIBS)
  include(${PROJECT_SOURCE_DIR}/cmake/sqlite_windows.cmake)  # gat_sqlite3
  set(GAT_SPOOL_LIBS         gat_sqlite3)
else()
  find_package(Iconv REQUIRED)
  find_package(SQLite3 REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(CURL REQUIRED)
  find_package(X11)  # headers only: libX11 and libXrandr are loaded at run time
  set(GAT_SYNC_BACKEND       posix/clock_posix.cpp posix/critical_section_posix.cpp posix/event_posix.cpp
                             posix/wait_posix.cpp posix/structured_exception_posix.cpp posix/thread_posix.cpp
                             posix/process_fork_posix.cpp posix/library_lifetime_posix.cpp)
  set(GAT_CODEPAGE_BACKEND   posix/codepage_posix.cpp)
  set(GAT_CONFIG_BACKEND     posix/ini_file_posix.cpp posix/module_path_posix.cpp posix/version_info_posix.cpp
                             posix/registry_posix.cpp posix/environment_posix.cpp posix/config_file_io_posix.cpp)
  set(GAT_MD5_BACKEND        posix/md5_posix.cpp)
  set(GAT_HARDWARE_BACKEND   ${_gat_cpuid_posix} posix/network_adapters_posix.cpp posix/network_route_table_linux.cpp)
  set(GAT_FOLDERS_BACKEND    posix/special_folders_posix.cpp)
  set(GAT_HTTP_BACKEND       posix/http_client_posix.cpp posix/connectivity_linux.cpp)
  set(GAT_SYSINFO_BACKEND    posix/wmi_provider_linux.cpp posix/wmi_apartment_posix.cpp posix/wmi_time_posix.cpp
                             posix/memory_status_linux.cpp posix/power_status_linux.cpp
                             posix/display_devices_linux.cpp posix/sysfs_reader.cpp posix/pci_devices.cpp)
  set(GAT_MESSAGE_QUEUE_BACKEND posix/message_queue_posix.cpp)
  set(GAT_SYSTEM_NAME_BACKEND posix/system_name_posix.cpp)
  set(GAT_SPOOL_BACKEND      hit_spool_sqlite.cpp posix/hit_spool_posix.cpp)
  set(GAT_LOG_BACKEND        posix/log_sink_posix.cpp)
  set(GAT_SYNC_LIBS          Threads::Threads ${CMAKE_DL_LIBS})
  set(GAT_CODEPAGE_LIBS      Iconv::Iconv)
  set(GAT_CONFIG_LIBS        SQLite::SQLite3)
  set(GAT_MD5_LIBS           OpenSSL::Crypto)
  set(GAT_HARDWARE_LIBS)
  set(GAT_HTTP_LIBS          CURL::libcurl)
  set(GAT_FOLDERS_LIBS)
  set(GAT_SYSINFO_LIBS       ${CMAKE_DL_LIBS})
  set(GAT_MESSAGE_QUEUE_LIBS)
  set(GAT_SYSTEM_NAME_LIBS)
  set(GAT_SPOOL_LIBS         SQLite::SQLite3)
endif()

gat_backend_sources(${CMAKE_CURRENT_LIST_DIR} GAT_SYNC_BACKEND GAT_CODEPAGE_BACKEND GAT_CONFIG_BACKEND
  GAT_MD5_BACKEND GAT_HARDWARE_BACKEND GAT_FOLDERS_BACKEND GAT_HTTP_BACKEND GAT_SYSINFO_BACKEND
  GAT_MESSAGE_QUEUE_BACKEND GAT_SYSTEM_NAME_BACKEND GAT_SPOOL_BACKEND GAT_LOG_BACKEND)

gat_library(platform_sync      SOURCES event.cpp thread.cpp ${GAT_SYNC_BACKEND} DEPS gat_text ${GAT_SYNC_LIBS})
gat_library(platform_text      SOURCES ${GAT_CODEPAGE_BACKEND} DEPS gat_text ${GAT_CODEPAGE_LIBS})
gat_library(platform_config    SOURCES ini_file.cpp ${GAT_CONFIG_BACKEND} DEPS gat_text gat_platform_text ${GAT_CONFIG_LIBS})
# The Win32 backends of these load their system libraries through the sync
# archive's System32 loader; the adapters' gateways come from a file on Linux.
gat_library(platform_md5       SOURCES ${GAT_MD5_BACKEND}      DEPS gat_platform_sync ${GAT_MD5_LIBS})
gat_library(platform_hardware  SOURCES ${GAT_HARDWARE_BACKEND} DEPS gat_text gat_platform_sync gat_platform_config
                               ${GAT_HARDWARE_LIBS})
gat_library(platform_shellpath SOURCES ${GAT_FOLDERS_BACKEND}  DEPS gat_text gat_platform_config ${GAT_FOLDERS_LIBS})
gat_library(platform_http      SOURCES http_services.cpp http_syntax.cpp ${GAT_HTTP_BACKEND}
                               DEPS gat_text gat_platform_sync ${GAT_HTTP_LIBS})
gat_library(platform_sysinfo   SOURCES wmi_variant.cpp ${GAT_SYSINFO_BACKEND}
                               DEPS gat_text ${GAT_SYSINFO_LIBS})
gat_library(platform_message_queue SOURCES ${GAT_MESSAGE_QUEUE_BACKEND} DEPS gat_text gat_platform_sync
                                   ${GAT_MESSAGE_QUEUE_LIBS})
gat_library(platform_system_name SOURCES ${GAT_SYSTEM_NAME_BACKEND} DEPS gat_text ${GAT_SYSTEM_NAME_LIBS})
gat_library(platform_spool     SOURCES ${GAT_SPOOL_BACKEND}    DEPS gat_text gat_platform_sync ${GAT_SPOOL_LIBS})
gat_library(platform_log       SOURCES log_sink.cpp ${GAT_LOG_BACKEND}
                               DEPS gat_text gat_platform_sync gat_platform_shellpath)
if(NOT WIN32 AND X11_INCLUDE_DIR)
  target_include_directories(gat_platform_sysinfo PRIVATE ${X11_INCLUDE_DIR})
endif()

# System-information services on recorded machines and on this machine.
gat_test(platform_sysinfo
  SOURCES sysinfo_contract_test.cpp sysinfo_contract_linux_test.cpp
    wmi_provider_linux_test.cpp memory_status_linux_test.cpp power_status_linux_test.cpp
    display_devices_linux_test.cpp wmi_time_posix_test.cpp wmi_apartment_posix_test.cpp x11_displays_linux_test.cpp
    malformed_sources_linux_test.cpp
  DEPS gat_platform_sysinfo)
if(TARGET test_platform_sysinfo)  # not built in the ThreadSanitizer build
  target_compile_definitions(test_platform_sysinfo PRIVATE
    GAT_MACHINES_DIR="${PROJECT_SOURCE_DIR}/tests/data/machines")
endif()

# The Windows provider, display source, memory and power status on the
# machine's own services (under Wine: Wine's).
if(WIN32)
  gat_test(platform_sysinfo_win
    SOURCES wmi_provider_win_test.cpp display_devices_win_test.cpp memory_status_win_test.cpp
      power_status_win_test.cpp
    DEPS gat_platform_sysinfo)
endif()

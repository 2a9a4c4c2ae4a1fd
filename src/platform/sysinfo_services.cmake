# System-information services: the management-instrumentation provider,
# memory and power status, displays and screen metrics (Linux implementations).
# libX11 and libXrandr are loaded at run time; only their headers are needed.
gat_library(platform_sysinfo
  SOURCES
    wmi_variant.cpp
    posix/sysfs_reader.cpp
    posix/pci_devices.cpp
    posix/wmi_time_posix.cpp
    posix/wmi_provider_linux.cpp
    posix/memory_status_linux.cpp
    posix/power_status_linux.cpp
    posix/display_devices_linux.cpp
  DEPS ${CMAKE_DL_LIBS})
if(X11_INCLUDE_DIR)
  target_include_directories(gat_platform_sysinfo PRIVATE ${X11_INCLUDE_DIR})
endif()

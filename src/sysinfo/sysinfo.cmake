# System profile: the WMI query layer, the machine description and display
# list, the operating system's version and the system-profile hit.
gat_library(sysinfo
  SOURCES
    wmi.cpp
    system_profile.cpp
    profile_hit.cpp
    device_class.cpp
  DEPS gat_protocol gat_platform_sysinfo gat_text)

# System profile: the query layer, the profile and its caches, the hit.
gat_test(sysinfo_wmi SOURCES wmi_test.cpp DEPS gat_sysinfo)
gat_test(sysinfo_profile SOURCES system_profile_test.cpp DEPS gat_sysinfo THREADED)
gat_test(sysinfo_profile_hit SOURCES profile_hit_test.cpp DEPS gat_sysinfo)
gat_test(sysinfo_machines SOURCES machine_profile_linux_test.cpp DEPS gat_sysinfo)
if(TARGET test_sysinfo_machines)  # not built in the ThreadSanitizer build
  target_compile_definitions(test_sysinfo_machines PRIVATE
    GAT_MACHINES_DIR="${PROJECT_SOURCE_DIR}/tests/data/machines")
endif()

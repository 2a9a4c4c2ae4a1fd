# The processor and network adapters, against what the system reports.
gat_test(platform_hardware
  SOURCES cpuid_linux_test.cpp cpuid_win_test.cpp network_adapters_linux_test.cpp network_adapters_win_test.cpp
  DEPS gat_platform_hardware)

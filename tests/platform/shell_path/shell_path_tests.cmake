gat_test(platform_shell_path
  SOURCES special_folders_linux_test.cpp special_folders_win_test.cpp
  DEPS gat_platform_shellpath)

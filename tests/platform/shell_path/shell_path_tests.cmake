gat_test(platform_shell_path
  SOURCES shell_path_test.cpp special_folders_test.cpp
  DEPS gat_platform_shellpath)

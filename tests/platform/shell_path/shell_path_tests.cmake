gat_test(platform_shell_path
  SOURCES special_folders_test.cpp
  DEPS gat_platform_shellpath)

# Shell path text functions and the special-folder locations of the platform.
gat_library(platform_shellpath
  SOURCES
    shell_path.cpp
    posix/special_folders_posix.cpp
  DEPS gat_platform_text gat_platform_config)

# RkPath, the exported path class.
gat_library(osal_path
  SOURCES
    path.cpp
    path_split.cpp
    path_internals.cpp
    path_edit.cpp
    path_query.cpp
    path_folders.cpp
    path_correct.cpp
  DEPS gat_osal_string gat_platform_shellpath gat_text)

gat_test(osal_path
  SOURCES
    path_split_test.cpp
    path_edit_test.cpp
    path_query_test.cpp
    path_folders_posix_test.cpp
    path_correct_test.cpp
    path_random_test.cpp
  DEPS gat_osal_path)

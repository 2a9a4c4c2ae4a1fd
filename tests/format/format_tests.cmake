# The layout of the tree (.clang-format), in the normal build only: the
# check reads the sources, not what a build made of them.
if(NOT WIN32 AND NOT GATRACKER_SANITIZE)
  find_program(GATRACKER_CLANG_FORMAT NAMES clang-format-14 clang-format)
  if(GATRACKER_CLANG_FORMAT)
    add_test(NAME format.check
      COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DCLANG_FORMAT=${GATRACKER_CLANG_FORMAT}
        -P ${CMAKE_CURRENT_LIST_DIR}/check_format.script)
    set_tests_properties(format.check PROPERTIES LABELS "unit")
  else()
    message(STATUS "clang-format not found: the layout check is not registered")
  endif()
endif()

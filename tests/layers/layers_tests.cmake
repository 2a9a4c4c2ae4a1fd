# The dependency rule between the layers (docs/architecture.md).
add_test(NAME layers.dependencies
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.script)
set_tests_properties(layers.dependencies PROPERTIES LABELS "unit")

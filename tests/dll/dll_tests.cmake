# gatracker.dll in host processes (Windows tree only): a host program that
# loads the DLL in one role per run, a plug-in DLL that links it, and the
# test that runs them. The host and the plug-in are built as strictly as a
# host would build the public headers (-Werror), against the import library.
if(WIN32)
  add_executable(gat-dll-host ${CMAKE_CURRENT_LIST_DIR}/dll_host_win.cpp)
  target_include_directories(gat-dll-host PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(gat-dll-host PRIVATE ole32)
  add_library(gat-test-plugin SHARED ${CMAKE_CURRENT_LIST_DIR}/dll_plugin_win.cpp)
  set_target_properties(gat-test-plugin PROPERTIES PREFIX "")
  target_link_libraries(gat-test-plugin PRIVATE gatracker)
  foreach(target gat-dll-host gat-test-plugin)
    if(MINGW OR CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
      target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    endif()
  endforeach()

  gat_test(dll_lifetime
    SOURCES dll_lifetime_win_test.cpp
    DEPS gat_text)
  if(TARGET test_dll_lifetime)
    target_compile_definitions(test_dll_lifetime PRIVATE
      GAT_DLL_HOST="$<TARGET_FILE:gat-dll-host>"
      GAT_TEST_PLUGIN="$<TARGET_FILE:gat-test-plugin>"
      GAT_LIBRARY_FILE="$<TARGET_FILE:gatracker>")
    add_dependencies(test_dll_lifetime gat-dll-host gat-test-plugin gatracker)
  endif()
endif()

if(WIN32 AND CMAKE_OBJDUMP)
  add_test(NAME windows.dll_imports
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:gatracker> -DOBJDUMP=${CMAKE_OBJDUMP}
      -DPLUGIN=$<TARGET_FILE:gat-test-plugin>
      -P ${CMAKE_CURRENT_LIST_DIR}/dll_imports_win.script)
  set_tests_properties(windows.dll_imports PROPERTIES LABELS unit)
endif()

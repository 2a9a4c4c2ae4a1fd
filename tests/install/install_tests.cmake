# Installs the library into a scratch prefix and builds a consumer against it
# with find_package() and with pkg-config, so that a broken install fails.
if(WIN32)
  # The Windows tree: the DLL, both import libraries, the .def and the
  # headers are installed; a MinGW C++ host, a C host and an MSVC-ABI host
  # (clang-cl, lld-link) built against them run under Wine, the last two
  # against the collector of the tests' fixture.
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME install.consume
      COMMAND ${CMAKE_COMMAND}
        -DBUILD_DIR=${PROJECT_BINARY_DIR}
        -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/consumer_win
        -DWORK_DIR=${PROJECT_BINARY_DIR}/install-test
        -DGENERATOR=${CMAKE_GENERATOR}
        -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
        -DOBJDUMP=${CMAKE_OBJDUMP}
        -DCHECK_EXPORTS=${CMAKE_CURRENT_LIST_DIR}/check_exports_win.script
        "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
        -P ${CMAKE_CURRENT_LIST_DIR}/run_install_test_win.script)
    set_tests_properties(install.consume PROPERTIES LABELS "install" TIMEOUT 300 ${GAT_COLLECTOR_TEST_PROPERTIES})
  endif()
  add_test(NAME install.exports
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:gatracker> -DOBJDUMP=${CMAKE_OBJDUMP}
      -P ${CMAKE_CURRENT_LIST_DIR}/check_exports_win.script)
  set_tests_properties(install.exports PROPERTIES LABELS "install")
  return()
endif()

if(GATRACKER_SANITIZE STREQUAL "")
  add_test(NAME install.consume
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/consumer
      -DWORK_DIR=${PROJECT_BINARY_DIR}/install-test
      -DGENERATOR=${CMAKE_GENERATOR}
      -DC_HOST_SOURCE=${CMAKE_CURRENT_LIST_DIR}/c_host/c_host.c
      "-DCOLLECTOR=$<$<TARGET_EXISTS:gat-collector>:$<TARGET_FILE:gat-collector>>"
      -P ${CMAKE_CURRENT_LIST_DIR}/run_install_test.script)
  set_tests_properties(install.consume PROPERTIES LABELS "install" TIMEOUT 300)

  # A host in another language: Python's ctypes and the C interface.
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND AND TARGET gat-collector)
    add_test(NAME install.python_ctypes
      COMMAND ${CMAKE_COMMAND}
        -DPYTHON=${Python3_EXECUTABLE}
        -DEXAMPLE=${PROJECT_SOURCE_DIR}/examples/python/report_ctypes.py
        -DLIBRARY=$<TARGET_FILE:gatracker>
        -DCOLLECTOR=$<TARGET_FILE:gat-collector>
        -DWORK_DIR=${PROJECT_BINARY_DIR}/python-ctypes-test
        -P ${CMAKE_CURRENT_LIST_DIR}/run_python_test.script)
    set_tests_properties(install.python_ctypes PROPERTIES LABELS "install" TIMEOUT 120)
  endif()
endif()

# The shared library exports the C entry points and the RkOSAL classes,
# and nothing of the library's internals.
add_test(NAME install.exports
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:gatracker>
    -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.script)
set_tests_properties(install.exports PROPERTIES LABELS "install")

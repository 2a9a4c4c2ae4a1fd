# Test helpers with one implementation per platform, chosen here as the
# library's backend is chosen in src/platform/platform.cmake:
#   gat_test_support  test_platform.h (environment, temporary folders, the
#                     test program's path, processes) and
#                     test_version_resource.h; linked into every test
#   gat_test_stores   test_stores.h (private registry stores, the store's
#                     busy wait); for tests of the configuration services
if(WIN32)
  set(GAT_TEST_SUPPORT_BACKEND win/test_platform_win.cpp win/test_version_resource_win.cpp)
  set(GAT_TEST_STORES_BACKEND  win/test_stores_win.cpp)
else()
  set(GAT_TEST_SUPPORT_BACKEND posix/test_platform_posix.cpp posix/test_version_resource_posix.cpp)
  set(GAT_TEST_STORES_BACKEND  posix/test_stores_posix.cpp)
endif()
gat_backend_sources(${CMAKE_CURRENT_LIST_DIR} GAT_TEST_SUPPORT_BACKEND GAT_TEST_STORES_BACKEND)

function(_gat_test_support_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  _gat_sources(srcs ${ARG_SOURCES})
  if(NOT srcs)
    set(srcs "${PROJECT_BINARY_DIR}/gat_empty_archive.cpp")
    file(CONFIGURE OUTPUT "${srcs}" CONTENT "// An archive whose sources are not written yet.\n")
  endif()
  add_library(${name} STATIC ${srcs})
  _gat_common(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

_gat_test_support_library(gat_test_support SOURCES test_platform.cpp ${GAT_TEST_SUPPORT_BACKEND} DEPS GTest::gtest)
if(WIN32)
  set(_gat_store_libs)
else()
  set(_gat_store_libs SQLite::SQLite3)
endif()
_gat_test_support_library(gat_test_stores SOURCES ${GAT_TEST_STORES_BACKEND}
  DEPS gat_test_support gat_platform_config ${_gat_store_libs})

# gat_json: the header-only JSON library (Debian nlohmann-json3-dev) as an
# INTERFACE target. Only its own folder is exposed: a build-tree directory
# holds a link to /usr/include/nlohmann, so that a cross build (whose
# sysroot has no such package) sees these headers and nothing else of the
# build machine's /usr/include.
if(TARGET gat_json)
  return()
endif()
find_path(GAT_NLOHMANN_JSON_ROOT nlohmann/json.hpp
  PATHS /usr/include /usr/local/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT GAT_NLOHMANN_JSON_ROOT)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/setup.sh)")
endif()
set(_gat_json_include "${PROJECT_BINARY_DIR}/gat_json/include")
file(MAKE_DIRECTORY "${_gat_json_include}")
if(NOT EXISTS "${_gat_json_include}/nlohmann/json.hpp")
  file(CREATE_LINK "${GAT_NLOHMANN_JSON_ROOT}/nlohmann" "${_gat_json_include}/nlohmann" SYMBOLIC COPY_ON_ERROR)
endif()
add_library(gat_json INTERFACE IMPORTED GLOBAL)
set_target_properties(gat_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_gat_json_include}"
  INTERFACE_COMPILE_DEFINITIONS "JSON_USE_IMPLICIT_CONVERSIONS=0")

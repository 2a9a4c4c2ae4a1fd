# Installation: the library, its public headers, a CMake package and a
# pkg-config file.
include(CMakePackageConfigHelpers)

# Consumers of the C++ headers need C++20 (osal/string.h uses
# std::atomic_ref); a C consumer of tracker/tracker_c.h is not affected.
target_compile_features(gatracker INTERFACE cxx_std_20)

install(TARGETS gatracker EXPORT gatrackerTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gatracker)
install(EXPORT gatrackerTargets NAMESPACE gatracker::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/gatracker)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/gatrackerConfig.cmake.in
  ${PROJECT_BINARY_DIR}/gatrackerConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/gatracker)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/gatrackerConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/gatrackerConfig.cmake ${PROJECT_BINARY_DIR}/gatrackerConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/gatracker)
# The pkg-config file finds the prefix from its own location, so that an
# install with `cmake --install --prefix` elsewhere stays usable.
file(RELATIVE_PATH GAT_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" GAT_PC_TO_PREFIX "${GAT_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/gatracker.pc.in ${PROJECT_BINARY_DIR}/gatracker.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/gatracker.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

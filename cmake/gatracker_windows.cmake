# The Windows form of the shared library (included by CMakeLists.txt when
# the target is Windows):
#   gatracker.dll          no "lib" prefix, with a VERSIONINFO resource
#   libgatracker.dll.a     the MinGW import library
#   gatracker.def          every export, as the linker wrote it
#   gatracker.lib          an MSVC-format import library made from the .def
# all installed by `cmake --install` (the DLL to bin/, the rest to lib/).
# An MSVC build makes its own gatracker.lib and needs neither the .def nor
# llvm-dlltool.
enable_language(RC)

# The DLL's entry point belongs to the DLL alone (the test programs link the
# archives without it).
target_sources(gatracker PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/win/dll_main_win.cpp)
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/platform/win/dll_main_win.cpp PROPERTIES
  INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/src)

configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/gatracker.rc.in ${PROJECT_BINARY_DIR}/gatracker.rc @ONLY)
target_sources(gatracker PRIVATE ${PROJECT_BINARY_DIR}/gatracker.rc)
set_target_properties(gatracker PROPERTIES PREFIX "" OUTPUT_NAME gatracker)

if(MINGW)
  set(GAT_DEF_FILE ${PROJECT_BINARY_DIR}/gatracker.def)
  set(GAT_MSVC_IMPORT_LIB ${PROJECT_BINARY_DIR}/gatracker.lib)
  target_link_options(gatracker PRIVATE "LINKER:--output-def,${GAT_DEF_FILE}")
  if(NOT GATRACKER_DLLTOOL)
    find_program(GATRACKER_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
  endif()
  if(NOT GATRACKER_DLLTOOL)
    message(FATAL_ERROR "llvm-dlltool not found: it makes the MSVC import library (package llvm)")
  endif()
  add_custom_command(TARGET gatracker POST_BUILD
    COMMAND ${GATRACKER_DLLTOOL} -m i386:x86-64 -d ${GAT_DEF_FILE} -D gatracker.dll -l ${GAT_MSVC_IMPORT_LIB}
    BYPRODUCTS ${GAT_DEF_FILE} ${GAT_MSVC_IMPORT_LIB}
    COMMENT "MSVC import library gatracker.lib"
    VERBATIM)
  install(FILES ${GAT_DEF_FILE} ${GAT_MSVC_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

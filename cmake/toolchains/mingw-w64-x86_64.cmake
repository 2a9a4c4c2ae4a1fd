# Cross build of the 64-bit Windows DLL with mingw-w64 (posix thread model,
# so that std::thread and std::mutex are available), tests run under Wine.
#
#   cmake -S . -B build/win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
#
# GATRACKER_MINGW_PREFIX names another compiler prefix and WINE64 another
# Wine; both may be given on the command line.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(GATRACKER_MINGW_PREFIX "x86_64-w64-mingw32" CACHE STRING "Target triple of the mingw-w64 tools")
set(_gat_mingw "${GATRACKER_MINGW_PREFIX}")

find_program(CMAKE_C_COMPILER NAMES ${_gat_mingw}-gcc-posix ${_gat_mingw}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_gat_mingw}-g++-posix ${_gat_mingw}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_gat_mingw}-windres windres REQUIRED)
find_program(CMAKE_AR NAMES ${_gat_mingw}-gcc-ar-posix ${_gat_mingw}-gcc-ar ${_gat_mingw}-ar)
find_program(CMAKE_RANLIB NAMES ${_gat_mingw}-gcc-ranlib-posix ${_gat_mingw}-gcc-ranlib ${_gat_mingw}-ranlib)
find_program(CMAKE_OBJDUMP NAMES ${_gat_mingw}-objdump)
# Turns the .def file into an import library in the format MSVC links.
find_program(GATRACKER_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)

# Only the target's own libraries and headers are found; programs come from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_gat_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthread are linked in statically, so that
# the DLL and the test programs load with nothing beside them but system
# DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine runs the test programs. Debian installs wine64 in Wine's library
# folder, not always on PATH.
find_program(WINE64 NAMES wine64 wine
  PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine /opt/wine-stable/bin /opt/wine/bin
  NO_CMAKE_FIND_ROOT_PATH)
find_program(WINESERVER NAMES wineserver wineserver64
  PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine /opt/wine-stable/bin /opt/wine/bin
  NO_CMAKE_FIND_ROOT_PATH)
if(WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${WINE64}")
endif()

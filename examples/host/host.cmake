# gat-sample-host: loads the tracking library at run time as a real host
# would: libgatracker.so with dlopen() on Linux, gatracker.dll with
# LoadLibraryW() on Windows, where its version resource names the product.
if(WIN32)
  gat_executable(gat-sample-host
    SOURCES host.cpp host_loader_win.cpp host_version.rc)
else()
  gat_executable(gat-sample-host
    SOURCES host.cpp host_loader_posix.cpp
    DEPS ${CMAKE_DL_LIBS})
endif()
# The library itself is loaded at run time, but build it with the host.
add_dependencies(gat-sample-host gatracker)

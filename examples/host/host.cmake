# gat-sample-host: loads libgatracker.so with dlopen() as a real host would.
if(WIN32)
  return()
endif()
gat_executable(gat-sample-host
  SOURCES host.cpp host_loader_posix.cpp
  DEPS ${CMAKE_DL_LIBS})
# The library itself is loaded at run time, but build it with the host.
add_dependencies(gat-sample-host gatracker)

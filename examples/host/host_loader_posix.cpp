// The sample host's library loader on Linux: dlopen and dlsym.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "host_loader.h"

std::string DefaultTrackerLibrary() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string dir(self);
    dir.resize(dir.rfind('/') + 1);
    const std::string beside = dir + "libgatracker.so";
    if (access(beside.c_str(), R_OK) == 0) return beside;
  }
  return "libgatracker.so";
}

TrackerLibrary LoadTrackerLibrary(const std::string& path, std::string& error) {
  TrackerLibrary library;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error = "cannot load " + path + ": " + dlerror();
    return library;
  }
  library.getInstance = reinterpret_cast<GA::ITracker* (*)()>(dlsym(handle, "GetGAInstance"));
  library.destroyInstance = reinterpret_cast<void (*)()>(dlsym(handle, "DestroyGAInstance"));
  if (!library.getInstance || !library.destroyInstance) {
    error = path + " lacks GetGAInstance or DestroyGAInstance";
    dlclose(handle);
    return TrackerLibrary{};
  }
  library.handle = handle;
  return library;
}

void UnloadTrackerLibrary(const TrackerLibrary& library) {
  if (library.handle) dlclose(library.handle);
}

bool TrackerLibraryLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

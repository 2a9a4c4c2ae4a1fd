#pragma once
// Loading the tracking library at run time, as a host does: one
// implementation per platform (dlopen or LoadLibraryW).
#include <string>

#include "tracker/tracker.h"

struct TrackerLibrary {
  void* handle = nullptr;  // null when loading failed
  GA::ITracker* (*getInstance)() = nullptr;
  void (*destroyInstance)() = nullptr;
};

// The library beside this executable when it is there, else the bare name
// for the loader's search path.
std::string DefaultTrackerLibrary();
// Loads path and finds both entry points; on failure a null handle and error.
TrackerLibrary LoadTrackerLibrary(const std::string& path, std::string& error);
void UnloadTrackerLibrary(const TrackerLibrary& library);
// Whether the library at path is still in the process (after unloading it,
// a host expects it gone: a library that stays would keep its code, and
// whatever its threads do, in the host).
bool TrackerLibraryLoaded(const std::string& path);

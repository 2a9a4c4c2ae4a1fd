// gat-sample-host: a small program that uses the tracking library the way a
// real host does. It loads libgatracker.so at run time, finds the two entry
// points, reports a page view, an event, a purchase and an exception through
// GA::ITracker, gives the tracking thread time to send them, and releases the
// tracker, which ends the session.
//
// The library reads install.cfg beside this program's executable; see
// docs/transport.md for a file that points at the local collector.
//
//   gat-sample-host [--library PATH] [--linger-ms N]
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tracker/tracker.h"

namespace {

using GetInstanceFn = GA::ITracker* (*)();
using DestroyInstanceFn = void (*)();

// libgatracker.so beside this executable, else the loader's search path.
std::string DefaultLibrary() {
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

}  // namespace

int main(int argc, char** argv) {
  std::string library = DefaultLibrary();
  int lingerMs = 2000;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--library") && i + 1 < argc) {
      library = argv[++i];
    } else if (!std::strcmp(argv[i], "--linger-ms") && i + 1 < argc) {
      lingerMs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--library PATH] [--linger-ms N]\n", argv[0]);
      return 2;
    }
  }

  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "host: cannot load %s: %s\n", library.c_str(), dlerror());
    return 1;
  }
  auto getInstance = reinterpret_cast<GetInstanceFn>(dlsym(handle, "GetGAInstance"));
  auto destroyInstance = reinterpret_cast<DestroyInstanceFn>(dlsym(handle, "DestroyGAInstance"));
  if (!getInstance || !destroyInstance) {
    std::fprintf(stderr, "host: %s lacks GetGAInstance or DestroyGAInstance\n", library.c_str());
    dlclose(handle);
    return 1;
  }

  GA::ITracker* tracker = getInstance();
  const std::uint32_t version = tracker->GetVersion();
  std::printf("host: loaded %s, tracker %u.%u, tracking %s\n", library.c_str(), version >> 24, (version >> 16) & 0xFF,
              tracker->IsEnabled() ? "on" : "off");

  tracker->TrackPageView(RK_WTEXT("Start Page"));
  std::printf("host: page view \"Start Page\"\n");
  tracker->TrackEvent(RK_WTEXT("Editor"), RK_WTEXT("Export"), RK_WTEXT("mp4"), RK_WTEXT("3"), RK_WTEXT(""), false);
  std::printf("host: event Editor/Export/mp4/3\n");
  tracker->TrackPurchase(nullptr, RK_WTEXT("Pro Upgrade"), 19.99, RK_WTEXT("T-1001"), 2);
  std::printf("host: purchase T-1001: 2 x Pro Upgrade at 19.99\n");
  tracker->TrackException(RK_WTEXT("render.so"), RK_WTEXT("0x7f3a12"), RK_WTEXT("2.1.0"), false);
  std::printf("host: exception in render.so\n");

  // Queued hits go out one per send interval; hits still queued when the
  // tracker is released are dropped, so give the thread time to send them.
  std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
  destroyInstance();
  std::printf("host: tracker released\n");
  dlclose(handle);
  return 0;
}

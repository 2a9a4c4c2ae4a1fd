// gat-sample-host: a small program that uses the tracking library the way a
// real host does. It loads the tracking library at run time (dlopen or
// LoadLibraryW, host_loader.h), finds the two entry points, reports a page view, an event, a purchase and an exception
// through GA::ITracker, gives the tracking thread time to send them, and releases the tracker, which ends the session;
// then it unloads the library and checks that the library is gone (exit code 4 when it is not).
//
// The library reads install.cfg beside this program's executable; see
// docs/transport.md for a file that points at the local collector.
//
//   gat-sample-host [--library PATH] [--linger-ms N] [--tracking on|off]
//
// --tracking switches tracking right after the start, as a host's privacy
// setting would; the choice holds at the next start.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host_loader.h"
#include "tracker/tracker.h"

int main(int argc, char** argv) {
  std::string library = DefaultTrackerLibrary();
  int lingerMs = 2000;
  const char* tracking = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--library") && i + 1 < argc) {
      library = argv[++i];
    } else if (!std::strcmp(argv[i], "--linger-ms") && i + 1 < argc) {
      lingerMs = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--tracking") && i + 1 < argc &&
               (!std::strcmp(argv[i + 1], "on") || !std::strcmp(argv[i + 1], "off"))) {
      tracking = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--library PATH] [--linger-ms N] [--tracking on|off]\n", argv[0]);
      return 2;
    }
  }

  std::string error;
  const TrackerLibrary lib = LoadTrackerLibrary(library, error);
  if (!lib.handle) {
    std::fprintf(stderr, "host: %s\n", error.c_str());
    return 1;
  }
  auto getInstance = lib.getInstance;
  auto destroyInstance = lib.destroyInstance;

  GA::ITracker* tracker = getInstance();
  const std::uint32_t version = tracker->GetVersion();
  std::printf("host: loaded %s, tracker %u.%u, tracking %s\n", library.c_str(), version >> 24, (version >> 16) & 0xFF,
              tracker->IsEnabled() ? "on" : "off");
  if (tracking) {
    tracker->SetEnabled(!std::strcmp(tracking, "on"));
    std::printf("host: tracking switched %s\n", tracking);
  }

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
  UnloadTrackerLibrary(lib);
  if (TrackerLibraryLoaded(library)) {
    std::fprintf(stderr, "host: %s is still loaded after unloading it\n", library.c_str());
    return 4;
  }
  return 0;
}

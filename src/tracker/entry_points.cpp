// g_tracker and the exported entry points. The library has no application
// object: nothing runs at load, and what runs at unload is g_holder's
// (nothing at all when the system is ending the process, see
// platform/library_lifetime.h).
#include "tracker/entry_points.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#include "platform/clock.h"
#include "platform/library_lifetime.h"
#include "platform/log_sink.h"
#include "platform/message_queue.h"
#include "platform/process_fork.h"
#include "text/trace.h"
#include "tracker/tracker.h"

namespace gat {
namespace {

// Keeps the tracker's memory to the end of the process without a lock
// (another thread may have held one when the system ended it).
void Abandon(std::shared_ptr<GA::Tracker> tracker) noexcept {
  alignas(std::shared_ptr<GA::Tracker>) static unsigned char abandoned[sizeof(std::shared_ptr<GA::Tracker>)];
  new (abandoned) std::shared_ptr<GA::Tracker>(std::move(tracker));
}

// g_tracker lives in a holder whose destruction (library unload, process
// exit) stops the tracker with a bound instead of waiting without end. When
// the system is ending the process (Win32: the other threads are gone and
// the loader lock is held) it lets go of the tracker and does nothing else.
struct TrackerHolder {
  std::shared_ptr<GA::Tracker> tracker;
  ~TrackerHolder() {
    if (platform::ProcessIsExiting()) {
      Abandon(std::move(tracker));
      return;
    }
    ReleaseTrackerAtUnload(kUnloadStopLimitMs);
  }
};

std::mutex g_trackerLock;  // guards g_holder.tracker and g_services
// Set once a stop left a tracking thread running: the library's hold is
// then kept to the end of the process.
std::atomic<bool> g_threadLeftRunning{false};
TrackerHolder g_holder;
TrackerServices g_services;

// In the child of a fork: the tracker's thread stayed in the parent, so the
// child starts with no tracker. The parent's copy is parked, never stopped
// or destroyed (its thread, queue and locks are the parent's); the lock,
// which a parent thread may have held, starts afresh. The parent's spool
// connections were closed before the fork (platform/hit_spool.h), so the
// copy holds none; a tracker the child makes opens its own.
void ForgetParentTrackerInChild() noexcept {
  alignas(std::shared_ptr<GA::Tracker>) static unsigned char parked[sizeof(std::shared_ptr<GA::Tracker>)];
  new (&g_trackerLock) std::mutex;
  new (parked) std::shared_ptr<GA::Tracker>(std::move(g_holder.tracker));
}

}  // namespace

std::shared_ptr<GA::Tracker> CurrentTracker() noexcept {
  std::lock_guard<std::mutex> guard(g_trackerLock);
  return g_holder.tracker;
}

std::shared_ptr<GA::Tracker> AcquireTracker() {
  static std::once_flag forkHandler;
  std::call_once(forkHandler, [] { platform::RegisterForkChildHandler(&ForgetParentTrackerInChild); });
  std::lock_guard<std::mutex> guard(g_trackerLock);
  if (!g_holder.tracker) {
    std::shared_ptr<GA::Tracker> tracker = GA::Tracker::Create(g_services);
    try {
      tracker->StartTracking();
    } catch (...) {
      // A tracker that failed to start is not kept: the next call makes a new
      // one. Its thread, if it got one, is stopped first.
      if (!tracker->StopTracking(kStopLimitMs)) {
        g_threadLeftRunning.store(true, std::memory_order_release);
        KeepForever(tracker);
      }
      throw;
    }
    // The host's dlclose must not unmap the library under the new thread.
    platform::HoldLibrary();
    g_holder.tracker = std::move(tracker);
  }
  return g_holder.tracker;
}

bool ReleaseTrackerAtUnload(std::uint32_t limitMs) {
  std::shared_ptr<GA::Tracker> tracker = CurrentTracker();
  if (!tracker) return true;
  // A stop that flushes the queued hits ([Delivery] StopFlush) may take that
  // much longer.
  const std::uint32_t flushMs = tracker->StopFlushMs();
  const bool stopped = tracker->StopTracking(
      limitMs == platform::kInfinite || flushMs >= platform::kInfinite - limitMs ? limitMs : limitMs + flushMs);
  if (!stopped) {
    // The thread still uses the tracker: keep it alive for the thread, and
    // the library loaded for it (no later release lets it go).
    g_threadLeftRunning.store(true, std::memory_order_release);
    platform::Trace(platform::kTraceError, u"Tracking thread still running at the stop's bound; tracker kept");
    KeepForever(tracker);
  }
  {
    std::lock_guard<std::mutex> guard(g_trackerLock);
    if (g_holder.tracker == tracker) g_holder.tracker.reset();
  }
  tracker.reset();
  return stopped;
}

void RegisterExitRelease() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::RegisterProcessExitHandler([] {
      if (!platform::ProcessIsExiting()) ReleaseTrackerAtUnload(kUnloadStopLimitMs);
    });
  });
}

void SetTrackerServicesForTesting(TrackerServices services) {
  std::lock_guard<std::mutex> guard(g_trackerLock);
  g_services = std::move(services);
}

}  // namespace gat

extern "C" {

// No C++ exception leaves these functions: a host of another compiler (or a
// C host) could not catch it. What fails is reported by the result.

RKOSAL_API GA::ITracker* GetGAInstance() {
  try {
    gat::platform::EnsureThreadMessageQueue();
    std::shared_ptr<GA::Tracker> tracker = gat::AcquireTracker();
    return tracker.get();  // the primary base: the same address as the tracker
  } catch (...) {
    gat::platform::Trace(gat::platform::kTraceError, u"GetGAInstance: the tracker could not be made");
    return nullptr;
  }
}

RKOSAL_API void DestroyGAInstance() {
  try {
    gat::platform::EnsureThreadMessageQueue();
    // Bounded whatever the tracking thread is blocked in (a request, the
    // machine description, the loader lock the caller may hold): past the
    // bound the tracker is left to its thread. Otherwise the last reference
    // goes here, on the host's thread.
    // Once the thread has ended the library may be unloaded again; a thread
    // left running keeps it loaded.
    const bool hadTracker = gat::CurrentTracker() != nullptr;
    if (gat::ReleaseTrackerAtUnload(gat::kStopLimitMs) && hadTracker &&
        !gat::g_threadLeftRunning.load(std::memory_order_acquire)) {
      gat::platform::ReleaseLibrary();
    }
    // What was posted to this thread runs before the return also when the
    // stop did not have to wait.
    gat::platform::DispatchThreadCallbacks();
  } catch (...) {
    // Out of memory before the stop completed: the tracker stays as it is
    // (never destroyed under a thread that may still run).
    gat::platform::Trace(gat::platform::kTraceError, u"DestroyGAInstance: the tracker could not be stopped");
  }
}

RKOSAL_API bool GAGetStatus(GAStatus* status) {
  try {
    if (!gat::StatusSizeAccepted(status)) return false;
    if (std::shared_ptr<GA::Tracker> tracker = gat::CurrentTracker()) {
      tracker->FillStatus(*status);
      return true;
    }
    // No tracker: the last one's counts, nothing queued or running.
    GAStatus full{};
    full.size = sizeof(GAStatus);
    if (std::shared_ptr<gat::TrackerStatistics> last = gat::LatestTrackerStatistics()) last->Fill(full, 0);
    gat::CopyStatusText(gat::platform::DiagnosticLogPath(), full.logPath, GA_STATUS_TEXT_UNITS * 2);
    gat::CopyStatus(full, status);
    return true;
  } catch (...) {
    return false;  // out of memory: nothing was written
  }
}

RKOSAL_API bool GAPostThreadCallback(std::uint32_t threadId, void (*callback)(void* context), void* context) {
  if (threadId == 0) threadId = gat::platform::CurrentThreadId();
  try {
    return gat::platform::PostThreadCallback(threadId, callback, context);
  } catch (...) {
    return false;  // out of memory: nothing was queued
  }
}

}  // extern "C"

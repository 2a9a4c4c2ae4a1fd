#pragma once
// The library's side of the entry points: the process-wide tracker g_tracker
// and what the library does with it at load and unload.
//
// GetGAInstance and DestroyGAInstance (include/tracker/tracker.h) are called
// by the host from one thread at a time; the functions here follow the same
// rule. The reference itself sits behind a small lock so that a stray
// concurrent call never tears it. A child forked while a tracker runs starts
// with none: the parent's tracker and its thread stay the parent's.
#include <cstdint>
#include <memory>

#include "tracker/ga_tracker.h"
#include "tracker/tracker_services.h"

namespace gat {

// A copy of g_tracker, creating and starting the tracker first when there is
// none. Throws what the tracker's construction or start throws (g_tracker
// then stays empty).
std::shared_ptr<GA::Tracker> AcquireTracker();

// A copy of g_tracker as it is (null when there is none); it keeps the
// tracker alive while the caller uses it. No exception.
std::shared_ptr<GA::Tracker> CurrentTracker() noexcept;

// What DestroyGAInstance, and the library's unload while a tracker exists,
// run: the stop sequence, bounded by limitMs, then the release of g_tracker.
// When the tracking thread is still running at the limit, the tracker is
// left alive for it (never destroyed under a running thread), g_tracker is
// emptied all the same, and false is returned.
bool ReleaseTrackerAtUnload(std::uint32_t limitMs);
// The bound of DestroyGAInstance and of the unload's stop: the stop sequence
// itself takes about 3 s at most against a collector that stalls; this
// covers a thread blocked in a call that never returns.
inline constexpr std::uint32_t kStopLimitMs = 5000;
inline constexpr std::uint32_t kUnloadStopLimitMs = kStopLimitMs;

// Makes the unload release also run at process exit before the exit
// handlers registered until now (those the first request registered, the TLS
// library's cleanup among them), so that the session-end request at exit
// still finds them working, where the system runs a library's exit handler
// while the other threads still run (platform/library_lifetime.h; not on
// Win32). Called by the tracking thread after its first request; registers
// once per process.
void RegisterExitRelease();

// Test seam: the services of the trackers created from now on (an empty set
// restores the production services).
void SetTrackerServicesForTesting(TrackerServices services);

}  // namespace gat

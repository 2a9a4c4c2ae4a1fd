#pragma once
// The tracker's public interface.
//
// A host asks for the process-wide tracker with GetGAInstance(), calls the
// operations of GA::ITracker from any of its threads, and releases the
// tracker with DestroyGAInstance(). The library owns the tracker; the host
// holds only the raw pointer, which stays valid until DestroyGAInstance().
// No operation waits for the network: hits are queued and sent by the
// library's own tracking thread. No operation reports an error; text
// arguments are NUL-terminated UTF-16 (RkWChar: wchar_t on Windows, char16_t
// elsewhere) and must not be null (an empty text is allowed and stored as an
// empty value).
//
// GAGetStatus (tracker_status.h, included here) reports whether tracking
// runs, the destinations, the hits sent, dropped and failed, and the last
// error; with "Debug=1" in install.cfg or GATRACKER_DEBUG=1 in the
// environment the library also writes a diagnostic log (docs/api.md).
//
// The same header serves hosts built with MSVC, clang-cl or MinGW: the entry
// points have C linkage, and ITracker keeps to what every Windows compiler
// lays out alike (no virtual destructor, no overloaded virtual functions, no
// data). The operations are called by their position in the interface:
// their order is part of the ABI and never changes; new operations are only
// ever added at the end.
#include <cstdint>

#include "osal/export.h"
#include "osal/wide_char.h"
#include "tracker/tracker_status.h"  // GAStatus and GAGetStatus, usable from C

namespace GA {

class ITracker {
 public:
  // 0x03050000: version 3.5 (major in bits 24-31, minor in bits 16-23).
  virtual std::uint32_t GetVersion() = 0;
  // Whether tracking is on; while it is off nothing is sent.
  virtual bool IsEnabled() = 0;
  // Switches tracking on or off (queuing a TRACKER event when it changes)
  // and stores the choice in the settings file.
  virtual void SetEnabled(bool enable) = 0;
  // Queues an application page view.
  virtual void TrackAppView() = 0;
  // Reloads the settings for the module file at path and rebuilds the
  // User-Agent text.
  virtual void SetModulePath(const RkWChar* path) = 0;
  // While true, no keep-alive page view is sent.
  virtual void SuppressKeepAlive(bool suppress) = 0;
  // Accepted and ignored.
  virtual void SetAuxiliaryFlag(bool flag) = 0;
  // Queues an event; value is read as a signed 32-bit decimal (0 when it is
  // not a number). page and flag are not sent.
  virtual void TrackEvent(const RkWChar* category, const RkWChar* action, const RkWChar* label, const RkWChar* value,
                          const RkWChar* page, bool flag) = 0;
  // Queues a page view of page.
  virtual void TrackPageView(const RkWChar* page) = 0;
  // Queues a transaction and one item. reserved is ignored; an empty
  // transactionId is replaced by one made from the client id and the time.
  virtual void TrackPurchase(void* reserved, const RkWChar* itemName, double price, const RkWChar* transactionId,
                             std::int32_t quantity) = 0;
  // Sets the product tracking name (its fallbacks when name is empty),
  // reloads the client id and rebuilds the User-Agent text.
  virtual void SetProductTrackingName(const RkWChar* name) = 0;
  // Queues an exception report.
  virtual void TrackException(const RkWChar* module, const RkWChar* address, const RkWChar* version, bool fatal) = 0;
  // Queue the installer's "Register" / "Unregister" events.
  virtual void RegisterInstall() = 0;
  virtual void UnregisterInstall() = 0;
  // The user's consent (GA_CONSENT_... of tracker_c.h: 0 not asked yet,
  // 1 granted, 2 denied) to analytics and to GA4's two advertising signals;
  // kept for this user and host like SetEnabled's choice. Analytics not
  // asked: hits are kept and nothing is sent; granted: what was kept goes
  // out in order, dated when it was recorded (within the services' age
  // limits); denied: what was kept, spooled included, is dropped and
  // nothing is sent until it is granted. False (nothing changed) when a
  // value is out of range. Without a call, "Consent"/"Mode" of the settings
  // (granted by default) is in force.
  virtual bool SetConsent(std::int32_t analytics, std::int32_t adUserData, std::int32_t adPersonalization) = 0;
  // The consent in force for which (0 analytics, 1 ad user data, 2 ad
  // personalization); -1 for another which.
  virtual std::int32_t GetConsent(std::int32_t which) = 0;
};

}  // namespace GA

extern "C" {

// The process-wide tracker, created and started by the first call; later
// calls return the same pointer. Null when the tracker cannot be made (memory
// exhaustion, a system resource refused); a later call tries again. No C++
// exception leaves any of these three functions.
RKOSAL_API GA::ITracker* GetGAInstance();

// Stops the tracker: the tracking thread ends its session and the tracker is
// released; hits still queued are dropped (but see StopFlush below). Does
// nothing when no tracker exists. While it waits it runs the callbacks
// posted to the calling thread's queue (GAPostThreadCallback) as they come,
// and once more before it returns. A later GetGAInstance() creates a new
// tracker with a new session. It is bounded whatever the collector does: one
// that never answers, or trickles its answer, holds it for about 3 s (a 1 s
// grace for the request in flight and the start hits, then at most 2 s for
// the session end). Whatever else the tracking thread is blocked in (a system
// call that does not return, the loader lock a caller in DllMain holds), it
// returns after 5 s and leaves the tracker to that thread, which ends it when
// it can; it is never destroyed under a running thread. With
// "[Delivery] StopFlush=MS" in install.cfg the queued hits are sent for at
// most MS milliseconds before the session end instead of being dropped, and
// both bounds grow by exactly MS (durable delivery keeps them in its spool).
RKOSAL_API void DestroyGAInstance();

// Posts callback(context) to the queue of the thread with the given id (as
// reported by the library's thread ids: the kernel thread id on Linux; 0
// means the calling thread). The thread runs it the next time it drains its
// queue, for example while it waits inside DestroyGAInstance(). A thread has
// a queue once it has called GetGAInstance() or DestroyGAInstance(). Returns
// false, and drops nothing, when callback is null, that thread has no queue
// or memory is exhausted. The queue is the process's own: another process
// cannot add to it (on Windows the thread's message queue carries only a
// wake-up, with nothing to run in it).
RKOSAL_API bool GAPostThreadCallback(std::uint32_t threadId, void (*callback)(void* context), void* context);

}  // extern "C"

// The flat C functions of include/tracker/tracker_c.h: each takes a
// reference to the process-wide tracker for the length of the call (so a
// concurrent DestroyGAInstance() cannot release it underneath) and forwards
// to the operation of the same name.
#include "tracker/tracker_c.h"

#include <memory>
#include <utility>

#include "tracker/entry_points.h"
#include "tracker/tracker.h"

namespace {

// Runs operation(tracker) on the process-wide tracker; false when there is
// none or the operation threw (no exception leaves a C entry point).
template <typename Operation>
bool OnTracker(Operation&& operation) noexcept {
  try {
    const std::shared_ptr<GA::Tracker> tracker = gat::CurrentTracker();
    if (!tracker) return false;
    GA::ITracker& face = *tracker;
    std::forward<Operation>(operation)(face);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

extern "C" {

RKOSAL_API uint32_t GAGetVersion(void) { return GA::Tracker::kVersion; }

RKOSAL_API bool GAIsEnabled(void) {
  bool enabled = false;
  OnTracker([&](GA::ITracker& t) { enabled = t.IsEnabled(); });
  return enabled;
}

RKOSAL_API bool GASetEnabled(bool enable) {
  return OnTracker([&](GA::ITracker& t) { t.SetEnabled(enable); });
}

RKOSAL_API bool GATrackAppView(void) {
  return OnTracker([](GA::ITracker& t) { t.TrackAppView(); });
}

RKOSAL_API bool GASetModulePath(const RkWChar* path) {
  return OnTracker([&](GA::ITracker& t) { t.SetModulePath(path); });
}

RKOSAL_API bool GASuppressKeepAlive(bool suppress) {
  return OnTracker([&](GA::ITracker& t) { t.SuppressKeepAlive(suppress); });
}

RKOSAL_API bool GASetAuxiliaryFlag(bool flag) {
  return OnTracker([&](GA::ITracker& t) { t.SetAuxiliaryFlag(flag); });
}

RKOSAL_API bool GATrackEvent(const RkWChar* category, const RkWChar* action, const RkWChar* label, const RkWChar* value,
                             const RkWChar* page, bool flag) {
  return OnTracker([&](GA::ITracker& t) { t.TrackEvent(category, action, label, value, page, flag); });
}

RKOSAL_API bool GATrackPageView(const RkWChar* page) {
  return OnTracker([&](GA::ITracker& t) { t.TrackPageView(page); });
}

RKOSAL_API bool GATrackPurchase(void* reserved, const RkWChar* itemName, double price, const RkWChar* transactionId,
                                int32_t quantity) {
  return OnTracker([&](GA::ITracker& t) { t.TrackPurchase(reserved, itemName, price, transactionId, quantity); });
}

RKOSAL_API bool GASetProductTrackingName(const RkWChar* name) {
  return OnTracker([&](GA::ITracker& t) { t.SetProductTrackingName(name); });
}

RKOSAL_API bool GATrackException(const RkWChar* module, const RkWChar* address, const RkWChar* version, bool fatal) {
  return OnTracker([&](GA::ITracker& t) { t.TrackException(module, address, version, fatal); });
}

RKOSAL_API bool GARegisterInstall(void) {
  return OnTracker([](GA::ITracker& t) { t.RegisterInstall(); });
}

RKOSAL_API bool GAUnregisterInstall(void) {
  return OnTracker([](GA::ITracker& t) { t.UnregisterInstall(); });
}

RKOSAL_API bool GASetConsent(int analytics, int adUserData, int adPersonalization) {
  bool taken = false;
  OnTracker([&](GA::ITracker& t) { taken = t.SetConsent(analytics, adUserData, adPersonalization); });
  return taken;
}

}  // extern "C"

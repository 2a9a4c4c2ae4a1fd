#pragma once
// The current user's own choice of tracking for a host, kept in the user's
// registry store (platform/registry.h, RegistryRoot::kCurrentUser) beside
// that host's client id: value "Enabled" ("1" or "0") under
// kClientIdKeyPrefix + Md5Text(the executable's path). Unlike install.cfg
// beside the executable, the user's store can be written by every user, and
// it holds that user's choice alone.
#include <string>

namespace gat {

inline constexpr char16_t kUserEnabledValue[] = u"Enabled";

enum class TrackingChoice { kNone, kOn, kOff };

// The recorded choice; kNone when there is none or the store cannot be read.
TrackingChoice ReadUserTrackingChoice(const std::u16string& executablePath);
// Records the choice; false when the store cannot be written.
bool WriteUserTrackingChoice(const std::u16string& executablePath, bool enabled);

// Test support: the recorded choice reads as kNone from now on. Never called
// by the library.
void ForgetUserTrackingChoiceForTesting(const std::u16string& executablePath);

}  // namespace gat

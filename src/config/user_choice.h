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

// The user's consent, recorded beside the choice as value "Consent": three
// digits, analytics, ad user data, ad personalization, each a ConsentValue.
inline constexpr char16_t kUserConsentValue[] = u"Consent";

enum class ConsentValue : int { kNotAsked = 0, kGranted = 1, kDenied = 2 };

struct ConsentChoice {
  ConsentValue analytics = ConsentValue::kGranted;
  ConsentValue adUserData = ConsentValue::kNotAsked;
  ConsentValue adPersonalization = ConsentValue::kNotAsked;
  friend bool operator==(const ConsentChoice&, const ConsentChoice&) = default;
};

// A consent value from its number; false when it is not 0, 1 or 2.
bool ConsentValueFromInt(int number, ConsentValue& value);

// The recorded consent; false when there is none (or it cannot be read).
bool ReadUserConsent(const std::u16string& executablePath, ConsentChoice& consent);
// Records the consent; false when the store cannot be written.
bool WriteUserConsent(const std::u16string& executablePath, const ConsentChoice& consent);

// Test support: the recorded choice reads as kNone from now on. Never called
// by the library.
void ForgetUserTrackingChoiceForTesting(const std::u16string& executablePath);
// Test support: no consent reads as recorded from now on.
void ForgetUserConsentForTesting(const std::u16string& executablePath);

}  // namespace gat

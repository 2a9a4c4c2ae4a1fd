/*
 * Keeps a user's tracking choice and consent for one executable as short registry texts and reads
 * them back. Readers and writers build their key through ChoiceKey, so a caller must pass the same
 * path to both. Reading is strict: a text that is not in the expected form counts as nothing
 * recorded.
 */
#include "config/user_choice.h"

#include "config/identity.h"
#include "platform/registry.h"

namespace gat {

namespace {
std::u16string ChoiceKey(const std::u16string& executablePath) { return kClientIdKeyPrefix + Md5Text(executablePath); }
}  // namespace

TrackingChoice ReadUserTrackingChoice(const std::u16string& executablePath) {
  platform::RegistryKey key;
  if (platform::RegOpenKey(platform::RegistryRoot::kCurrentUser, ChoiceKey(executablePath), platform::kKeyRead, &key) !=
      platform::kErrorSuccess)
    return TrackingChoice::kNone;
  // The comparison is exact, so any text other than these two digits gives kNone, just as a key
  // that cannot be opened does.
  const std::u16string text = ReadRegistryText(key, kUserEnabledValue);
  if (text == u"1") return TrackingChoice::kOn;
  if (text == u"0") return TrackingChoice::kOff;
  return TrackingChoice::kNone;
}

bool WriteUserTrackingChoice(const std::u16string& executablePath, bool enabled) {
  return WriteRegistryText(platform::RegistryRoot::kCurrentUser, ChoiceKey(executablePath), kUserEnabledValue,
                           enabled ? u"1" : u"0") >= 0;
}

bool ConsentValueFromInt(int number, ConsentValue& value) {
  // The range is checked before the cast, so value never holds a number outside the enum and stays
  // untouched on false.
  if (number < 0 || number > 2) return false;
  value = static_cast<ConsentValue>(number);
  return true;
}

bool ReadUserConsent(const std::u16string& executablePath, ConsentChoice& consent) {
  platform::RegistryKey key;
  if (platform::RegOpenKey(platform::RegistryRoot::kCurrentUser, ChoiceKey(executablePath), platform::kKeyRead, &key) !=
      platform::kErrorSuccess)
    return false;
  const std::u16string text = ReadRegistryText(key, kUserConsentValue);
  ConsentValue values[3];
  if (text.size() != 3) return false;
  for (int i = 0; i < 3; ++i) {
    // A character below '0' gives a negative number and one above '2' a number over 2, so both are
    // rejected.
    if (!ConsentValueFromInt(text[i] - u'0', values[i])) return false;
  }
  // Assigned only once all three digits have passed, so a damaged text leaves the caller's consent
  // unchanged.
  consent = ConsentChoice{values[0], values[1], values[2]};
  return true;
}

bool WriteUserConsent(const std::u16string& executablePath, const ConsentChoice& consent) {
  // The order of the digits must match ReadUserConsent: granted, not asked, denied is written as
  // "102".
  const std::u16string text{static_cast<char16_t>(u'0' + static_cast<int>(consent.analytics)),
                            static_cast<char16_t>(u'0' + static_cast<int>(consent.adUserData)),
                            static_cast<char16_t>(u'0' + static_cast<int>(consent.adPersonalization))};
  return WriteRegistryText(platform::RegistryRoot::kCurrentUser, ChoiceKey(executablePath), kUserConsentValue, text) >=
         0;
}

void ForgetUserConsentForTesting(const std::u16string& executablePath) {
  WriteRegistryText(platform::RegistryRoot::kCurrentUser, ChoiceKey(executablePath), kUserConsentValue, u"");
}

void ForgetUserTrackingChoiceForTesting(const std::u16string& executablePath) {
  WriteRegistryText(platform::RegistryRoot::kCurrentUser, ChoiceKey(executablePath), kUserEnabledValue, u"");
}

}  // namespace gat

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
  const std::u16string text = ReadRegistryText(key, kUserEnabledValue);
  if (text == u"1") return TrackingChoice::kOn;
  if (text == u"0") return TrackingChoice::kOff;
  return TrackingChoice::kNone;
}

bool WriteUserTrackingChoice(const std::u16string& executablePath, bool enabled) {
  return WriteRegistryText(platform::RegistryRoot::kCurrentUser, ChoiceKey(executablePath), kUserEnabledValue,
                           enabled ? u"1" : u"0") >= 0;
}

void ForgetUserTrackingChoiceForTesting(const std::u16string& executablePath) {
  WriteRegistryText(platform::RegistryRoot::kCurrentUser, ChoiceKey(executablePath), kUserEnabledValue, u"");
}

}  // namespace gat

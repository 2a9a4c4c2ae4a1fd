#pragma once
// The registry tests' fixture: a private world (config_test_environment.h)
// and helpers that store and read one text value.
#include "config_test_environment.h"
#include "platform/registry.h"

namespace gat::testing {

using namespace gat::platform;

constexpr RegistryRoot kUser = RegistryRoot::kCurrentUser;
constexpr RegistryRoot kMachine = RegistryRoot::kClassesRoot;

class RegistryTest : public ConfigEnvironment {
 protected:
  static std::int32_t SetText(const RegistryKey& key, std::u16string_view name, const std::u16string& text,
                              std::uint32_t type = kRegSz) {
    return RegSetValue(key, name, type, text.c_str(), static_cast<std::uint32_t>(2 * text.size() + 2));
  }
  static std::u16string GetText(const RegistryKey& key, std::u16string_view name) {
    std::uint32_t bytes = 0;
    if (RegQueryValue(key, name, nullptr, nullptr, &bytes) != kErrorSuccess) return u"<none>";
    std::u16string text(bytes / 2, u'\0');
    if (RegQueryValue(key, name, nullptr, text.data(), &bytes) != kErrorSuccess) return u"<error>";
    return std::u16string(text.c_str());
  }
  // A valid store of ours with one value, for the damage tests.
  void MakeStore(RegistryRoot root) {
    RegistryKey key;
    ASSERT_EQ(RegCreateKey(root, u"CLSID\\{X}", kKeyAllAccess, &key, nullptr), kErrorSuccess);
    ASSERT_EQ(SetText(key, u"ID", u"stored"), kErrorSuccess);
  }
};

}  // namespace gat::testing

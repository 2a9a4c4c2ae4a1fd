// The executable's path and the version resources of this machine's files
// (under Wine: Wine's).
#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/module_path.h"
#include "platform/version_info.h"
#include "platform/win/windows_api.h"

namespace gat::platform {
namespace {

// The cast relies on wchar_t being 16 bits wide on Windows, so the units carry over one for one.
std::u16string Utf16(const wchar_t* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

TEST(ModulePathWin, TheExecutableAndItsVersionResource) {
  wchar_t own[MAX_PATH];
  ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  EXPECT_EQ(SystemExecutablePath(), Utf16(own));
  EXPECT_TRUE(PathExists(SystemExecutablePath()));
  // The four units are "C:\" and a NUL. Passed on as a plain C string, the path would end at the
  // NUL and name the drive's root, which exists.
  EXPECT_FALSE(PathExists(std::u16string(u"C:\\\0x", 4)));

  VersionResource none;
  EXPECT_FALSE(none.Load(SystemExecutablePath())) << "test programs carry no version resource";
  EXPECT_TRUE(none.Translations().empty());

  wchar_t system[MAX_PATH];
  ::GetSystemDirectoryW(system, MAX_PATH);
  VersionResource kernel;
  ASSERT_TRUE(kernel.Load(Utf16(system) + u"\\kernel32.dll"));
  const std::vector<VersionTranslation> translations = kernel.Translations();
  ASSERT_FALSE(translations.empty());
  char16_t block[64];
  // Language and code page are four hex digits each, as in \StringFileInfo\040904b0\FileVersion.
  // That makes 36 characters, which fit in the 64 units with the terminator.
  std::swprintf(reinterpret_cast<wchar_t*>(block), 64, L"\\StringFileInfo\\%04x%04x\\FileVersion",
                translations[0].language, translations[0].codePage);
  const std::optional<std::u16string> version = kernel.QueryString(block);
  ASSERT_TRUE(version);
  EXPECT_FALSE(version->empty());
  // A translation the file does not have gives no value, not an empty one.
  EXPECT_FALSE(kernel.QueryString(u"\\StringFileInfo\\ffffffff\\FileVersion"));
}

}  // namespace
}  // namespace gat::platform

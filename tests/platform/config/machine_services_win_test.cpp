// The Win32 services for code pages, environment, module paths, the version
// resource, special folders and machine facts on this machine (under Wine:
// Wine's). Properties are asserted, not Wine's own values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/cpuid.h"
#include "platform/environment.h"
#include "platform/md5.h"
#include "platform/memory_status.h"
#include "platform/module_path.h"
#include "platform/network_adapters.h"
#include "platform/power_status.h"
#include "platform/special_folders.h"
#include "platform/system_name.h"
#include "platform/version_info.h"
#include "platform/win/windows_api.h"
#undef ExpandEnvironmentStrings
#include "support/test_platform.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

// wchar_t is 16 bits wide on Windows, so its units can be read as char16_t unchanged. The length
// comes from the terminator, so the source must have one.
std::u16string Utf16(const wchar_t* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

TEST(CodePageWin, FlagsFollowTheContract) {
  char16_t wide[16];
  char narrow[16];
  EXPECT_EQ(MultiByteToUtf16(1252, 0, "caf\xE9", 4, wide, 16), 4);
  EXPECT_EQ(wide[3], u'\u00e9');
  // U+0101 has no place in code page 1252. Without the flag it costs one byte, '?'; with
  // kCodePageFailOnInvalid the same input makes the whole call return 0.
  EXPECT_EQ(Utf16ToMultiByte(1252, 0, u"\u0101", 1, narrow, 16), 1);
  EXPECT_EQ(narrow[0], '?') << "no look-alike (best fit) for a missing character";
  EXPECT_EQ(Utf16ToMultiByte(1252, kCodePageFailOnInvalid, u"\u0101", 1, narrow, 16), 0);
  // The failure flag must react to a substitution, not to the output byte: a '?' already in the
  // input converts as itself.
  EXPECT_EQ(Utf16ToMultiByte(1252, kCodePageFailOnInvalid, u"?\u00e9", 2, narrow, 16), 2) << "a real '?' is fine";
  // In code page 932 the byte 0x82 opens a two-byte character, so alone it is incomplete.
  EXPECT_EQ(MultiByteToUtf16(932, kCodePageFailOnInvalid, "\x82", 1, wide, 16), 0);
  // 0xD800 is a high surrogate without its partner, which has no UTF-8 form. The valid 'a' before
  // it does not turn the result into a partial success.
  EXPECT_EQ(Utf16ToMultiByte(65001, kCodePageFailOnInvalid, u"a\xD800", 2, narrow, 16), 0);
  // An unmappable byte still takes one unit here, so the count stays 2 and the second unit is '?'.
  EXPECT_EQ(MultiByteToUtf16(65002, 0, "a\xE9", 2, wide, 16), 2);
  EXPECT_EQ(wide[1], u'?');
  EXPECT_EQ(MultiByteToUtf16(1252, 0, "abc", 3, nullptr, 5), 3) << "no buffer: the size";
  // Three units are needed and two fit: the result is 0, not the two that could have been written.
  EXPECT_EQ(MultiByteToUtf16(1252, 0, "abc", 3, wide, 2), 0) << "too small";
  EXPECT_TRUE(IsCodePageAvailable(0));
  EXPECT_TRUE(IsCodePageAvailable(65002));
  EXPECT_FALSE(IsCodePageAvailable(12345));
}

// The lower-case reference finds the upper-case variable. On Linux the same text stays unexpanded,
// as system_services_linux_test.cpp asserts.
TEST(EnvironmentWin, NamesIgnoreCase) {
  gat::testing::ScopedEnv a("GAT_TEST_A", "alpha");
  EXPECT_EQ(ExpandEnvironmentString(u"%gat_test_a%"), u"alpha");
  // Explicit lengths carry the text past its NUL: 12 + 1 + 12 = 25 units in, 5 + 1 + 5 = 11 out.
  EXPECT_EQ(ExpandEnvironmentString(std::u16string(u"%GAT_TEST_A%\0%GAT_TEST_A%", 25)),
            std::u16string(u"alpha\0alpha", 11))
      << "a NUL stays";
}

TEST(ModulePathWin, TheExecutableAndItsVersionResource) {
  wchar_t own[MAX_PATH];
  ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  EXPECT_EQ(SystemExecutablePath(), Utf16(own));
  EXPECT_TRUE(PathExists(SystemExecutablePath()));
  // The four units are "C:\" and a NUL. Cut at the NUL, the path would name the existing drive
  // root, so the NUL itself must make the answer false.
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
  // The query path names the string block by language and code page, each as four hex digits:
  // 0x0409 and 0x04b0 would give 040904b0. The longest result is 36 units and a terminator, well
  // within 64.
  char16_t block[64];
  std::swprintf(reinterpret_cast<wchar_t*>(block), 64, L"\\StringFileInfo\\%04x%04x\\FileVersion",
                translations[0].language, translations[0].codePage);
  const std::optional<std::u16string> version = kernel.QueryString(block);
  ASSERT_TRUE(version);
  EXPECT_FALSE(version->empty());
  EXPECT_FALSE(kernel.QueryString(u"\\StringFileInfo\\ffffffff\\FileVersion"));
}

TEST(SpecialFoldersWin, ShellFoldersEndInTheSeparatorAndExist) {
  std::u16string path;
  ASSERT_TRUE(GetTempFolderPath(path));
  EXPECT_EQ(path.back(), u'\\');
  for (int csidl : {0x24 /* Windows */, 0x25 /* System */, 0x26 /* Program Files */, 0x1A /* AppData */}) {
    ASSERT_TRUE(GetSpecialFolderPath(csidl, path)) << csidl;
    EXPECT_EQ(path.back(), u'\\') << csidl;
    EXPECT_TRUE(PathExists(path)) << csidl;
  }
  // The loop left a valid folder in path, so the empty check after this call shows that a failure
  // clears the output instead of leaving the old value.
  EXPECT_FALSE(GetSpecialFolderPath(0x11 /* the computer: no file system folder */, path));
  EXPECT_TRUE(path.empty());
  EXPECT_FALSE(GetSpecialFolderPath(-1, path));

  // The function is looked up at run time, so the pointer has to be tested before the call below
  // goes through it.
  const KnownFolderPathFunction known = FindKnownFolderPathFunction();
  ASSERT_NE(known, nullptr) << "shell32 is loaded";
  // FOLDERID_Windows {F38BF404-1D43-42F2-9305-67DE0B28FC23}
  const KnownFolderId windows{0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
  ASSERT_TRUE(known(windows, path));
  EXPECT_TRUE(PathExists(path));
  // A path that is already native and ends in one separator comes back unchanged, without a second
  // separator.
  EXPECT_EQ(ToNativeFolderSyntax(u"C:\\a\\"), u"C:\\a\\");
}

TEST(MachineFactsWin, PropertiesOfThisMachine) {
  MemoryStatus memory;
  ASSERT_TRUE(GetMemoryStatus(&memory));
  EXPECT_GT(memory.totalPhys, 0u);
  EXPECT_LE(memory.availPhys, memory.totalPhys);

  PowerStatus power;
  ASSERT_TRUE(GetPowerStatus(&power));
  // Win32 uses 255 for "unknown" in both fields, so a machine without a battery passes as well.
  EXPECT_TRUE(power.acLineStatus <= 1 || power.acLineStatus == 255);
  EXPECT_TRUE(power.batteryLifePercent <= 100 || power.batteryLifePercent == 255);

  const std::u16string system = UserAgentSystemText();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(system.rfind(u"Windows NT ", 0), 0u) << Utf16ToUtf8(system);
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  // GetNativeSystemInfo reports the real processor even to a 32-bit process under WOW64. The
  // suffix must be there exactly when that processor is AMD64, and absent otherwise.
  EXPECT_EQ(system.ends_with(u"; WOW64"), info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_FALSE(MachineArchitecture().empty());

  // A machine without adapters passes: the list may be empty, but no entry may break these rules.
  for (const NetworkAdapter& adapter : EnumerateNetworkAdapters()) {
    EXPECT_FALSE(adapter.name.empty());
    EXPECT_LE(adapter.addressLength, kMaxAdapterAddressLength);
    EXPECT_NE(adapter.gateway, u"0.0.0.0") << "no gateway reads as empty";
  }

  CpuidRegisters regs;
  ASSERT_TRUE(Cpuid(0, 0, &regs));
  EXPECT_GT(regs.eax, 0u);
  // Leaf 0 spells the vendor in the order EBX, EDX, ECX, four bytes each. The thirteenth byte
  // stays zero and ends the text, so a length of 12 means that no register held a zero byte.
  char vendor[13] = {};
  std::memcpy(vendor, &regs.ebx, 4);
  std::memcpy(vendor + 4, &regs.edx, 4);
  std::memcpy(vendor + 8, &regs.ecx, 4);
  EXPECT_EQ(std::strlen(vendor), 12u) << vendor;
  EXPECT_FALSE(Cpuid(0x7FFFFFFF, 0, &regs)) << "beyond the highest basic leaf";

  std::uint8_t digest[kMd5DigestBytes];
  // Three MiB hashed twice shows that a large input works and that no state leaks from one call to
  // the next. The known digests are checked in system_services_test.cpp.
  const std::string big(3u << 20, 'a');
  ASSERT_TRUE(Md5Digest(big.data(), big.size(), digest));
  std::uint8_t again[kMd5DigestBytes];
  ASSERT_TRUE(Md5Digest(big.data(), big.size(), again));
  EXPECT_EQ(std::memcmp(digest, again, kMd5DigestBytes), 0);
}

}  // namespace
}  // namespace gat::platform

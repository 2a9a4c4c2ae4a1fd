// Random bytes as install.cfg and as a version sidecar, through every reader
// and the writer. Run under ASan and UBSan this catches any read past a
// buffer; the checks below catch lost or corrupted values.
#include <random>

#include "../platform/config/config_test_environment.h"
#include "platform/ini_file.h"
#include "platform/version_info.h"

namespace gat::testing {
namespace {

// Bytes biased towards the format's structure, so that sections, keys,
// quotes and line ends meet in odd combinations.
std::string RandomIniBytes(std::mt19937& rng) {
  static const char* const kPieces[] = {"[",
                                        "]",
                                        "=",
                                        "\n",
                                        "\r\n",
                                        "\r",
                                        ";",
                                        "\"",
                                        "'",
                                        " ",
                                        "\t",
                                        "UA",
                                        "install",
                                        "URL",
                                        "Id",
                                        "Enabled",
                                        "1",
                                        "ProductName",
                                        "VarFileInfo",
                                        "Translation",
                                        "StringFileInfo\\040904b0",
                                        "0409 04b0",
                                        "ProductVersion",
                                        "\xEF\xBB\xBF",
                                        "\xC3",
                                        "\xA9",
                                        "\xFF",
                                        "\xED\xA0\x80",
                                        ""};  // "" stands for a NUL byte
  std::uniform_int_distribution<int> length(0, 400);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> piece(0, static_cast<int>(std::size(kPieces)) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  const int n = length(rng);
  for (int i = 0; i < n; ++i) {
    if (kind(rng) == 0) out.push_back(static_cast<char>(byte(rng)));
    else if (const char* p = kPieces[piece(rng)]; *p) out += p;
    else out.push_back('\0');
  }
  return out;
}

// The same bytes as a UTF-16 file (each byte widened to one unit, now and
// then a random high byte and a stray odd last byte), little- or big-endian.
std::string AsUtf16File(const std::string& bytes, bool bigEndian, std::mt19937& rng) {
  std::uniform_int_distribution<int> odd(0, 15), byte(0, 255);
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : bytes) {
    const char high = odd(rng) == 0 ? static_cast<char>(byte(rng)) : '\0';
    out += bigEndian ? std::string{high, c} : std::string{c, high};
  }
  if (odd(rng) == 0) out.push_back(static_cast<char>(byte(rng)));
  return out;
}

class ConfigFuzzTest : public ConfigEnvironment {};

TEST_F(ConfigFuzzTest, RandomInstallCfgAndSidecarNeverBreakTheReaders) {
  std::mt19937 rng(20261223);
  const char16_t* const kSections[] = {u"UA", u"install", u"VarFileInfo", u"StringFileInfo\\040904b0"};
  const char16_t* const kKeys[] = {u"URL", u"Id", u"Enabled", u"ProductName", u"Translation", u"PingTimeOut"};
  for (int round = 0; round < 260; ++round) {
    std::string bytes = RandomIniBytes(rng);
    if (round >= 200) bytes = AsUtf16File(bytes, round % 2 != 0, rng);
    WriteFile(InstallCfg(), bytes);
    WriteFile(AppDir() / "host.version", bytes);
    ResetConfigCachesForTesting();

    TrackerConfig config;
    config.ResolveProductTrackingName(u"");
    config.ReloadForModule(U(Executable()));
    for (const char16_t* section : kSections) {
      for (const char16_t* key : kKeys) {
        ReadSettingText(section, key, u"d", u"");
        ReadSettingInt(section, key, 3, u"");
        ReadVersionString(U(Executable()), key);
      }
    }
    ReadProductVersion(U(Executable()));
    platform::VersionResource resource;
    if (resource.Load(U(Executable()))) resource.Translations();

    // A write lands, reads back, and leaves the other values as they were.
    const std::u16string before = ReadSettingText(u"UA", u"Id", u"<none>", u"");
    ASSERT_TRUE(WriteSetting(u"install", u"tracking", u"1", u"")) << round;
    EXPECT_EQ(ReadSettingText(u"install", u"tracking", u"", u""), u"1") << round;
    EXPECT_EQ(ReadSettingText(u"UA", u"Id", u"<none>", u""), before) << round;
    config.SetEnabled(round % 2 == 0);
    EXPECT_EQ(ReadSettingInt(u"UA", u"Enabled", 7, u""), round % 2 == 0 ? 1u : 0u) << round;
  }
}

TEST_F(ConfigFuzzTest, TruncationsOfAValidFileReadAsPrefixesOrDefaults) {
  const std::string full =
      "\xEF\xBB\xBF[UA]\r\nURL=\"https://127.0.0.1/collect\"\r\nId=UA-1\r\nEnabled=1\r\n[install]\r\nphash=p\r\n";
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    WriteFile(InstallCfg(), full.substr(0, cut));
    WriteFile(AppDir() / "host.version", full.substr(0, cut));
    TrackerConfig config;
    const std::u16string id = config.m_id;
    EXPECT_TRUE(id.empty() || std::u16string(u"UA-1").rfind(id, 0) == 0) << cut << ": " << N(id);
    EXPECT_TRUE(config.m_enabled == (cut >= full.find("Enabled=1") + 9)) << cut;
    ReadVersionString(U(Executable()), u"ProductName");
  }
}

TEST_F(ConfigFuzzTest, DamagedRegistryStoresNeverBreakTheIdentityRoutines) {
  TrackerConfig seed;  // a valid pair of stores with ids in them
  const std::string machine = ReadFile(MachineStore());
  const std::string user = ReadFile(UserStore());
  // The stores are database files on POSIX; the Windows registry has none to damage.
  if (machine.empty() && !fs::exists(MachineStore())) GTEST_SKIP() << "the stores are not files here";
  ASSERT_FALSE(machine.empty());
  std::mt19937 rng(4242);
  for (int round = 0; round < 60; ++round) {
    std::string m = machine, u = user;
    std::uniform_int_distribution<std::size_t> at(0, m.size() - 1);
    std::uniform_int_distribution<int> count(1, 40), byte(0, 255);
    for (int i = count(rng); i > 0; --i) m[at(rng)] = static_cast<char>(byte(rng));
    for (int i = count(rng); i > 0; --i) u[at(rng) % u.size()] = static_cast<char>(byte(rng));
    if (round % 3 == 0) m.resize(at(rng));
    WriteFile(MachineStore(), m);
    WriteFile(UserStore(), u);
    fs::remove(MachineStore().string() + "-journal");
    fs::remove(UserStore().string() + "-journal");
    ResetIdentityCachesForTesting();
    TrackerConfig config;
    EXPECT_FALSE(GetMachineId().empty()) << round;
    EXPECT_EQ(config.m_clientId.size(), 36u) << round;
    platform::RegistryKey key;
    if (platform::RegOpenKey(platform::RegistryRoot::kClassesRoot, kMachineIdKey, platform::kKeyRead, &key) ==
        platform::kErrorSuccess)
      ReadRegistryText(key, kMachineIdValue);
  }
}

}  // namespace
}  // namespace gat::testing

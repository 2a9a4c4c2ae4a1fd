/*
 * Checks how TrackerConfig and the setting routines read and write install.cfg, on real files in
 * the directories of ConfigEnvironment. A test writes the settings and, where needed, a version
 * sidecar, then builds a TrackerConfig, whose constructor reads them, and compares its fields or
 * the bytes left on disk. ReloadForModule moves a config to another module's settings, while
 * SetEnabled writes to the default file and to the user's own store. The program directory and the
 * executable's product version are cached for the process, so a test that changes their source
 * within its run must call ResetConfigCachesForTesting to see the change.
 */
#include "config/tracker_config.h"

#include "../platform/config/config_test_environment.h"
#include "support/test_version_resource.h"

namespace gat::testing {
namespace {

// Values differ from the defaults, such as PingTimeOut 60000 against 300000 and SendTimeOut 20
// against 150, so a key that is not read shows up. The text must end with a line break because
// tests append further sections to it.
const char kFullSettings[] =
    "[UA]\r\n"
    "URL=https://127.0.0.1:9/collect\r\n"
    "Version=2\r\n"
    "Id=UA-12345-6\r\n"
    "Enabled=1\r\n"
    "Debug=1\r\n"
    "PingTimeOut=60000\r\n"
    "SendTimeOut=20\r\n"
    "[install]\r\n"
    "phash=partner7\r\n"
    "language=de_DE\r\n"
    "RegKey=APP-1\r\n"
    "InstallType=web\r\n";

// The translation "0409 04b0" selects the string table 040904b0. In the product version only the
// commas are replaced and the blanks stay, so "2, 1, 0, 7" is read as "2. 1. 0. 7".
const char kEditorSidecar[] =
    "[VarFileInfo]\nTranslation=0409 04b0\n[StringFileInfo\\040904b0]\nProductName=Editor\n"
    "ProductVersion=2, 1, 0, 7\n";

class TrackerConfigTest : public ConfigEnvironment {
 protected:
  // Returns the raw contents, so that comparisons also cover line endings, the byte order mark and
  // comments.
  std::string Settings() const { return ReadFile(InstallCfg()); }
};

TEST_F(TrackerConfigTest, WithoutInstallCfgEveryValueIsItsDefault) {
  TrackerConfig config;
  config.ResolveProductTrackingName(u"");
  EXPECT_EQ(config.m_url, kDefaultCollectionUrl);
  EXPECT_EQ(config.m_version, u"1");
  EXPECT_EQ(config.m_id, u"");
  // Both ids exist without any settings file; only their lengths are compared here, not their
  // values.
  EXPECT_EQ(config.m_userId.size(), 32u);
  EXPECT_EQ(config.m_clientId.size(), 36u);
  EXPECT_EQ(config.m_modulePath, U(Executable()));
  EXPECT_EQ(config.m_productVersion, u"");
  // The constructor records the default path even though no such file exists. A reload for a
  // module without its own install.cfg leaves this field empty instead.
  EXPECT_EQ(config.m_configPath, U(InstallCfg()));
  EXPECT_EQ(config.m_phash, u"");
  EXPECT_EQ(config.m_language, u"");
  EXPECT_EQ(config.m_regKey, u"");
  EXPECT_EQ(config.m_installType, u"");
  EXPECT_FALSE(config.m_enabled);
  EXPECT_FALSE(config.m_debug);
  EXPECT_EQ(config.m_pingTimeOut, 300000u);
  EXPECT_EQ(config.m_sendTimeOut, 150u);
  EXPECT_EQ(config.m_productTrackingName, u"") << "no name, no settings, no version resource";
  EXPECT_FALSE(fs::exists(InstallCfg())) << "reading creates nothing";
}

TEST_F(TrackerConfigTest, ReadsEverySettingFromInstallCfgAndTheVersionResource) {
  WriteFile(InstallCfg(), kFullSettings);
  WriteModuleVersion(AppDir() / "host", kEditorSidecar);
  TrackerConfig config;
  EXPECT_EQ(config.m_url, u"https://127.0.0.1:9/collect");
  EXPECT_EQ(config.m_version, u"2");
  EXPECT_EQ(config.m_id, u"UA-12345-6");
  EXPECT_EQ(config.m_phash, u"partner7");
  EXPECT_EQ(config.m_language, u"de_DE") << "kept as written; the session part lower-cases it";
  EXPECT_EQ(config.m_regKey, u"APP-1");
  EXPECT_EQ(config.m_installType, u"web");
  EXPECT_TRUE(config.m_enabled);
  EXPECT_TRUE(config.m_debug);
  EXPECT_EQ(config.m_pingTimeOut, 60000u);
  EXPECT_EQ(config.m_sendTimeOut, 20u);
  EXPECT_EQ(config.m_productVersion, u"2. 1. 0. 7");
  EXPECT_EQ(config.m_productTrackingName, u"") << "resolved only on request";
  config.ResolveProductTrackingName(u"");
  EXPECT_EQ(config.m_productTrackingName, u"Editor");
}

TEST_F(TrackerConfigTest, SwitchesAreOnOnlyForExactlyOne) {
  struct Case {
    const char* value;
    bool on;
  };
  // The value is compared as a number, so surrounding blanks and a leading zero still give 1. The
  // last case is 2^32 + 1, which would turn into 1 if it were cut to 32 bits, and must stay off.
  for (const Case& c :
       {Case{"1", true}, Case{" 1 ", true}, Case{"01", true}, Case{"0", false}, Case{"2", false}, Case{"yes", false},
        Case{"true", false}, Case{"", false}, Case{"-1", false}, Case{"4294967297", false}}) {
    WriteFile(InstallCfg(), std::string("[UA]\nEnabled=") + c.value + "\nDebug=" + c.value + "\n");
    TrackerConfig config;
    EXPECT_EQ(config.m_enabled, c.on) << c.value;
    EXPECT_EQ(config.m_debug, c.on) << c.value;
  }
}

TEST_F(TrackerConfigTest, ReadsValuesOfAnyLengthInFull) {
  // The lengths come in neighbouring groups so that a fixed buffer would cut at least one of them;
  // the longest is 1048576 characters.
  for (std::size_t length : {253u, 254u, 255u, 509u, 510u, 600u, 1019u, 1020u, 1u << 20}) {
    std::u16string value(length, u'u');
    // Distinct first and last characters make a value that lost either end differ from the
    // expected one. The Id line after it shows that reading goes on at the right place behind a
    // long line.
    value.front() = u'<';
    value.back() = u'>';
    WriteFile(InstallCfg(), "[UA]\nURL=" + N(value) + "\nId=after\n");
    EXPECT_EQ(ReadSettingText(u"UA", u"URL", u"", u""), value) << length;
    EXPECT_EQ(ReadSettingText(u"UA", u"Id", u"", u""), u"after") << length;
  }
  WriteFile(InstallCfg(), "[UA]\nURL=" + std::string(600, 'x') + "\n");
  TrackerConfig config;
  EXPECT_EQ(config.m_url, std::u16string(600, u'x'));
}

TEST_F(TrackerConfigTest, SettingRoutinesUseTheDefaultFileForAnEmptyName) {
  WriteFile(InstallCfg(), "[UA]\nId=default\nPingTimeOut=5\n");
  WriteFile(Root() / "other.cfg", "[UA]\nId=other\n");
  EXPECT_EQ(ReadSettingText(u"UA", u"Id", u"", u""), u"default");
  EXPECT_EQ(ReadSettingText(u"UA", u"Id", u"", U(Root() / "other.cfg")), u"other");
  EXPECT_EQ(ReadSettingText(u"UA", u"Missing", u"fallback", u""), u"fallback");
  EXPECT_EQ(ReadSettingInt(u"UA", u"PingTimeOut", 1, u""), 5u);
  // A key missing from a named file gives the caller's default, 1, and not the 5 that the default
  // file holds.
  EXPECT_EQ(ReadSettingInt(u"UA", u"PingTimeOut", 1, U(Root() / "other.cfg")), 1u);
  EXPECT_TRUE(WriteSetting(u"install", u"tracking", u"1", u""));
  // A missing section is added at the end of the file, and the existing lines keep their order and
  // text.
  EXPECT_EQ(Settings(), "[UA]\nId=default\nPingTimeOut=5\n[install]\ntracking=1\n");
  EXPECT_FALSE(WriteSetting(u"UA", u"Id", u"x", U(Root() / "blocked/dir/f.cfg")));
}

TEST_F(TrackerConfigTest, SetEnabledWritesBothKeysIntoTheDefaultFileOnly) {
  // Enabled is 0 here and 1 in the module's file, so the value after the reload tells which file
  // was read.
  WriteFile(InstallCfg(), "; installer\r\n[UA]\r\nId=UA-1\r\nEnabled=0\r\n");
  const fs::path plugins = Root() / "plugins";
  WriteFile(plugins / "plugin.so", "ELF");
  WriteFile(plugins / "install.cfg", "[UA]\nEnabled=1\n");
  TrackerConfig config;
  config.ReloadForModule(U(plugins / "plugin.so"));
  ASSERT_EQ(config.m_configPath, U(plugins / "install.cfg"));
  EXPECT_TRUE(config.m_enabled);

  config.SetEnabled(false);
  EXPECT_FALSE(config.m_enabled);
  // The new section takes over the CRLF endings of the file, and the installer's comment survives.
  // The next call changes both keys in place instead of adding them a second time.
  EXPECT_EQ(Settings(), "; installer\r\n[UA]\r\nId=UA-1\r\nEnabled=0\r\n[install]\r\ntracking=0\r\n");
  config.SetEnabled(true);
  EXPECT_EQ(Settings(), "; installer\r\n[UA]\r\nId=UA-1\r\nEnabled=1\r\n[install]\r\ntracking=1\r\n");
  EXPECT_EQ(ReadFile(plugins / "install.cfg"), "[UA]\nEnabled=1\n") << "the module's file is never written";

  // Replacing the program directory with a plain file makes the write to install.cfg fail. The
  // switch in memory must follow the call all the same.
  fs::remove_all(AppDir());
  WriteFile(Root() / "app", "not a directory");
  config.SetEnabled(false);  // cannot be written: ignored
  EXPECT_FALSE(config.m_enabled);
}

// The user's own store keeps the choice: it wins over Enabled of install.cfg
// at the next start (here: after an installer wrote the file again), also
// when install.cfg cannot be written, and a user without a recorded choice
// follows install.cfg.
TEST_F(TrackerConfigTest, TheUsersRecordedChoiceWinsOverInstallCfg) {
  // Builds a new config on each call, so the answer comes from what is stored and not from an
  // earlier object.
  auto startsEnabled = [] {
    TrackerConfig config;  // LoadIdentity reads the choice, as the tracker does before its first hit
    return config.m_enabled.load();
  };
  WriteFile(InstallCfg(), "[UA]\nId=UA-1\nEnabled=1\n");
  {
    TrackerConfig config;
    EXPECT_TRUE(config.m_enabled);
    config.SetEnabled(false);
  }
  EXPECT_EQ(Settings(), "[UA]\nId=UA-1\nEnabled=0\n[install]\ntracking=0\n");
  // The file says 1 again while the user's store still holds the refusal, so the two sources
  // disagree and the result shows which one wins.
  WriteFile(InstallCfg(), "[UA]\nId=UA-1\nEnabled=1\n");
  EXPECT_FALSE(startsEnabled()) << "the user opted out";
  {
    // A module's own install.cfg does not override it either.
    const fs::path plugins = Root() / "plugins";
    WriteFile(plugins / "plugin.so", "ELF");
    WriteFile(plugins / "install.cfg", "[UA]\nEnabled=1\n");
    TrackerConfig config;
    config.ReloadForModule(U(plugins / "plugin.so"));
    EXPECT_FALSE(config.m_enabled);
  }

  // Opting in while install.cfg cannot be written (here its folder is a file).
  WriteFile(InstallCfg(), "[UA]\nId=UA-1\nEnabled=0\n");
  const std::string settings = Settings();
  // The directory is moved aside rather than deleted, so that install.cfg can be put back and
  // compared with its text from before the failed write.
  const fs::path moved = Root() / "app-moved";
  fs::rename(AppDir(), moved);
  WriteFile(Root() / "app", "not a directory");
  {
    TrackerConfig config;
    config.SetEnabled(true);
    EXPECT_TRUE(config.m_enabled);
  }
  fs::remove(Root() / "app");
  fs::rename(moved, AppDir());
  EXPECT_EQ(Settings(), settings) << "not written";
  EXPECT_TRUE(startsEnabled()) << "the user opted in";

  // Another user (an empty store of their own) follows install.cfg.
  ClearUserStore();
  // With the store empty, Enabled=0 in install.cfg decides. The same file gave true just before,
  // which shows that the earlier result came from the store.
  EXPECT_FALSE(startsEnabled());
}

TEST_F(TrackerConfigTest, AnInstallerWrittenUtf16InstallCfgIsReadAndStaysUtf16) {
  const std::u16string text = u"[UA]\r\nId=UA-W\r\nEnabled=0\r\n[install]\r\nlanguage=fr_FR\r\n";
  // Builds the file's bytes: the mark FF FE, then the low byte of each unit before the high one,
  // so "[" becomes 5B 00. The braces in std::string{...} make a string of exactly two chars, zero
  // bytes included; parentheses would select the constructor taking a count and a character.
  auto utf16le = [](std::u16string_view t) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : t) bytes += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return bytes;
  };
  WriteFile(InstallCfg(), utf16le(text));
  TrackerConfig config;
  EXPECT_EQ(config.m_id, u"UA-W");
  EXPECT_EQ(config.m_language, u"fr_FR");
  EXPECT_FALSE(config.m_enabled);
  config.SetEnabled(true);
  // The added tracking key is written in UTF-16 as well, at the end of the existing [install]
  // section, and the byte order mark is not repeated.
  EXPECT_EQ(Settings(), utf16le(u"[UA]\r\nId=UA-W\r\nEnabled=1\r\n[install]\r\nlanguage=fr_FR\r\ntracking=1\r\n"));
}

TEST_F(TrackerConfigTest, ReloadForModuleFollowsTheModuleAndItsSettings) {
  WriteFile(InstallCfg(), kFullSettings);
  TrackerConfig config;
  config.ResolveProductTrackingName(u"Named");
  const std::u16string userId = config.m_userId, firstClientId = config.m_clientId;

  // A module beside its own install.cfg and version resource.
  const fs::path withCfg = Root() / "mod1";
  WriteFile(withCfg / "lib.so", "ELF");
  WriteModuleVersion(withCfg / "lib.so", kEditorSidecar);
  // RegKey, Debug and PingTimeOut are set here to values other than those already loaded, to show
  // that a reload passes over them: they must still be APP-1, true and 60000 afterwards.
  WriteFile(withCfg / "install.cfg",
            "[UA]\nURL=https://127.0.0.1:8/c\nId=UA-MOD\nEnabled=0\nDebug=0\nPingTimeOut=1\n"
            "[install]\nphash=modphash\nlanguage=fr_FR\nRegKey=MODKEY\n");
  config.ReloadForModule(U(withCfg / "lib.so"));
  EXPECT_EQ(config.m_modulePath, U(withCfg / "lib.so"));
  EXPECT_EQ(config.m_configPath, U(withCfg / "install.cfg"));
  EXPECT_EQ(config.m_productVersion, u"2. 1. 0. 7");
  EXPECT_EQ(config.m_url, u"https://127.0.0.1:8/c");
  EXPECT_EQ(config.m_version, u"1") << "read again: the module's file has none";
  EXPECT_EQ(config.m_id, u"UA-MOD");
  EXPECT_EQ(config.m_phash, u"modphash");
  EXPECT_FALSE(config.m_enabled);
  EXPECT_EQ(config.m_language, u"fr_FR");
  // Values that a reload keeps.
  EXPECT_EQ(config.m_regKey, u"APP-1");
  EXPECT_EQ(config.m_installType, u"web");
  EXPECT_TRUE(config.m_debug);
  EXPECT_EQ(config.m_pingTimeOut, 60000u);
  EXPECT_EQ(config.m_sendTimeOut, 20u);
  EXPECT_EQ(config.m_productTrackingName, u"Named");
  EXPECT_EQ(config.m_userId, userId);
  const std::u16string moduleClientId = config.m_clientId;
  EXPECT_NE(moduleClientId, firstClientId) << "the client id follows the module path";

  // A module in a directory without install.cfg: the default file is read.
  const fs::path bare = Root() / "mod2";
  WriteFile(bare / "lib.so", "ELF");
  config.ReloadForModule(U(bare / "lib.so"));
  // An empty path marks that the module has no settings file of its own. The values below are
  // those of the default file again, so nothing of the previous module's settings is left,
  // Enabled=0 included.
  EXPECT_EQ(config.m_configPath, u"");
  EXPECT_EQ(config.m_productVersion, u"") << "the new module has no version resource";
  EXPECT_EQ(config.m_url, u"https://127.0.0.1:9/collect");
  EXPECT_EQ(config.m_id, u"UA-12345-6");
  EXPECT_TRUE(config.m_enabled);
  EXPECT_EQ(config.m_language, u"de_DE");
  EXPECT_NE(config.m_clientId, moduleClientId);

  // Back to the first module: its stored client id.
  config.ReloadForModule(U(withCfg / "lib.so"));
  EXPECT_EQ(config.m_clientId, moduleClientId);
}

TEST_F(TrackerConfigTest, Ga4SectionIsReadLikeTheUaKeys) {
  {
    TrackerConfig config;
    EXPECT_EQ(config.m_ga4MeasurementId, u"");
    EXPECT_EQ(config.m_ga4ApiSecret, u"");
    EXPECT_EQ(config.m_ga4Url, kDefaultGa4CollectionUrl);
    EXPECT_EQ(config.m_ga4Currency, u"");
    EXPECT_FALSE(config.Ga4Configured());
    EXPECT_TRUE(config.V1Configured()) << "without GA4, v1 is the destination, tracking id or not";
  }
  // Section and key names match regardless of case, and quotes around a value are removed:
  // measurementid="G-ABC123" is read as G-ABC123.
  WriteFile(InstallCfg(), std::string(kFullSettings) +
                              "[ga4]\r\nmeasurementid=\"G-ABC123\"\r\nAPISECRET=s3cr3t\r\n"
                              "Url=https://region1.example/mp/collect\r\nCurrency=EUR\r\n");
  TrackerConfig config;
  EXPECT_EQ(config.m_ga4MeasurementId, u"G-ABC123");
  EXPECT_EQ(config.m_ga4ApiSecret, u"s3cr3t");
  EXPECT_EQ(config.m_ga4Url, u"https://region1.example/mp/collect");
  EXPECT_EQ(config.m_ga4Currency, u"EUR");
  EXPECT_TRUE(config.Ga4Configured());
  EXPECT_TRUE(config.V1Configured());
  // V1Configured follows the current fields rather than an answer fixed at loading. Once GA4 is
  // configured, v1 counts as a destination only with a tracking id.
  config.m_id.clear();
  EXPECT_FALSE(config.V1Configured()) << "GA4 alone";

  // A module whose install.cfg has no [GA4] section: GA4 is off for it.
  const fs::path module = Root() / "mod3";
  WriteFile(module / "lib.so", "ELF");
  WriteFile(module / "install.cfg", "[UA]\nId=UA-MOD\n");
  // The GA4 values loaded from the default file must not carry over to the module: its own file is
  // the only source, and the URL goes back to its default.
  config.ReloadForModule(U(module / "lib.so"));
  EXPECT_FALSE(config.Ga4Configured());
  EXPECT_EQ(config.m_ga4Url, kDefaultGa4CollectionUrl);
}

TEST_F(TrackerConfigTest, DeliverySectionHasItsDefaultsAndBounds) {
  // Rows are appended to the full settings, so each tests only its [Delivery] lines. In the last
  // row Durable=2 is off, a SpoolLimit of 0 gives the default of 4194304 bytes, and RetryMax=10 is
  // raised to RetryMin, 5000.
  struct Row {
    const char* section;
    bool durable;
    std::uint32_t spoolLimit, retryMin, retryMax;
  } rows[] = {
      {"", false, 4u << 20, 2000, 300000},
      {"[Delivery]\r\nDurable=1\r\n", true, 4u << 20, 2000, 300000},
      {"[delivery]\r\ndurable=\"1\"\r\nSpoolLimit=65536\r\nRetryMin=150\r\nRetryMax=400\r\n", true, 65536, 150, 400},
      {"[Delivery]\r\nDurable=2\r\nSpoolLimit=0\r\nRetryMin=5000\r\nRetryMax=10\r\n", false, 4u << 20, 5000, 5000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.section);
    WriteFile(InstallCfg(), std::string(kFullSettings) + row.section);
    TrackerConfig config;
    EXPECT_EQ(config.m_delivery.durable, row.durable);
    EXPECT_EQ(config.m_delivery.spoolLimit, row.spoolLimit);
    EXPECT_EQ(config.m_delivery.retryMinMs, row.retryMin);
    EXPECT_EQ(config.m_delivery.retryMaxMs, row.retryMax);
  }
  // StopFlush: 0 (queued hits dropped at a stop) unless set.
  for (const auto& [section, flushMs] : {std::pair<const char*, std::uint32_t>{"", 0},
                                         {"[Delivery]\r\nStopFlush=1500\r\n", 1500},
                                         {"[Delivery]\r\nStopFlush=2s\r\n", 2000},
                                         {"[Delivery]\r\nStopFlush=5min\r\n", 60000}}) {
    WriteFile(InstallCfg(), std::string(kFullSettings) + section);
    TrackerConfig config;
    EXPECT_EQ(config.m_delivery.stopFlushMs, flushMs) << section;
  }
}

// Sizes and times take a unit or none; anything else is the default, and a
// value past a bound is that bound: never a limit nothing fits in, never a
// retry loop without a pause.
TEST_F(TrackerConfigTest, DeliveryAmountsTakeUnitsAndStayWithinTheirBounds) {
  constexpr std::uint32_t kMiB = 1u << 20;
  // SpoolLimit stays within 8192 and 2^30 bytes, the retry times within 100 and 3600000 ms. Signs,
  // fractions, exponents, unknown units and a unit without a number give the default. Zero differs
  // by key: SpoolLimit falls back to 4 MiB, whereas RetryMin is raised to 100. A number too long
  // for 64 bits must end at the upper bound and not wrap around.
  struct Row {
    const char* key;
    const char* value;
    std::uint32_t expected;
  } rows[] = {
      {"SpoolLimit", "4M", 4 * kMiB},
      {"SpoolLimit", "64 KiB", 65536},
      {"SpoolLimit", "2gb", 1u << 30},
      {"SpoolLimit", "1e6", 4 * kMiB},
      {"SpoolLimit", "abc", 4 * kMiB},
      {"SpoolLimit", "-5", 4 * kMiB},
      {"SpoolLimit", "2.5M", 4 * kMiB},
      {"SpoolLimit", "4X", 4 * kMiB},
      {"SpoolLimit", "0", 4 * kMiB},
      {"SpoolLimit", "8192", 8192},
      {"SpoolLimit", "8191", 8192},
      {"SpoolLimit", "1024M", 1u << 30},
      {"SpoolLimit", "1025M", 1u << 30},
      {"SpoolLimit", "99999999999999999999999", 1u << 30},
      {"RetryMin", "100", 100},
      {"RetryMin", "99", 100},
      {"RetryMin", "0", 100},
      {"RetryMin", "abc", 2000},
      {"RetryMin", "-5", 2000},
      {"RetryMin", "1e3", 2000},
      {"RetryMin", "ms", 2000},
      {"SpoolLimit", "M", 4 * kMiB},
      {"RetryMin", "3s", 3000},
      {"RetryMin", "1 min", 60000},
      {"RetryMin", "250ms", 250},
      {"RetryMin", "3600000", 3600000},
      {"RetryMin", "3600001", 3600000},
      {"RetryMax", "60min", 3600000},
      {"RetryMax", "61min", 3600000},
      {"RetryMax", "10", 2000},  // then raised to RetryMin
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + "=" + row.value);
    WriteFile(InstallCfg(), std::string(kFullSettings) + "[Delivery]\r\n" + row.key + "=" + row.value + "\r\n");
    const TrackerConfig config(TrackerConfig::WithoutIdentity{});
    const DeliverySettings& d = config.m_delivery;
    // Picks the field that belongs to the row's key; a key other than SpoolLimit and RetryMin is
    // compared with retryMaxMs, so a row for a new key needs its own branch.
    EXPECT_EQ(std::string(row.key) == "SpoolLimit" ? d.spoolLimit
              : std::string(row.key) == "RetryMin" ? d.retryMinMs
                                                   : d.retryMaxMs,
              row.expected);
  }
}

TEST_F(TrackerConfigTest, ReloadForModuleIgnoresEmptyAndMissingPaths) {
  WriteFile(InstallCfg(), kFullSettings);
  TrackerConfig config;
  const std::u16string clientId = config.m_clientId;
  // The last path has Windows form and names no file here. In each case the reload must leave the
  // config as it was, client id included, instead of loading half of a new module.
  for (const std::u16string& path : {std::u16string(), U(Root() / "missing.so"), std::u16string(u"C:\\x\\y.dll")}) {
    config.ReloadForModule(path);
    EXPECT_EQ(config.m_modulePath, U(Executable()));
    EXPECT_EQ(config.m_configPath, U(InstallCfg()));
    EXPECT_EQ(config.m_id, u"UA-12345-6");
    EXPECT_EQ(config.m_clientId, clientId);
  }
}

TEST_F(TrackerConfigTest, ProductTrackingNameTakesTheFirstNonEmptySource) {
  struct Case {
    const char* name;
    const char16_t* argument;
    const char* install;  // the [install] lines
    bool sidecar;
    const char16_t* expected;
  };
  // Each case takes away the source that won before, so the next in order must supply the name. In
  // the third, ProductTrackingName is present but empty and counts as absent.
  const Case cases[] = {
      {"argument", u"Arg", "ProductTrackingName=PTN\nProductName=PN\n", true, u"Arg"},
      {"ProductTrackingName", u"", "ProductTrackingName=PTN\nProductName=PN\n", true, u"PTN"},
      {"ProductName", u"", "ProductTrackingName=\nProductName=PN\n", true, u"PN"},
      {"version resource", u"", "", true, u"Editor"},
      {"nothing", u"", "", false, u""},
  };
  for (const Case& c : cases) {
    WriteFile(InstallCfg(), std::string("[install]\n") + c.install);
    if (c.sidecar) WriteModuleVersion(AppDir() / "host", kEditorSidecar);
    else RemoveModuleVersion(AppDir() / "host");
    // The caches outlive a TrackerConfig; without the reset a case could see version data from the
    // one before it.
    ResetConfigCachesForTesting();
    TrackerConfig config;
    config.ResolveProductTrackingName(c.argument);
    EXPECT_EQ(config.m_productTrackingName, c.expected) << c.name;
  }
}

TEST_F(TrackerConfigTest, VersionStringsComeFromTheFirstTranslationOnly) {
  const fs::path module = AppDir() / "m.so";
  WriteFile(module, "ELF");
  struct Case {
    const char* name;
    const char* sidecar;
    const char16_t* productName;
    const char16_t* productVersion;
  };
  // In the second case the first pair, 0407 04e4, points to a table that does not exist. The
  // result is empty although the table of the second pair holds a name, so there is no search
  // through further translations.
  const Case cases[] = {
      {"typical", kEditorSidecar, u"Editor", u"2. 1. 0. 7"},
      {"second translation not used",
       "[VarFileInfo]\nTranslation=0407 04e4 0409 04b0\n[StringFileInfo\\040904b0]\nProductName=E\n", u"", u""},
      {"no translation", "[StringFileInfo\\040904b0]\nProductName=E\n", u"", u""},
      {"string missing", "[VarFileInfo]\nTranslation=0409 04b0\n[StringFileInfo\\040904b0]\nOther=1\n", u"", u""},
      {"commas without blanks",
       "[VarFileInfo]\nTranslation=0409 04b0\n[StringFileInfo\\040904b0]\nProductVersion=3,0\n", u"", u"3.0"},
      {"no sidecar", nullptr, u"", u""},
  };
  for (const Case& c : cases) {
    // Removes the sidecar of the previous case first; the last case has none and would otherwise
    // read an old one.
    RemoveModuleVersion(AppDir() / "m.so");
    if (c.sidecar) WriteModuleVersion(AppDir() / "m.so", c.sidecar);
    EXPECT_EQ(ReadVersionString(U(module), u"ProductName"), c.productName) << c.name;
    EXPECT_EQ(ReadProductVersion(U(module)), c.productVersion) << c.name;
  }
}

// Gives a path with backslashes, so that cutting at that separator is tested whatever platform the
// tests run on.
std::u16string WindowsHost() { return u"C:\\Programs\\Host\\host.exe"; }
std::u16string NoPath() { return u""; }

TEST_F(TrackerConfigTest, ProgramDirectoryIsCutAtTheLastSeparatorAndCached) {
  // Joining with an empty name leaves a trailing separator, which the program directory is
  // expected to carry: the settings file name is appended to it directly.
  EXPECT_EQ(GetProgramDirectory(), U(AppDir() / ""));
  EXPECT_EQ(GetDefaultSettingsFile(), U(InstallCfg()));
  EXPECT_EQ(GetExecutablePath(), U(Executable()));

  platform::SetExecutablePathProviderForTesting(&WindowsHost);
  EXPECT_EQ(GetProgramDirectory(), U(AppDir() / "")) << "cached for the process";
  ResetConfigCachesForTesting();
  EXPECT_EQ(GetProgramDirectory(), u"C:\\Programs\\Host\\");
  EXPECT_EQ(GetDefaultSettingsFile(), u"C:\\Programs\\Host\\install.cfg");

  // An empty answer is not kept: the next use asks again.
  platform::SetExecutablePathProviderForTesting(&NoPath);
  ResetConfigCachesForTesting();
  EXPECT_EQ(GetProgramDirectory(), u"");
  EXPECT_EQ(GetDefaultSettingsFile(), u"") << "no default file rather than one in the working directory";
  // Without a program directory an empty file name leads to no file at all, so writing reports
  // failure and reading returns the caller's default.
  EXPECT_FALSE(WriteSetting(u"UA", u"Enabled", u"1", u""));
  EXPECT_EQ(ReadSettingText(u"UA", u"Id", u"d", u""), u"d");
  // There is deliberately no cache reset before this check: the directory can be found again only
  // if the empty answer was not stored.
  platform::SetExecutablePathProviderForTesting(&FakeExecutableProvider);
  EXPECT_EQ(GetProgramDirectory(), U(AppDir() / ""));
}

TEST_F(TrackerConfigTest, ExecutableProductVersionIsCachedButReloadsAreNot) {
  WriteModuleVersion(AppDir() / "host", kEditorSidecar);
  {
    TrackerConfig config;
    EXPECT_EQ(config.m_productVersion, u"2. 1. 0. 7");
  }
  WriteModuleVersion(AppDir() / "host",
                     "[VarFileInfo]\nTranslation=0409 04b0\n[StringFileInfo\\040904b0]\nProductVersion=9\n");
  TrackerConfig config;
  EXPECT_EQ(config.m_productVersion, u"2. 1. 0. 7") << "a later tracker reuses the cached value";
  // A reload reads the version resource afresh, even when the module is the executable itself, and
  // so sees the 9 that the cached value hides.
  config.ReloadForModule(U(Executable()));
  EXPECT_EQ(config.m_productVersion, u"9");
}

TEST_F(TrackerConfigTest, ABareModuleNameFindsTheSettingsInTheWorkingDirectory) {
  // The working directory belongs to the whole process, so it is put back right after the reload,
  // before any check runs.
  const fs::path previous = fs::current_path();
  const fs::path work = Root() / "work";
  WriteFile(work / "mod.so", "ELF");
  WriteFile(work / "install.cfg", "[UA]\nId=UA-WORK\n");
  fs::current_path(work);
  TrackerConfig config;
  config.ReloadForModule(u"mod.so");
  fs::current_path(previous);
  // The recorded path has no directory part, just like the module name it came from, so it leads
  // to this file only while the working directory is the same.
  EXPECT_EQ(config.m_configPath, u"install.cfg");
  EXPECT_EQ(config.m_id, u"UA-WORK");
}

}  // namespace
}  // namespace gat::testing

#include "platform/posix/registry_posix.h"
#include "platform/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "config_test_environment.h"

namespace gat::testing {
namespace {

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

TEST_F(RegistryTest, StoresLiveWhereTheEnvironmentSays) {
  EXPECT_EQ(RegistryStorePath(kUser), UserStore().string());
  EXPECT_EQ(RegistryStorePath(kMachine), MachineStore().string());
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(RegistryStorePath(kUser), (Root() / "home/.config/gatracker/registry.db").string());
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/nowhere/home");
    EXPECT_EQ(RegistryStorePath(kUser), "/nowhere/home/.config/gatracker/registry.db");
  }
  {
    ScopedEnv machine("GATRACKER_MACHINE_DIR", std::nullopt);
    EXPECT_EQ(RegistryStorePath(kMachine), "/var/lib/gatracker/registry.db");
  }
  RegistryKey key;
  EXPECT_EQ(RegOpenKey(kUser, u"CLSID", kKeyRead, &key), kErrorFileNotFound);
  EXPECT_FALSE(fs::exists(UserStore())) << "reading creates nothing";
  ASSERT_EQ(RegCreateKey(kUser, u"CLSID", kKeyAllAccess, &key, nullptr), kErrorSuccess);
  EXPECT_TRUE(fs::exists(UserStore()));
  EXPECT_FALSE(fs::exists(MachineStore()));
  EXPECT_EQ(fs::status(UserStore().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // A configuration directory reached through a symbolic link.
  fs::create_directories(Root() / "real-config");
  fs::create_directory_symlink(Root() / "real-config", Root() / "linked-config");
  ScopedEnv linked("XDG_CONFIG_HOME", (Root() / "linked-config").string());
  EXPECT_EQ(RegCreateKey(kUser, u"CLSID", kKeyAllAccess, &key, nullptr), kErrorSuccess);
  EXPECT_TRUE(fs::exists(Root() / "real-config/gatracker/registry.db"));
}

TEST_F(RegistryTest, KeysAndValuesFollowWindowsSemantics) {
  RegistryKey key;
  std::uint32_t disposition = 0;
  ASSERT_EQ(RegCreateKey(kMachine, u"CLSID\\{8BF0}\\abc\\", kKeyAllAccess | kKeyWow64_32Key, &key, &disposition),
            kErrorSuccess);
  EXPECT_EQ(disposition, kRegCreatedNewKey);
  ASSERT_EQ(RegCreateKey(kMachine, u"clsid\\{8bf0}\\ABC", kKeyAllAccess, &key, &disposition), kErrorSuccess);
  EXPECT_EQ(disposition, kRegOpenedExistingKey) << "names ignore case; one trailing separator is ignored";
  EXPECT_EQ(RegOpenKey(kMachine, u"CLSID\\{8BF0}", kKeyRead, &key), kErrorSuccess) << "parents exist";
  EXPECT_EQ(RegOpenKey(kMachine, u"CLSID\\{8BF0}\\other", kKeyRead, &key), kErrorFileNotFound);
  EXPECT_FALSE(key.IsOpen());

  ASSERT_EQ(RegCreateKey(kMachine, u"CLSID\\{8BF0}\\abc", kKeyAllAccess, &key, nullptr), kErrorSuccess);
  ASSERT_EQ(SetText(key, u"CID", u"first"), kErrorSuccess);
  ASSERT_EQ(SetText(key, u"cid", u"second"), kErrorSuccess) << "replaces";
  const std::uint32_t seven = 7;
  ASSERT_EQ(RegSetValue(key, u"N", kRegDword, &seven, 4), kErrorSuccess);
  ASSERT_EQ(RegSetValue(key, u"", kRegBinary, nullptr, 0), kErrorSuccess) << "default value, no data";
  const std::u16string hostile = u"x'); DROP TABLE registry_values; --";
  ASSERT_EQ(SetText(key, hostile, hostile), kErrorSuccess);

  RegistryKey reader;
  ASSERT_EQ(RegOpenKey(kMachine, u"CLSID\\{8BF0}\\ABC", kKeyRead, &reader), kErrorSuccess);
  EXPECT_EQ(GetText(reader, u"Cid"), u"second");
  EXPECT_EQ(GetText(reader, hostile), hostile);
  EXPECT_EQ(GetText(reader, u"absent"), u"<none>");
  std::uint32_t type = 0, bytes = 0;
  ASSERT_EQ(RegQueryValue(reader, u"CID", &type, nullptr, &bytes), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(bytes, 14u) << "six units and the terminator";
  char16_t small[3];
  bytes = sizeof small;
  EXPECT_EQ(RegQueryValue(reader, u"CID", &type, small, &bytes), kErrorMoreData);
  EXPECT_EQ(bytes, 14u) << "the size needed";
  std::uint32_t n = 0;
  bytes = 4;
  ASSERT_EQ(RegQueryValue(reader, u"n", &type, &n, &bytes), kErrorSuccess);
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(n, 7u);
  ASSERT_EQ(RegQueryValue(reader, u"", &type, nullptr, &bytes), kErrorSuccess);
  EXPECT_EQ(type, kRegBinary);
  EXPECT_EQ(bytes, 0u);

  EXPECT_EQ(SetText(reader, u"CID", u"x"), kErrorAccessDenied) << "read-only handle";
  reader.Close();
  EXPECT_EQ(GetText(reader, u"CID"), u"<none>");
  EXPECT_EQ(RegQueryValue(reader, u"CID", nullptr, nullptr, &bytes), kErrorInvalidHandle);
  EXPECT_EQ(RegOpenKey(kUser, u"CLSID\\{8BF0}\\abc", kKeyRead, &reader), kErrorFileNotFound) << "roots are apart";
}

TEST_F(RegistryTest, RejectsMalformedPaths) {
  RegistryKey key;
  for (const std::u16string& path : {std::u16string(u"a\\\\b"), std::u16string(u"\\a"), std::u16string(256, u'k'),
                                     std::u16string(u"a\0b", 3)}) {
    EXPECT_EQ(RegCreateKey(kUser, path, kKeyAllAccess, &key, nullptr), kErrorInvalidParameter);
    EXPECT_EQ(RegOpenKey(kUser, path, kKeyRead, &key), kErrorInvalidParameter);
  }
  EXPECT_EQ(RegCreateKey(kUser, std::u16string(255, u'k'), kKeyAllAccess, &key, nullptr), kErrorSuccess);
}

TEST_F(RegistryTest, AStoreThatCannotBeWrittenFailsCreation) {
  BlockMachineStore();
  RegistryKey key;
  EXPECT_EQ(RegCreateKey(kMachine, u"CLSID\\{X}", kKeyAllAccess, &key, nullptr), kErrorAccessDenied);
  EXPECT_EQ(RegOpenKey(kMachine, u"CLSID\\{X}", kKeyRead, &key), kErrorFileNotFound);
}

TEST_F(RegistryTest, DamagedForeignAndLockedStoresReadAsErrorsNeverCrash) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path& db);
  };
  const Case cases[] = {
      {"not a database", [](const fs::path& db) { WriteFile(db, std::string(8192, '\xA5')); }},
      {"header only", [](const fs::path& db) { fs::resize_file(db, 100); }},
      {"truncated", [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2); }},
      {"pages scrambled",
       [](const fs::path& db) {
         std::string bytes = ReadFile(db);
         for (std::size_t i = 200; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
         WriteFile(db, bytes);
       }},
      {"foreign database",
       [](const fs::path& db) {
         fs::remove(db);
         sqlite3* h = nullptr;
         sqlite3_open(db.c_str(), &h);
         sqlite3_exec(h, "CREATE TABLE registry_keys(x); INSERT INTO registry_keys VALUES(1);", nullptr, nullptr,
                      nullptr);
         sqlite3_close(h);
       }},
      {"a directory",
       [](const fs::path& db) {
         fs::remove(db);
         fs::create_directory(db);
       }},
  };
  for (const Case& c : cases) {
    fs::remove_all(MachineStore());
    MakeStore(kMachine);
    c.damage(MachineStore());
    const std::string before = fs::is_regular_file(MachineStore()) ? ReadFile(MachineStore()) : "";
    RegistryKey key;
    const std::int32_t open = RegOpenKey(kMachine, u"CLSID\\{X}", kKeyRead, &key);
    if (open == kErrorSuccess) {  // damage that spares the key's pages still never yields garbage silently
      EXPECT_NE(GetText(key, u"ID"), u"<error>") << c.name;
    } else {
      EXPECT_TRUE(open == kErrorBadDb || open == kErrorFileNotFound) << c.name << ": " << open;
    }
    const std::int32_t create = RegCreateKey(kMachine, u"CLSID\\{Y}", kKeyAllAccess, &key, nullptr);
    EXPECT_NE(create, kErrorSuccess) << c.name;
    if (std::string(c.name) == "foreign database") {
      EXPECT_EQ(ReadFile(MachineStore()), before) << "left as it was";
    }
  }
}

TEST_F(RegistryTest, AWriterThatDiedInsideATransactionLosesNoCommittedValue) {
  MakeStore(kMachine);
  // A child process changes the value inside a transaction that spills to
  // the file, then dies before committing: its journal is left behind.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(MachineStore().c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA cache_size=1; BEGIN IMMEDIATE; UPDATE registry_values SET data=x'00';"
                 "CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000)"
                 " INSERT INTO filler SELECT randomblob(500) FROM n;",
                 nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(fs::exists(MachineStore().string() + "-journal"));
  RegistryKey key;
  ASSERT_EQ(RegOpenKey(kMachine, u"CLSID\\{X}", kKeyRead, &key), kErrorSuccess) << "a reader rolls the journal back";
  EXPECT_EQ(GetText(key, u"ID"), u"stored");
  ASSERT_EQ(::chmod(MachineStore().c_str(), 0444), 0);
  key.Close();
  ASSERT_EQ(RegOpenKey(kMachine, u"CLSID\\{X}", kKeyRead, &key), kErrorSuccess) << "a read-only store still reads";
  EXPECT_EQ(GetText(key, u"ID"), u"stored");
}

TEST_F(RegistryTest, ALockedStoreFailsAsBusyAndAWaitScopeWaitsOnce) {
  MakeStore(kUser);
  RegistryKey opened;
  ASSERT_EQ(RegCreateKey(kUser, u"CLSID\\{X}", kKeyAllAccess, &opened, nullptr), kErrorSuccess);
  constexpr std::uint32_t kBusyMs = 300;
  SetRegistryBusyTimeoutForTesting(kBusyMs);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(UserStore().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  using Clock = std::chrono::steady_clock;
  struct Call {
    const char* name;
    std::function<std::int32_t()> run;
  };
  RegistryKey key;
  const Call calls[] = {
      {"open", [&] { return RegOpenKey(kUser, u"CLSID\\{X}", kKeyRead, &key); }},
      {"create", [&] { return RegCreateKey(kUser, u"CLSID\\{Y}", kKeyAllAccess, &key, nullptr); }},
      {"query", [&] { return RegQueryValue(opened, u"ID", nullptr, nullptr, nullptr); }},
      {"set", [&] { return SetText(opened, u"ID", u"other"); }},
      {"set if absent",
       [&] { return RegSetValueIfAbsent(opened, u"New", kRegSz, u"v", 4); }},
  };
  // Without a scope every call waits about the busy time-out on its own.
  for (const Call& c : calls) {
    const auto start = Clock::now();
    EXPECT_EQ(c.run(), kErrorBusy) << c.name;
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kBusyMs)) << c.name;
  }
  // In one scope they share one wait: past it they fail at once.
  {
    const RegistryWaitScope wait;
    const auto start = Clock::now();
    for (const Call& c : calls) EXPECT_EQ(c.run(), kErrorBusy) << c.name << " in a scope";
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2 * kBusyMs));
  }
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  ASSERT_EQ(RegOpenKey(kUser, u"CLSID\\{X}", kKeyRead, &key), kErrorSuccess);
  EXPECT_EQ(GetText(key, u"ID"), u"stored") << "the value survived";
}

TEST_F(RegistryTest, SetValueIfAbsentStoresOnlyWhatIsMissing) {
  RegistryKey key;
  ASSERT_EQ(RegCreateKey(kUser, u"K", kKeyAllAccess, &key, nullptr), kErrorSuccess);
  const std::uint32_t zero = 0;
  ASSERT_EQ(RegSetValue(key, u"dword", kRegDword, &zero, 4), kErrorSuccess);
  ASSERT_EQ(SetText(key, u"text", u"kept"), kErrorSuccess);
  ASSERT_EQ(SetText(key, u"empty", u""), kErrorSuccess);
  ASSERT_EQ(RegSetValue(key, u"nodata", kRegExpandSz, nullptr, 0), kErrorSuccess);
  struct Case {
    const char16_t* name;
    std::int32_t result;
    const char16_t* after;
  };
  const Case cases[] = {
      {u"missing", kErrorSuccess, u"new"},
      {u"TEXT", kErrorAlreadyExists, u"kept"},  // names fold
      {u"empty", kErrorSuccess, u"new"},        // an empty text counts as absent
      {u"nodata", kErrorSuccess, u"new"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegSetValueIfAbsent(key, c.name, kRegSz, u"new", 8), c.result) << N(c.name);
    EXPECT_EQ(GetText(key, c.name), c.after) << N(c.name);
  }
  EXPECT_EQ(RegSetValueIfAbsent(key, u"dword", kRegSz, u"new", 8), kErrorAlreadyExists) << "a number is a value";
  RegistryKey readOnly;
  ASSERT_EQ(RegOpenKey(kUser, u"K", kKeyRead, &readOnly), kErrorSuccess);
  EXPECT_EQ(RegSetValueIfAbsent(readOnly, u"other", kRegSz, u"new", 8), kErrorAccessDenied);
  EXPECT_EQ(RegSetValueIfAbsent(RegistryKey(), u"other", kRegSz, u"new", 8), kErrorInvalidHandle);
}

}  // namespace
}  // namespace gat::testing

// The registry's SQLite stores on POSIX: where they live, damaged, foreign
// and locked stores, a writer that died inside a transaction.
#include "platform/posix/registry_posix.h"
#include "platform/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "registry_test_fixture.h"

namespace gat::testing {
namespace {

TEST_F(RegistryTest, StoresLiveWhereTheEnvironmentSays) {
  EXPECT_EQ(RegistryStorePath(kUser), UserStore().string());
  EXPECT_EQ(RegistryStorePath(kMachine), MachineStore().string());
  {
    // A relative XDG_CONFIG_HOME is ignored, and the path falls back to .config under the home
    // directory.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(RegistryStorePath(kUser), (Root() / "home/.config/gatracker/registry.db").string());
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/nowhere/home");
    EXPECT_EQ(RegistryStorePath(kUser), "/nowhere/home/.config/gatracker/registry.db");
  }
  {
    // Only the path is computed here; no store is opened at the system-wide place.
    ScopedEnv machine("GATRACKER_MACHINE_DIR", std::nullopt);
    EXPECT_EQ(RegistryStorePath(kMachine), "/var/lib/gatracker/registry.db");
  }
  RegistryKey key;
  EXPECT_EQ(RegOpenKey(kUser, u"CLSID", kKeyRead, &key), kErrorFileNotFound);
  EXPECT_FALSE(fs::exists(UserStore())) << "reading creates nothing";
  // Creating a key is what brings the store into being, together with its directory, and only for
  // the root that was asked for.
  ASSERT_EQ(RegCreateKey(kUser, u"CLSID", kKeyAllAccess, &key, nullptr), kErrorSuccess);
  EXPECT_TRUE(fs::exists(UserStore()));
  EXPECT_FALSE(fs::exists(MachineStore()));
  // The directory must be open to its owner alone (0700), whatever the umask allows.
  EXPECT_EQ(fs::status(UserStore().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // A configuration directory reached through a symbolic link.
  fs::create_directories(Root() / "real-config");
  // The variable now points to a different directory, so the same key is created again in a new
  // store, which is then looked for under the real path.
  fs::create_directory_symlink(Root() / "real-config", Root() / "linked-config");
  ScopedEnv linked("XDG_CONFIG_HOME", (Root() / "linked-config").string());
  EXPECT_EQ(RegCreateKey(kUser, u"CLSID", kKeyAllAccess, &key, nullptr), kErrorSuccess);
  EXPECT_TRUE(fs::exists(Root() / "real-config/gatracker/registry.db"));
}

TEST_F(RegistryTest, DamagedForeignAndLockedStoresReadAsErrorsNeverCrash) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, because none of the lambdas captures anything.
    void (*damage)(const fs::path& db);
  };
  const Case cases[] = {
      {"not a database", [](const fs::path& db) { WriteFile(db, std::string(8192, '\xA5')); }},
      {"header only", [](const fs::path& db) { fs::resize_file(db, 100); }},
      {"truncated", [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2); }},
      {"pages scrambled",
       [](const fs::path& db) {
         std::string bytes = ReadFile(db);
         // SQLite's file header takes the first 100 bytes. Starting at 200 leaves it intact, so
         // the file still looks like a database and the damage lies in its content. XOR with a
         // nonzero value is sure to change each byte it touches.
         for (std::size_t i = 200; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
         WriteFile(db, bytes);
       }},
      {"foreign database",
       [](const fs::path& db) {
         fs::remove(db);
         sqlite3* h = nullptr;
         sqlite3_open(db.c_str(), &h);
         // The table has a name the registry uses but other columns, so finding the name alone
         // does not prove that the store is the registry's own.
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
    // remove_all, because the row before may have left a directory here.
    fs::remove_all(MachineStore());
    MakeStore(kMachine);
    c.damage(MachineStore());
    // A directory has no bytes to read, so it is recorded as empty.
    const std::string before = fs::is_regular_file(MachineStore()) ? ReadFile(MachineStore()) : "";
    RegistryKey key;
    const std::int32_t open = RegOpenKey(kMachine, u"CLSID\\{X}", kKeyRead, &key);
    if (open == kErrorSuccess) {  // damage that spares the key's pages still never yields garbage silently
      EXPECT_NE(GetText(key, u"ID"), u"<error>") << c.name;
    } else {
      // Which of the two errors comes back depends on the damage; both are accepted, and any other
      // is not.
      EXPECT_TRUE(open == kErrorBadDb || open == kErrorFileNotFound) << c.name << ": " << open;
    }
    const std::int32_t create = RegCreateKey(kMachine, u"CLSID\\{Y}", kKeyAllAccess, &key, nullptr);
    // Creating a key must fail too: a damaged store is not quietly replaced by a new one.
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
    // The child opens a connection of its own, since a SQLite connection must not be carried
    // across a fork.
    sqlite3* db = nullptr;
    sqlite3_open(MachineStore().c_str(), &db);
    // With a cache of one page, SQLite must write changed pages to the file before any commit. The
    // filler of 2000 rows of 500 bytes, about 1 MB, makes sure of that, so the changed value may
    // already be in the file when the child ends.
    sqlite3_exec(db,
                 "PRAGMA cache_size=1; BEGIN IMMEDIATE; UPDATE registry_values SET data=x'00';"
                 "CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000)"
                 " INSERT INTO filler SELECT randomblob(500) FROM n;",
                 nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Without a journal left behind there would be nothing to roll back, and the checks below would
  // prove nothing.
  ASSERT_TRUE(fs::exists(MachineStore().string() + "-journal"));
  RegistryKey key;
  ASSERT_EQ(RegOpenKey(kMachine, u"CLSID\\{X}", kKeyRead, &key), kErrorSuccess) << "a reader rolls the journal back";
  EXPECT_EQ(GetText(key, u"ID"), u"stored");
  // The mode changes only after the first open has recovered the store, as rolling back a journal
  // has to write to the file.
  ASSERT_EQ(::chmod(MachineStore().c_str(), 0444), 0);
  key.Close();
  ASSERT_EQ(RegOpenKey(kMachine, u"CLSID\\{X}", kKeyRead, &key), kErrorSuccess) << "a read-only store still reads";
  EXPECT_EQ(GetText(key, u"ID"), u"stored");
}

TEST_F(RegistryTest, ALockedStoreFailsAsBusyAndAWaitScopeWaitsOnce) {
  MakeStore(kUser);
  RegistryKey opened;
  // The key is opened before the store is locked, because the query and set calls below need a
  // valid one.
  ASSERT_EQ(RegCreateKey(kUser, u"CLSID\\{X}", kKeyAllAccess, &opened, nullptr), kErrorSuccess);
  constexpr std::uint32_t kBusyMs = 300;
  SetRegistryBusyTimeoutForTesting(kBusyMs);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(UserStore().c_str(), &holder), SQLITE_OK);
  // In rollback-journal mode an exclusive transaction shuts out readers as well, so even opening
  // and querying meet the lock.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  using Clock = std::chrono::steady_clock;
  struct Call {
    const char* name;
    std::function<std::int32_t()> run;
  };
  RegistryKey key;
  // Each call takes a different way into the store. The size 4 in the last one is "v" and its
  // terminator at two bytes each.
  const Call calls[] = {
      {"open", [&] { return RegOpenKey(kUser, u"CLSID\\{X}", kKeyRead, &key); }},
      {"create", [&] { return RegCreateKey(kUser, u"CLSID\\{Y}", kKeyAllAccess, &key, nullptr); }},
      {"query", [&] { return RegQueryValue(opened, u"ID", nullptr, nullptr, nullptr); }},
      {"set", [&] { return SetText(opened, u"ID", u"other"); }},
      {"set if absent", [&] { return RegSetValueIfAbsent(opened, u"New", kRegSz, u"v", 4); }},
  };
  // Without a scope every call waits about the busy time-out on its own.
  for (const Call& c : calls) {
    const auto start = Clock::now();
    EXPECT_EQ(c.run(), kErrorBusy) << c.name;
    // Only a lower bound is checked, since a loaded machine may take longer. The five calls
    // together wait at least 1.5 seconds.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kBusyMs)) << c.name;
  }
  // In one scope they share one wait: past it they fail at once.
  {
    // Here the first call uses up the 300 ms and the other four fail without waiting again. The
    // bound of 900 ms lies well below the 1500 ms of five separate waits.
    const RegistryWaitScope wait;
    const auto start = Clock::now();
    for (const Call& c : calls) EXPECT_EQ(c.run(), kErrorBusy) << c.name << " in a scope";
    // One wait and some slack for a loaded machine; a wait per call would be
    // five.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3 * kBusyMs));
  }
  // The lock has to go before the last open, which would otherwise be busy too.
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  ASSERT_EQ(RegOpenKey(kUser, u"CLSID\\{X}", kKeyRead, &key), kErrorSuccess);
  // The failed "set" tried to store "other", so finding "stored" shows that a busy call leaves the
  // value alone.
  EXPECT_EQ(GetText(key, u"ID"), u"stored") << "the value survived";
}

}  // namespace
}  // namespace gat::testing

#include "config/identity.h"

#include <chrono>
#include <cstring>

#include "platform/cpuid.h"

#include "../platform/config/config_test_environment.h"
#include "support/test_version_resource.h"

namespace gat::testing {
namespace {

using platform::RegistryKey;
using platform::RegistryRoot;

constexpr RegistryRoot kMachine = RegistryRoot::kClassesRoot;
constexpr RegistryRoot kUser = RegistryRoot::kCurrentUser;

bool IsLowerHex(const std::u16string& s) {
  for (char16_t c : s)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  return true;
}

void ExpectClientIdShape(const std::u16string& id) {
  ASSERT_EQ(id.size(), 36u) << N(id);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(id[i], u'-') << i;
    else EXPECT_TRUE(IsLowerHex(id.substr(i, 1))) << i;
  }
  EXPECT_EQ(id[14], u'4');
  EXPECT_EQ(id[19], u'a');
}

class IdentityTest : public ConfigEnvironment {
 protected:
  // A value stored under root\key, "<none>" when absent.
  static std::u16string Stored(RegistryRoot root, const std::u16string& key, const std::u16string& name) {
    RegistryKey handle;
    if (platform::RegOpenKey(root, key, platform::kKeyRead, &handle) != platform::kErrorSuccess) return u"<none>";
    std::uint32_t type = 0, bytes = 0;
    if (platform::RegQueryValue(handle, name, &type, nullptr, &bytes) != platform::kErrorSuccess) return u"<none>";
    return ReadRegistryText(handle, name);
  }
  static void Store(RegistryRoot root, const std::u16string& key, const std::u16string& name, std::uint32_t type,
                    const void* data, std::uint32_t bytes) {
    RegistryKey handle;
    ASSERT_EQ(platform::RegCreateKey(root, key, platform::kKeyAllAccess, &handle, nullptr), platform::kErrorSuccess);
    ASSERT_EQ(platform::RegSetValue(handle, name, type, data, bytes), platform::kErrorSuccess);
  }
  static void StoreText(RegistryRoot root, const std::u16string& key, const std::u16string& name,
                        const std::u16string& text, std::uint32_t type = platform::kRegSz) {
    Store(root, key, name, type, text.c_str(), static_cast<std::uint32_t>(2 * text.size() + 2));
  }
  std::u16string ClientKey(const fs::path& module) const { return kClientIdKeyPrefix + Md5Text(U(module)); }
  // A new process: the process-wide caches are empty again.
  static void NextRun() {
    ResetConfigCachesForTesting();
    ResetIdentityCachesForTesting();
  }
};

TEST_F(IdentityTest, Md5TextDigestsTheUtf8Bytes) {
  EXPECT_EQ(Md5Text(u""), u"d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Text(u"abc"), u"900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Text(u"\u00e9"), u"66ddcd97cfdeabb2f6fb8a999b4bc76f") << "UTF-8, not UTF-16";
  EXPECT_EQ(Md5Text(u"\U0001F600"), u"2a02eac39d716a70ecf37579185927b6") << "a surrogate pair is one code point";
  EXPECT_EQ(Md5Text(std::u16string(u"a\xD800"
                                   u"b")),
            u"ff6405018d5ab2642e35fdba389b7c51")
      << "a lone surrogate is U+FFFD";
}

TEST_F(IdentityTest, ClientIdsHaveTheUuidShape) {
  EXPECT_EQ(ClientIdFromDigest(u"0123456789abcdef0123456789abcdef"), u"01234567-89ab-4def-a123-456789abcdef");
  EXPECT_EQ(ClientIdFromDigest(u"short"), u"");
  struct Case {
    const char16_t* userId;
    std::int32_t tick;
    const char16_t* formatted;
  };
  for (const Case& c : {Case{u"u", 42, u"u42"}, Case{u"", -5, u"-5"}, Case{u"abc", INT32_MIN, u"abc-2147483648"}}) {
    const std::u16string id = MakeClientId(c.userId, c.tick);
    EXPECT_EQ(id, ClientIdFromDigest(Md5Text(c.formatted))) << N(c.formatted);
    ExpectClientIdShape(id);
  }
}

platform::NetworkAdapter Adapter(std::uint32_t type, std::initializer_list<std::uint8_t> mac, const char16_t* gateway) {
  platform::NetworkAdapter a;
  a.type = type;
  std::size_t i = 0;
  for (std::uint8_t b : mac) a.address[i++] = b;
  a.addressLength = static_cast<std::uint32_t>(mac.size());
  a.gateway = gateway;
  return a;
}

TEST(MachineIdParts, HardwareTextTakesTheFirstQualifyingEthernetAdapter) {
  using platform::kAdapterTypeEthernet;
  using platform::kAdapterTypeLoopback;
  const auto good = Adapter(kAdapterTypeEthernet, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, u"10.0.0.1");
  struct Case {
    const char* name;
    std::vector<platform::NetworkAdapter> adapters;
    const char16_t* expected;
  };
  const Case cases[] = {
      {"one adapter", {good}, u"00:1A:2B:3C:4D:5E"},
      {"none", {}, u"SOMEWHERE"},
      {"loopback skipped", {Adapter(kAdapterTypeLoopback, {9, 9, 9, 9, 9, 9}, u"1.1.1.1"), good}, u"00:1A:2B:3C:4D:5E"},
      {"no gateway skipped", {Adapter(kAdapterTypeEthernet, {0xaa, 1, 2, 3, 4, 5}, u""), good}, u"00:1A:2B:3C:4D:5E"},
      {"sum of 32 skipped", {Adapter(kAdapterTypeEthernet, {0, 0, 0, 0, 0, 32}, u"g"), good}, u"00:1A:2B:3C:4D:5E"},
      {"sum of 33 taken", {Adapter(kAdapterTypeEthernet, {0, 0, 0, 0, 0, 33}, u"g"), good}, u"00:00:00:00:00:21"},
      {"first wins",
       {Adapter(kAdapterTypeEthernet, {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54}, u"g"), good},
       u"FE:DC:BA:98:76:54"},
      {"only bad ones", {Adapter(kAdapterTypeEthernet, {0, 0, 0, 0, 0, 0}, u"g")}, u"SOMEWHERE"},
  };
  for (const Case& c : cases) EXPECT_EQ(MachineHardwareText(c.adapters), c.expected) << c.name;
}

TEST(MachineIdParts, ProcessorTextIsTheVendorRegistersInHex) {
  const std::u16string text = MachineProcessorText();
  platform::CpuidRegisters regs;
  if (!platform::Cpuid(0, 0, &regs)) {
    EXPECT_EQ(text, u"SOMEBODY");
    return;
  }
  char vendor[13] = {};
  std::memcpy(vendor, &regs.ebx, 4);
  std::memcpy(vendor + 4, &regs.edx, 4);
  std::memcpy(vendor + 8, &regs.ecx, 4);
  const std::string name = vendor;
  const std::u16string known = name == "GenuineIntel"   ? u"6C65746E49656E69"
                               : name == "AuthenticAMD" ? u"444D416369746E65"
                                                        : text;
  EXPECT_EQ(text, known) << name;
  EXPECT_EQ(text.size(), 16u);
}

TEST_F(IdentityTest, FirstRunStoresTheIdsAndTheSecondRunReadsThem) {
  TrackerConfig first;
  const std::u16string machineId = GetMachineId();
  EXPECT_EQ(machineId.size(), 32u);
  EXPECT_TRUE(IsLowerHex(machineId));
  EXPECT_EQ(Stored(kMachine, kMachineIdKey, u"ID"), machineId);
  EXPECT_EQ(Stored(kUser, kUserMachineIdKey, u"ID"), u"<none>") << "machine store was writable";
  ExpectClientIdShape(first.m_clientId);
  EXPECT_EQ(Stored(kMachine, ClientKey(Executable()), u"CID"), first.m_clientId);
  EXPECT_EQ(Stored(kUser, ClientKey(Executable()), u"CID"), first.m_clientId) << "both roots";
  {
    RegistryKey direct;
    EXPECT_EQ(
        platform::RegOpenKey(kUser, u"CLSID\\{8BF0126F-A5B7-4720-ABB2-2414A0AF5474}", platform::kKeyRead, &direct),
        platform::kErrorSuccess)
        << "directly below the user's root, not below SOFTWARE\\Classes";
  }
  EXPECT_EQ(first.m_userId, Md5Text(machineId + u"host")) << "no ProductName: the executable's file name";

  NextRun();
  TrackerConfig second;
  EXPECT_EQ(GetMachineId(), machineId);
  EXPECT_EQ(second.m_userId, first.m_userId);
  EXPECT_EQ(second.m_clientId, first.m_clientId);
}

TEST_F(IdentityTest, WithoutAWritableMachineStoreTheMachineIdGoesToTheUser) {
  BlockMachineStore();
  TrackerConfig first;
  const std::u16string machineId = GetMachineId();
  EXPECT_EQ(Stored(kUser, kUserMachineIdKey, u"ID"), machineId);
  EXPECT_EQ(Stored(kUser, ClientKey(Executable()), u"CID"), first.m_clientId);
  NextRun();
  EXPECT_EQ(GetMachineId(), machineId) << "found in the user's store";
  TrackerConfig second;
  EXPECT_EQ(second.m_clientId, first.m_clientId) << "machine key does not open: the user's store is asked";
}

TEST_F(IdentityTest, StoredMachineIdsOfEveryTypeAreRead) {
  ScopedEnv user("USERNAME", "alice");
  struct Case {
    const char* name;
    std::uint32_t type;
    std::u16string text;
    const char16_t* expected;
  };
  const Case cases[] = {
      {"REG_SZ", platform::kRegSz, u"stored", u"stored"},
      {"REG_EXPAND_SZ", platform::kRegExpandSz, u"%USERNAME%-id", u"alice-id"},
      {"REG_EXPAND_SZ unknown name", platform::kRegExpandSz, u"%GAT_NO_SUCH_VAR%", u"%GAT_NO_SUCH_VAR%"},
  };
  for (const Case& c : cases) {
    NextRun();
    ClearMachineStore();
    StoreText(kMachine, kMachineIdKey, u"ID", c.text, c.type);
    EXPECT_EQ(GetMachineId(), c.expected) << c.name;
  }
  NextRun();
  ClearMachineStore();
  const std::uint32_t seven = 7;
  Store(kMachine, kMachineIdKey, u"ID", platform::kRegDword, &seven, 4);
  EXPECT_EQ(GetMachineId(), u"7");

  NextRun();
  ClearMachineStore();
  StoreText(kUser, kUserMachineIdKey, u"ID", u"from-user");
  EXPECT_EQ(GetMachineId(), u"from-user") << "machine store has none";
}

TEST_F(IdentityTest, ReadRegistryTextAppliesTheBufferRules) {
  struct Case {
    const char* name;
    std::size_t units;  // stored text length, terminator added
    bool readable;
  };
  // The first buffer holds 16383 units; a text whose byte count halved
  // reaches 16381 fills it to its last two units and reads as empty.
  const Case cases[] = {
      {"small", 10, true},
      {"just fits", 16379, true},
      {"fills to the last two", 16380, false},
      {"fills the buffer", 16382, false},
      {"grows once", 16383, true},
      {"grows several times", 30000, true},
  };
  for (const Case& c : cases) {
    std::u16string text(c.units, u'z');
    StoreText(kUser, u"T", u"v", text);
    EXPECT_EQ(Stored(kUser, u"T", u"v"), c.readable ? text : u"") << c.name;
  }
  const char raw[] = {'a', 0, 'b', 0};  // no terminator stored
  Store(kUser, u"T", u"raw", platform::kRegSz, raw, sizeof raw);
  EXPECT_EQ(Stored(kUser, u"T", u"raw"), u"ab");
  Store(kUser, u"T", u"bin", platform::kRegBinary, raw, sizeof raw);
  EXPECT_EQ(Stored(kUser, u"T", u"bin"), u"");
  const std::uint16_t shortDword = 9;
  Store(kUser, u"T", u"dw", platform::kRegDword, &shortDword, 2);
  EXPECT_EQ(Stored(kUser, u"T", u"dw"), u"9");
  const std::uint64_t longDword = 5;
  Store(kUser, u"T", u"dw8", platform::kRegDword, &longDword, 8);
  EXPECT_EQ(Stored(kUser, u"T", u"dw8"), u"0") << "a read that fails gives 0";
}

TEST_F(IdentityTest, WriteRegistryTextReportsWhetherTheKeyExisted) {
  EXPECT_EQ(WriteRegistryText(kUser, u"A\\B", u"v", u"1"), 0);
  EXPECT_EQ(WriteRegistryText(kUser, u"a\\b", u"v", u"2"), 1);
  EXPECT_EQ(Stored(kUser, u"A\\B", u"V"), u"2");
  BlockMachineStore();
  EXPECT_EQ(WriteRegistryText(kMachine, u"A", u"v", u"1"), -1);
  EXPECT_EQ(WriteRegistryText(kUser, u"bad\\\\path", u"v", u"1"), -1);
}

TEST_F(IdentityTest, UserIdsSeparateProductsAndClientIdsSeparateInstallations) {
  const std::u16string machineId = GetMachineId();
  EXPECT_EQ(GetUserId(u"Editor"), Md5Text(machineId + u"Editor"));
  EXPECT_NE(GetUserId(u"Editor"), GetUserId(u"Viewer"));

  // Two installations of one product: same user id, different client ids.
  const char sidecar[] = "[VarFileInfo]\nTranslation=0409 04b0\n[StringFileInfo\\040904b0]\nProductName=Editor\n";
  WriteModuleVersion(AppDir() / "host", sidecar);
  TrackerConfig first;
  EXPECT_EQ(first.m_userId, Md5Text(machineId + u"Editor"));
  const fs::path second = Root() / "copy/host";
  WriteFile(second, "x");
  WriteModuleVersion(Root() / "copy/host", sidecar);
  FakeExecutable() = U(second);
  NextRun();
  TrackerConfig other;
  EXPECT_EQ(other.m_userId, first.m_userId);
  EXPECT_NE(other.m_clientId, first.m_clientId);
  EXPECT_EQ(GetMachineId(), machineId);
}

TEST_F(IdentityTest, TheUserIdForAnEmptyNameIsCachedForTheProcess) {
  const std::u16string cached = GetUserId(u"");
  WriteModuleVersion(AppDir() / "host",
                     "[VarFileInfo]\nTranslation=0409 04b0\n[StringFileInfo\\040904b0]\nProductName=Later\n");
  EXPECT_EQ(GetUserId(u""), cached);
  EXPECT_EQ(GetUserId(u"Later"), Md5Text(GetMachineId() + u"Later")) << "a named request is not cached";
  EXPECT_EQ(GetUserId(u""), cached);
}

TEST_F(IdentityTest, TheUserStoreIsNotAskedWhenTheMachineKeyOpens) {
  TrackerConfig config;
  const std::u16string key = ClientKey(Executable());
  StoreText(kUser, key, u"CID", u"user-cid");
  // The machine key exists but holds no CID: a new id, not the user's.
  ClearMachineStore();
  StoreText(kMachine, key, u"Other", u"x");
  LoadClientId(config);
  EXPECT_NE(config.m_clientId, u"user-cid");
  ExpectClientIdShape(config.m_clientId);
  EXPECT_EQ(Stored(kMachine, key, u"CID"), config.m_clientId);
  EXPECT_EQ(Stored(kUser, key, u"CID"), config.m_clientId) << "written to both roots";
  // The machine key does not open: the user's store answers.
  ClearMachineStore();
  StoreText(kUser, key, u"CID", u"user-cid");
  LoadClientId(config);
  EXPECT_EQ(config.m_clientId, u"user-cid");
}

TEST_F(IdentityTest, ALockedMachineStoreIsWaitedForOnceAndForksNoId) {
  TrackerConfig first;
  const std::u16string machineId = GetMachineId();
  const std::u16string key = ClientKey(Executable());
  constexpr std::uint32_t kBusyMs = 400;
  SetStoreBusyTimeout(kBusyMs);
  {
    // Another connection holds an exclusive lock on the machine store.
    const std::shared_ptr<void> lock = HoldMachineStore();
    if (!lock) GTEST_SKIP() << "no writer can hold this backend's machine store";
    NextRun();
    const auto start = std::chrono::steady_clock::now();
    TrackerConfig config;  // four accesses to the machine store, each would wait
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(2 * kBusyMs)) << "one wait for all the accesses";
    EXPECT_EQ(config.m_clientId, first.m_clientId) << "the user's store holds the client id too";
    EXPECT_NE(config.m_userId, first.m_userId) << "the machine id could not be read";
    EXPECT_EQ(Stored(kUser, kUserMachineIdKey, u"ID"), u"<none>") << "no fallback id for a store that was busy";

    // Without a client id in the user's store, a passing one is made but
    // stored nowhere.
    ClearUserStore();
    LoadClientId(config);
    ExpectClientIdShape(config.m_clientId);
    EXPECT_NE(config.m_clientId, first.m_clientId);
    EXPECT_EQ(Stored(kUser, key, u"CID"), u"<none>");
  }
  // The passing ids were not kept for the process.
  EXPECT_EQ(GetMachineId(), machineId);
  EXPECT_EQ(GetUserId(u""), first.m_userId);
  NextRun();
  TrackerConfig after;
  EXPECT_EQ(GetMachineId(), machineId) << "the stored identity is unchanged";
  EXPECT_EQ(after.m_userId, first.m_userId);
  EXPECT_EQ(after.m_clientId, first.m_clientId);
}

TEST_F(IdentityTest, DamagedStoresNeverCrashAndStillYieldIds) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not a database", std::string(4096, '\x7F')},
      {"sqlite header only", std::string("SQLite format 3\0", 16) + std::string(84, '\0')},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    NextRun();
    WriteFile(MachineStore(), c.bytes);
    WriteFile(UserStore(), c.bytes);
    TrackerConfig config;
    const std::u16string machineId = GetMachineId();
    EXPECT_EQ(machineId.size(), 32u) << c.name;
    EXPECT_EQ(config.m_userId.size(), 32u) << c.name;
    ExpectClientIdShape(config.m_clientId);
  }
}

}  // namespace
}  // namespace gat::testing

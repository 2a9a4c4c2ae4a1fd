// The registry contract, for every backend.
#include "platform/registry.h"

#include "registry_test_fixture.h"

namespace gat::testing {
namespace {

// Every step uses the keys and values left by the steps before it, so the order matters.
TEST_F(RegistryTest, KeysAndValuesFollowWindowsSemantics) {
  RegistryKey key;
  std::uint32_t disposition = 0;
  // The key is made with the 32-bit view flag and opened below without it; finding it there shows
  // that the flag does not select a separate set of keys.
  ASSERT_EQ(RegCreateKey(kMachine, u"CLSID\\{8BF0}\\abc\\", kKeyAllAccess | kKeyWow64_32Key, &key, &disposition),
            kErrorSuccess);
  EXPECT_EQ(disposition, kRegCreatedNewKey);
  ASSERT_EQ(RegCreateKey(kMachine, u"clsid\\{8bf0}\\ABC", kKeyAllAccess, &key, &disposition), kErrorSuccess);
  EXPECT_EQ(disposition, kRegOpenedExistingKey) << "names ignore case; one trailing separator is ignored";
  EXPECT_EQ(RegOpenKey(kMachine, u"CLSID\\{8BF0}", kKeyRead, &key), kErrorSuccess) << "parents exist";
  // The open just above left key open, so IsOpen() returning false afterwards shows that a failed
  // open also closes the handle it was given.
  EXPECT_EQ(RegOpenKey(kMachine, u"CLSID\\{8BF0}\\other", kKeyRead, &key), kErrorFileNotFound);
  EXPECT_FALSE(key.IsOpen());

  // The failed open closed key, so it has to be opened again before values are set. A null
  // disposition is accepted.
  ASSERT_EQ(RegCreateKey(kMachine, u"CLSID\\{8BF0}\\abc", kKeyAllAccess, &key, nullptr), kErrorSuccess);
  ASSERT_EQ(SetText(key, u"CID", u"first"), kErrorSuccess);
  ASSERT_EQ(SetText(key, u"cid", u"second"), kErrorSuccess) << "replaces";
  const std::uint32_t seven = 7;
  ASSERT_EQ(RegSetValue(key, u"N", kRegDword, &seven, 4), kErrorSuccess);
  ASSERT_EQ(RegSetValue(key, u"", kRegBinary, nullptr, 0), kErrorSuccess) << "default value, no data";
  // The same text serves as name and as data. It holds a quote and a statement end, so it comes
  // back whole only if the store takes it as data and not as SQL.
  const std::u16string hostile = u"x'); DROP TABLE registry_values; --";
  ASSERT_EQ(SetText(key, hostile, hostile), kErrorSuccess);

  RegistryKey reader;
  ASSERT_EQ(RegOpenKey(kMachine, u"CLSID\\{8BF0}\\ABC", kKeyRead, &reader), kErrorSuccess);
  EXPECT_EQ(GetText(reader, u"Cid"), u"second");
  EXPECT_EQ(GetText(reader, hostile), hostile);
  EXPECT_EQ(GetText(reader, u"absent"), u"<none>");
  std::uint32_t type = 0, bytes = 0;
  // A null buffer asks for type and size alone. "second" has 6 units, and with the terminator (6 +
  // 1) * 2 = 14 bytes.
  ASSERT_EQ(RegQueryValue(reader, u"CID", &type, nullptr, &bytes), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(bytes, 14u) << "six units and the terminator";
  // Three units are 6 bytes, less than the 14 needed.
  char16_t small[3];
  bytes = sizeof small;
  EXPECT_EQ(RegQueryValue(reader, u"CID", &type, small, &bytes), kErrorMoreData);
  EXPECT_EQ(bytes, 14u) << "the size needed";
  std::uint32_t n = 0;
  // bytes goes in as the capacity and comes out as the size. It still holds 14 here, so it must be
  // set to the size of n first.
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
  // The paths hold an empty inner part, a leading separator, a part of 256 units and an embedded
  // null. The explicit length 3 keeps that null; without it the string would end at "a", a
  // well-formed path.
  for (const std::u16string& path :
       {std::u16string(u"a\\\\b"), std::u16string(u"\\a"), std::u16string(256, u'k'), std::u16string(u"a\0b", 3)}) {
    EXPECT_EQ(RegCreateKey(kUser, path, kKeyAllAccess, &key, nullptr), kErrorInvalidParameter);
    EXPECT_EQ(RegOpenKey(kUser, path, kKeyRead, &key), kErrorInvalidParameter);
  }
  // Together with the refused 256 units above, this fixes the longest accepted part at 255.
  EXPECT_EQ(RegCreateKey(kUser, std::u16string(255, u'k'), kKeyAllAccess, &key, nullptr), kErrorSuccess);
}

TEST_F(RegistryTest, AStoreThatCannotBeWrittenFailsCreation) {
  BlockMachineStore();
  RegistryKey key;
  EXPECT_EQ(RegCreateKey(kMachine, u"CLSID\\{X}", kKeyAllAccess, &key, nullptr), kErrorAccessDenied);
  EXPECT_EQ(RegOpenKey(kMachine, u"CLSID\\{X}", kKeyRead, &key), kErrorFileNotFound);
}

TEST_F(RegistryTest, SetValueIfAbsentStoresOnlyWhatIsMissing) {
  RegistryKey key;
  ASSERT_EQ(RegCreateKey(kUser, u"K", kKeyAllAccess, &key, nullptr), kErrorSuccess);
  // Zero, so that a number that is all zero bytes is shown to count as present.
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
    // The size is in bytes: three units and the terminator, 4 * 2 = 8.
    EXPECT_EQ(RegSetValueIfAbsent(key, c.name, kRegSz, u"new", 8), c.result) << N(c.name);
    EXPECT_EQ(GetText(key, c.name), c.after) << N(c.name);
  }
  EXPECT_EQ(RegSetValueIfAbsent(key, u"dword", kRegSz, u"new", 8), kErrorAlreadyExists) << "a number is a value";
  RegistryKey readOnly;
  ASSERT_EQ(RegOpenKey(kUser, u"K", kKeyRead, &readOnly), kErrorSuccess);
  // The name "other" is not stored, so these two errors come from the handle and not from an
  // existing value.
  EXPECT_EQ(RegSetValueIfAbsent(readOnly, u"other", kRegSz, u"new", 8), kErrorAccessDenied);
  EXPECT_EQ(RegSetValueIfAbsent(RegistryKey(), u"other", kRegSz, u"new", 8), kErrorInvalidHandle);
}

}  // namespace
}  // namespace gat::testing

// The Windows provider against the machine's own WMI service. The values
// differ between machines (and Wine answers with its own), so the tests check
// the shape of what comes back: types, non-empty texts, plausible numbers.
#include <gtest/gtest.h>

#include <regex>

#include "platform/wmi_provider.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

class WmiProviderWin : public ::testing::Test {
 protected:
  void SetUp() override {
    const ApartmentResult r = ApartmentInitialize(Apartment::kSingleThreaded);
    ASSERT_TRUE(r == kApartmentOk || r == kApartmentAlready);
    locator = CreateWmiLocator();
    ASSERT_NE(locator, nullptr);
    services = locator->ConnectServer(u"ROOT\\CIMV2");
    ASSERT_NE(services, nullptr);
    ASSERT_TRUE(services->SetProxyBlanket());
  }
  void TearDown() override {
    services.reset();
    locator.reset();
    ApartmentUninitialize();
  }

  std::vector<WmiClassObject> Query(std::u16string_view className) {
    std::unique_ptr<WmiEnumerator> results;
    EXPECT_TRUE(
        services->ExecQuery(u"WQL", std::u16string(u"SELECT * FROM ") + std::u16string(className), 0x30, &results));
    std::vector<WmiClassObject> objects;
    WmiClassObject object;
    while (results && results->Next(&object)) objects.push_back(object);
    return objects;
  }

  static const Variant* Find(const WmiClassObject& object, std::u16string_view name) {
    for (const auto& [key, value] : object.properties) {
      if (key == name) return &value;
    }
    return nullptr;
  }

  std::unique_ptr<WmiLocator> locator;
  std::unique_ptr<WmiServices> services;
};

TEST_F(WmiProviderWin, TheClassesOfTheMachineDescriptionAnswer) {
  const auto os = Query(u"Win32_OperatingSystem");
  ASSERT_EQ(os.size(), 1u);
  const Variant* caption = Find(os[0], u"Caption");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->vt, kVtBstr);
  EXPECT_FALSE(caption->text.empty());
  const Variant* version = Find(os[0], u"Version");
  ASSERT_NE(version, nullptr);
  EXPECT_TRUE(std::regex_match(Utf16ToUtf8(version->text), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
      << Utf16ToUtf8(version->text);

  const auto cpus = Query(u"Win32_Processor");
  ASSERT_FALSE(cpus.empty());
  const Variant* cores = Find(cpus[0], u"NumberOfLogicalProcessors");
  ASSERT_NE(cores, nullptr);
  EXPECT_EQ(cores->vt, kVtI4);  // CIM uint32 arrives as VT_I4
  EXPECT_GT(cores->bits, 0u);
  EXPECT_LE(cores->bits, 0xFFFFFFFFu);  // zero-extended into the value field

  for (std::u16string_view name : {u"Win32_VideoController", u"Win32_ComputerSystem", u"Win32_PhysicalMemory"}) {
    EXPECT_FALSE(Query(name).empty()) << Utf16ToUtf8(name);
  }
}

TEST_F(WmiProviderWin, PropertiesComeInEnumerationOrderWithTheSystemOnesApart) {
  const auto os = Query(u"Win32_OperatingSystem");
  ASSERT_EQ(os.size(), 1u);
  EXPECT_FALSE(os[0].properties.empty());
  for (const auto& [name, value] : os[0].properties) EXPECT_NE(name.rfind(u"__", 0), 0u) << Utf16ToUtf8(name);
  // Windows lists __CLASS, __PATH and the rest here; Wine lists none.
  for (const auto& [name, value] : os[0].systemProperties) EXPECT_EQ(name.rfind(u"__", 0), 0u) << Utf16ToUtf8(name);
}

TEST_F(WmiProviderWin, AnUnknownClassAndAnEmptyClassGiveNoObjects) {
  EXPECT_TRUE(Query(u"Win32_NoSuchClassAtAll").empty());
  // A machine without a battery (Wine has none) answers with no rows; a
  // laptop with one row per battery.
  for (const WmiClassObject& battery : Query(u"Win32_Battery")) EXPECT_FALSE(battery.properties.empty());
}

TEST_F(WmiProviderWin, OnlyWqlIsSpoken) {
  std::unique_ptr<WmiEnumerator> results;
  EXPECT_FALSE(services->ExecQuery(u"SQL", u"SELECT * FROM Win32_OperatingSystem", 0x30, &results));
}

TEST(WmiApartmentWin, TheOtherModelIsRefusedAndDepthIsKept) {
  ASSERT_EQ(ApartmentDepth(), 0);
  ASSERT_EQ(ApartmentInitialize(Apartment::kMultiThreaded), kApartmentOk);
  EXPECT_EQ(ApartmentInitialize(Apartment::kMultiThreaded), kApartmentAlready);
  EXPECT_EQ(ApartmentInitialize(Apartment::kSingleThreaded), kApartmentChangedMode);
  EXPECT_EQ(ApartmentDepth(), 2);
  ApartmentUninitialize();
  ApartmentUninitialize();
  EXPECT_EQ(ApartmentDepth(), 0);
  ApartmentUninitialize();  // unbalanced: ignored
  EXPECT_EQ(ApartmentDepth(), 0);
}

TEST(WmiDateWin, DatesConvertThroughTheDosForm) {
  std::int64_t seconds = 0;
  EXPECT_EQ(VariantDateToUnixTime(29000.0, &seconds), kDateNotConvertible);  // 1979
  EXPECT_EQ(VariantDateToUnixTime(80000.0, &seconds), kDateNotConvertible);  // 2119
  ASSERT_EQ(VariantDateToUnixTime(45000.5, &seconds), kDateOk);              // 2023-03-15 12:00 local
  std::u16string text;
  ASSERT_TRUE(FormatLocalTimeOfDay(seconds, &text));
  EXPECT_EQ(text, u"12:00:00");
}

}  // namespace
}  // namespace gat::platform

#pragma once
// Contract suites of the system-information services (platform/wmi_provider.h,
// platform/display_devices.h) as typed suites: each backend instantiates them
// for every way it has of opening a provider or a display source, the
// machine's own first (sysinfo_contract_test.cpp) and, on POSIX, the recorded
// machines (sysinfo_contract_linux_test.cpp). A type parameter has a static
// Open() that returns the object under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/display_devices.h"
#include "platform/wmi_provider.h"

namespace gat::platform {

// The classes the library queries.
inline const char16_t* const kQueriedClasses[] = {
    u"Win32_OperatingSystem", u"Win32_Processor", u"Win32_DiskDrive",
    u"Win32_VideoController", u"Win32_BaseBoard", u"Win32_ComputerSystem",
};

// Each test runs in an apartment, as the query layer's callers do.
template <class Opener>
class WmiLocatorContract : public ::testing::Test {
 protected:
  void SetUp() override {
    const ApartmentResult r = ApartmentInitialize(Apartment::kSingleThreaded);
    ASSERT_TRUE(r == kApartmentOk || r == kApartmentAlready);
    m_initialised = true;
  }
  void TearDown() override {
    if (m_initialised) ApartmentUninitialize();
  }

  static std::unique_ptr<WmiServices> Services() {
    std::unique_ptr<WmiLocator> locator = Opener::Open();
    if (!locator) return nullptr;
    return locator->ConnectServer(u"ROOT\\CIMV2");
  }
  // Runs a query: false when it is refused; the objects otherwise.
  static bool Query(WmiServices& services, const char16_t* language, const std::u16string& text,
                    std::vector<WmiClassObject>* out) {
    std::unique_ptr<WmiEnumerator> e;
    if (!services.ExecQuery(language, text, 0x30, &e) || !e) return false;
    WmiClassObject o;
    while (e->Next(&o)) out->push_back(o);
    EXPECT_FALSE(e->Next(&o)) << "the end stays the end";
    return true;
  }

 private:
  bool m_initialised = false;
};
TYPED_TEST_SUITE_P(WmiLocatorContract);

TYPED_TEST_P(WmiLocatorContract, OnlyRootCimv2Exists) {
  std::unique_ptr<WmiLocator> locator = TypeParam::Open();
  ASSERT_NE(locator, nullptr);
  EXPECT_EQ(locator->ConnectServer(u"ROOT\\NOSUCHNAMESPACE"), nullptr);
  EXPECT_NE(locator->ConnectServer(u"root\\cimv2"), nullptr);
}

TYPED_TEST_P(WmiLocatorContract, QueriesAreWqlSelectAll) {
  std::unique_ptr<WmiServices> services = this->Services();
  ASSERT_NE(services, nullptr);
  EXPECT_TRUE(services->SetProxyBlanket());
  std::vector<WmiClassObject> objects;
  EXPECT_FALSE(this->Query(*services, u"SQL", u"SELECT * FROM Win32_Processor", &objects));
  EXPECT_TRUE(this->Query(*services, u"WQL", u"select * from Win32_Processor", &objects)) << "keywords in any case";
  objects.clear();
  EXPECT_TRUE(this->Query(*services, u"WQL", u"SELECT * FROM Win32_NoSuchClass", &objects));
  EXPECT_TRUE(objects.empty()) << "an unknown class has no objects";
}

TYPED_TEST_P(WmiLocatorContract, ObjectsListTheirPropertiesInNameOrder) {
  std::unique_ptr<WmiServices> services = this->Services();
  ASSERT_NE(services, nullptr);
  for (const char16_t* cls : kQueriedClasses) {
    std::vector<WmiClassObject> objects;
    ASSERT_TRUE(this->Query(*services, u"WQL", std::u16string(u"SELECT * FROM ") + cls, &objects));
    for (const WmiClassObject& o : objects) {
      std::vector<std::u16string> names;
      for (const auto& property : o.properties) names.push_back(property.first);
      EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
          auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
          return lower(x) < lower(y);
        });
      }));
    }
  }
}

REGISTER_TYPED_TEST_SUITE_P(WmiLocatorContract, OnlyRootCimv2Exists, QueriesAreWqlSelectAll,
                            ObjectsListTheirPropertiesInNameOrder);

template <class Opener>
class DisplaySourceContract : public ::testing::Test {};
TYPED_TEST_SUITE_P(DisplaySourceContract);

TYPED_TEST_P(DisplaySourceContract, DevicesAreNamedOnceAndEnd) {
  std::unique_ptr<DisplayDeviceSource> source = TypeParam::Open();
  ASSERT_NE(source, nullptr);
  std::set<std::u16string> names;
  int primaries = 0;
  DisplayDevice device;
  std::uint32_t count = 0;
  while (source->EnumDevice(count, &device)) {
    EXPECT_FALSE(device.deviceName.empty()) << count;
    EXPECT_TRUE(names.insert(device.deviceName).second) << "one name per device";
    if (device.stateFlags & kDisplayPrimaryDevice) ++primaries;
    ASSERT_LT(++count, 64u);
  }
  EXPECT_FALSE(source->EnumDevice(count, &device)) << "the end stays the end";
  EXPECT_LE(primaries, 1);
}

TYPED_TEST_P(DisplaySourceContract, ModesArePlausibleAndUnknownNamesHaveNone) {
  std::unique_ptr<DisplayDeviceSource> source = TypeParam::Open();
  ASSERT_NE(source, nullptr);
  DisplayDevice device;
  for (std::uint32_t i = 0; source->EnumDevice(i, &device); ++i) {
    DisplayMode mode;
    if (!source->CurrentMode(device.deviceName, &mode)) continue;  // an output without a mode
    EXPECT_GT(mode.width, 0u);
    EXPECT_GT(mode.height, 0u);
    EXPECT_GT(mode.logPixels, 0u);
  }
  DisplayMode untouched;
  untouched.width = 12345;
  EXPECT_FALSE(source->CurrentMode(u"no such device", &untouched));
  EXPECT_EQ(untouched.width, 12345u) << "left alone";
}

REGISTER_TYPED_TEST_SUITE_P(DisplaySourceContract, DevicesAreNamedOnceAndEnd, ModesArePlausibleAndUnknownNamesHaveNone);

}  // namespace gat::platform

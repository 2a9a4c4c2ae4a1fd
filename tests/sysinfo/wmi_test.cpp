// The WMI query layer over a scripted provider: value conversion and text
// forms, the session pattern, reconnection and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "fake_wmi.h"
#include "sysinfo/wmi.h"

namespace gat {
namespace {

using platform::Variant;
using testing::Int;
using testing::Obj;
using testing::ScopedFakeWmi;
using testing::Text;

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(WmiConvert, KindsAndTexts) {
  struct Row {
    const char* what;
    Variant value;
    std::uint8_t kind;
    const char* text;
  };
  Variant inaccessible = Variant::BstrArray({u"a"});
  inaccessible.arrayAccessible = false;
  const Row rows[] = {
      {"bool true", Variant::Boolean(true), kWmiBoolean, "1"},
      {"bool false", Variant::Boolean(false), kWmiBoolean, "0"},
      {"bool 1 is not VARIANT_TRUE", Variant::Of(platform::kVtBool, 1), kWmiBoolean, "0"},
      {"i4", Variant::I4(1920), kWmiInteger, "1920"},
      {"uint32 delivered as i4", Variant::I4(static_cast<std::int32_t>(0xFFF00000u)), kWmiInteger, "4293918720"},
      {"i2 field", Variant::Of(platform::kVtI2, 7), kWmiInteger, "7"},
      {"i8 negative", Variant::I8(-5), kWmiInteger, "-5"},
      {"ui8", Variant::UI8(17179869184ull), kWmiInteger, "17179869184"},
      {"uint", Variant::Of(platform::kVtUInt, 3), kWmiInteger, "3"},
      {"r8", Variant::R8(2.5), kWmiReal, "2.5"},
      {"r8 large", Variant::R8(1234567.0), kWmiReal, "1.23457e+06"},
      {"r8 small", Variant::R8(0.0001), kWmiReal, "0.0001"},
      {"r8 third", Variant::R8(1.0 / 3.0), kWmiReal, "0.333333"},
      {"r4 widened by value", Variant::R4(0.5f), kWmiReal, "0.5"},
      {"bstr", Variant::Bstr(u"  padded  "), kWmiText, "  padded  "},
      {"empty", Variant{}, kWmiNone, ""},
      {"null", Variant::Of(platform::kVtNull, 0), kWmiNone, ""},
      {"i1", Variant::Of(platform::kVtI1, 5), kWmiNone, ""},
      {"ui1", Variant::Of(platform::kVtUI1, 5), kWmiNone, ""},
      {"string array", Variant::BstrArray({u"a", u"b"}), kWmiTextArray, ""},
      {"empty string array", Variant::BstrArray({}), kWmiNone, ""},
      {"inaccessible array", inaccessible, kWmiNone, ""},
      {"date before 1980", Variant::Date(100.0), kWmiNone, ""},
      {"date not finite", Variant::Date(NAN), kWmiNone, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    WmiProperty p;
    ASSERT_TRUE(ConvertVariant(r.value, &p));
    EXPECT_EQ(p.kind, r.kind);
    EXPECT_EQ(Narrow(PropertyValueText(p)), r.text);
  }
  WmiProperty array;
  ConvertVariant(Variant::BstrArray({u"a", u"b"}), &array);
  EXPECT_EQ(array.texts, (std::vector<std::u16string>{u"a", u"b"}));
}

TEST(WmiConvert, DateShowsLocalTimeOfDayInTwoSecondSteps) {
  // 2024-03-15 14:03:23 local time; the MS-DOS form keeps even seconds.
  const double day = 19797 + 25569;
  const double value = day + (14 * 3600 + 3 * 60 + 23) / 86400.0;
  WmiProperty p;
  ASSERT_TRUE(ConvertVariant(Variant::Date(value), &p));
  ASSERT_EQ(p.kind, kWmiTime);
  EXPECT_EQ(Narrow(PropertyValueText(p)), "14:03:22");
  WmiObject o;
  p.name = u"INSTALLDATE";
  o.properties.push_back(p);
  EXPECT_EQ(Narrow(GetPropertyText(o, u"InstallDate")), "14:03:22");
}

TEST(WmiText, LookupTrimsAndIgnoresCaseDumpKeepsBlanks) {
  WmiObject o;
  WmiProperty model;
  model.name = u"MODEL";
  model.kind = kWmiText;
  model.text = u"  Disk A \t";
  WmiProperty names;
  names.name = u"NAMES";
  names.kind = kWmiTextArray;
  names.texts = {u"x", u"y"};
  WmiProperty flag;
  flag.name = u"REMOVABLE";
  flag.kind = kWmiBoolean;
  flag.boolean = true;
  o.properties = {model, names, flag};

  EXPECT_EQ(GetPropertyText(o, u"Model"), u"Disk A");
  EXPECT_EQ(GetPropertyText(o, u"MODEL"), u"Disk A");
  EXPECT_EQ(GetPropertyText(o, u"Names"), u"");
  EXPECT_EQ(GetPropertyText(o, u"Removable"), u"1");
  EXPECT_EQ(GetPropertyText(o, u"Missing"), u"");
  EXPECT_EQ(DumpObject(o), u"MODEL:   Disk A \t\nNAMES: \nREMOVABLE: 1\n");
  EXPECT_EQ(DumpObject(WmiObject{}), u"");
  // Each line is "%s: %s\n" of the name and the value: a text ends at a NUL.
  WmiObject withNul;
  withNul.properties = {model};
  withNul.properties[0].text = std::u16string(u"ab\0cd", 5);
  EXPECT_EQ(DumpObject(withNul), u"MODEL: ab\n");
}

TEST(WmiQuery, ReadsObjectsInOrderWithUpperCasedNamesAndPath) {
  ScopedFakeWmi fake;
  fake.wmi.Set(u"Win32_DiskDrive", {Obj({Text(u"Model", u"A"), Int(u"Index", 0)}, u"\\\\.\\root\\cimv2:D0"),
                                    Obj({Text(u"Model", u"B"), Int(u"Index", 1)})});
  WmiSession s;
  s.initialized = Init(s);
  ASSERT_TRUE(s.initialized);
  std::vector<WmiObject> out(3);  // replaced, not appended to
  ASSERT_TRUE(Query(s, u"SELECT * FROM Win32_DiskDrive", &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].path, u"\\\\.\\root\\cimv2:D0");
  EXPECT_EQ(out[1].path, u"");  // __PATH not text
  ASSERT_EQ(out[0].properties.size(), 2u);
  EXPECT_EQ(out[0].properties[0].name, u"MODEL");
  EXPECT_EQ(out[0].properties[1].name, u"INDEX");
  EXPECT_EQ(GetPropertyText(out[1], u"index"), u"1");

  EXPECT_TRUE(Query(s, u"SELECT * FROM Win32_Nothing", &out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(Query(s, u"SELECT * FROM Win32_DiskDrive", nullptr));
  Uninit(s);

  WmiSession never;  // not initialised
  EXPECT_FALSE(Query(never, u"SELECT * FROM Win32_DiskDrive", &out));
}

TEST(WmiQuery, ReconnectsOnceWhenExecutionFails) {
  ScopedFakeWmi fake;
  fake.wmi.Set(u"Win32_Processor", {Obj({Text(u"Name", u"CPU")})});
  std::vector<WmiObject> out;
  {
    WmiSession s;
    s.initialized = Init(s);
    fake.wmi.execFailures = 1;
    EXPECT_TRUE(Query(s, u"SELECT * FROM Win32_Processor", &out));
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(fake.wmi.locatorsCreated.load(), 2);
    EXPECT_EQ(platform::ApartmentDepth(), 1);  // the reconnection did not stack a second initialisation
    Uninit(s);
    EXPECT_EQ(platform::ApartmentDepth(), 0);
  }
  {
    WmiSession s;
    s.initialized = Init(s);
    fake.wmi.execFailures = 2;
    EXPECT_FALSE(Query(s, u"SELECT * FROM Win32_Processor", &out));
    EXPECT_TRUE(s.initialized);
    Uninit(s);
  }
  {
    WmiSession s;
    s.initialized = Init(s);
    fake.wmi.execFailures = 1;
    fake.wmi.connectFails = true;  // the reconnection fails
    EXPECT_FALSE(Query(s, u"SELECT * FROM Win32_Processor", &out));
    EXPECT_FALSE(s.initialized);
    Uninit(s);
    EXPECT_EQ(platform::ApartmentDepth(), 0);
  }
}

TEST(WmiQuery, ProviderFaultReturnsFalseAndKeepsObjectsRead) {
  ScopedFakeWmi fake;
  fake.wmi.Set(u"Win32_DiskDrive", {Obj({Text(u"Model", u"A")}), Obj({Text(u"Model", u"B")})});
  fake.wmi.throwAfter = 1;
  WmiSession s;
  s.initialized = Init(s);
  std::vector<WmiObject> out;
  EXPECT_FALSE(Query(s, u"SELECT * FROM Win32_DiskDrive", &out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(GetPropertyText(out[0], u"Model"), u"A");
  Uninit(s);
}

// A provider that stops answering in the middle of a result: under a stop
// scope the query waits in slices and ends once the stop comes, keeping what
// it read; every later query of the thread fails at once.
TEST(WmiQuery, AStopEndsAQueryWaitingForAProviderThatDoesNotAnswer) {
  ScopedFakeWmi fake;
  fake.wmi.Set(u"Win32_DiskDrive", {Obj({Text(u"Model", u"A")}), Obj({Text(u"Model", u"B")})});
  fake.wmi.hangAfter = 1;
  WmiSession s;
  s.initialized = Init(s);
  std::atomic<bool> stop{false};
  std::vector<WmiObject> out;
  {
    const WmiStopScope scope(stop);
    std::thread stopper([&] {
      while (fake.wmi.timedOutWaits.load() < 2) std::this_thread::yield();
      stop = true;
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(Query(s, u"SELECT * FROM Win32_DiskDrive", &out));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    ASSERT_EQ(out.size(), 1u);
    const int queries = fake.wmi.queries.load();
    EXPECT_FALSE(Query(s, u"SELECT * FROM Win32_DiskDrive", &out));
    EXPECT_EQ(fake.wmi.queries.load(), queries);  // not even asked
  }
  // Outside the scope the thread queries again.
  fake.wmi.hangAfter = -1;
  EXPECT_TRUE(Query(s, u"SELECT * FROM Win32_DiskDrive", &out));
  EXPECT_EQ(out.size(), 2u);
  Uninit(s);
}

TEST(WmiSessionTest, ApartmentIsUndoneOnlyWhenInitInitialisedIt) {
  ScopedFakeWmi fake;
  {
    WmiSession s;
    s.initialized = Init(s);
    EXPECT_TRUE(s.initialized);
    EXPECT_TRUE(s.comInitialized);
    EXPECT_NE(s.services, nullptr);
    Uninit(s);
    EXPECT_EQ(s.services, nullptr);
    EXPECT_EQ(s.locator, nullptr);
    EXPECT_EQ(platform::ApartmentDepth(), 0);
  }
  std::thread([] {
    // A thread already in the multi-threaded apartment still connects, and
    // keeps its own initialisation.
    ASSERT_EQ(platform::ApartmentInitialize(platform::Apartment::kMultiThreaded), platform::kApartmentOk);
    WmiSession s;
    s.initialized = Init(s);
    EXPECT_TRUE(s.initialized);
    EXPECT_FALSE(s.comInitialized);
    Uninit(s);
    EXPECT_EQ(platform::ApartmentDepth(), 1);
    platform::ApartmentUninitialize();
  }).join();
  fake.wmi.connectFails = true;
  WmiSession failed;
  failed.initialized = Init(failed);
  EXPECT_FALSE(failed.initialized);
  EXPECT_EQ(platform::ApartmentDepth(), 0);
  Uninit(failed);
}

}  // namespace
}  // namespace gat

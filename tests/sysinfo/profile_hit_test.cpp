// The system-profile hit: vendor classification, byte sizes, scale and the
// record's keys; and the device class rule.
#include <gtest/gtest.h>

#include "fake_wmi.h"
#include "sysinfo/device_class.h"
#include "sysinfo/profile_hit.h"

namespace gat {
namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(ProfileHitVendors, ProcessorVendor) {
  struct Row {
    const char16_t* manufacturer;
    const char16_t* vendor;
  };
  const Row rows[] = {
      {u"GenuineIntel", u"Intel"},
      {u"AuthenticAMD", u"AMD"},
      {u"CentaurHauls", u"CentaurHauls"},
      {u"INTEL corp", u"Intel"},
      {u"", u""},
      {u"Amdahl Intel", u"AMD"},  // AMD is tried first
  };
  for (const Row& r : rows) {
    SystemProfile p;
    p.processorManufacturer = r.manufacturer;
    EXPECT_EQ(ClassifyProcessorVendor(p), r.vendor) << Narrow(r.manufacturer);
  }
}

TEST(ProfileHitVendors, VideoVendorOrderWordsAndTheAtiQuirk) {
  struct Row {
    const char16_t* processor;
    const char16_t* description;
    const char16_t* vendor;
  };
  const Row rows[] = {
      {u"Intel(R) UHD Graphics Family", u"Intel(R) UHD Graphics 630", u"Intel"},
      {u"", u"NVIDIA GeForce RTX 2060", u"NVIDIA"},
      {u"GeForce GTX 1080", u"", u"NVIDIA"},
      {u"", u"Mirror Display Driver", u"Mirror"},
      {u"AMD Radeon Graphics Processor (0x73FF)", u"AMD Radeon RX 6600", u"AMD"},
      {u"Radeon HD", u"", u"AMD"},
      {u"Generic VGA", u"Basic Display Adapter", u"Generic VGA"},
      // "ati" matches inside other words, and AMD's words come first.
      {u"NVIDIA TU106", u"NVIDIA Corporation TU106", u"AMD"},
      {u"Intel Corporation", u"", u"AMD"},
      {u"Intel(R) Iris(R) Xe", u"NVIDIA Corporation", u"AMD"},
      {u"", u"", u""},
  };
  for (const Row& r : rows) {
    VideoInfo v{r.description, 0, r.processor};
    EXPECT_EQ(ClassifyVideoVendor(v), r.vendor) << Narrow(r.processor) << " / " << Narrow(r.description);
  }
}

TEST(ProfileHitFormat, ByteSizesRoundUpToWholeUnits) {
  constexpr std::uint64_t K = 1024, M = K * K, G = M * K, T = G * K;
  struct Row {
    std::uint64_t bytes;
    const char* text;
  };
  const Row rows[] = {
      {0, "0 Bytes"},
      {1, "1 Byte"},
      {512, "512 Byte"},
      {1023, "1023 Byte"},
      {1024, "1.0 kB"},
      {1025, "2.0 kB"},
      {M - 1, "1024.0 kB"},
      {M, "1.0 MB"},
      {G - 1, "1024.0 MB"},
      {G, "1.0 GB"},
      {16 * G, "16.0 GB"},
      {static_cast<std::uint64_t>(7.89 * G), "8.0 GB"},
      {4 * G - M, "4.0 GB"},
      {T - 1, "1024.0 GB"},
      {T, "1.0 TB"},
      {3 * T + 1, "4.0 TB"},
      {UINT64_MAX, "16777216.0 TB"},
  };
  for (const Row& r : rows) EXPECT_EQ(Narrow(FormatByteSize(r.bytes)), r.text) << r.bytes;
}

TEST(ProfileHitFormat, ScalePercent) {
  const std::pair<std::uint16_t, std::uint16_t> rows[] = {{96, 100}, {120, 125}, {144, 150}, {192, 200},
                                                          {0, 0},    {72, 75},   {97, 101},  {65535, 68265 % 65536}};
  for (auto [dpi, percent] : rows) EXPECT_EQ(DisplayScalePercent(dpi), percent) << dpi;
}

DisplayInfo Display(std::uint32_t w, std::uint32_t h, std::uint16_t dpi) {
  DisplayInfo d;
  d.width = w;
  d.height = h;
  d.logPixels = dpi;
  return d;
}

TEST(ProfileHitRecord, EveryKeyFromTheProfileAndDisplays) {
  SystemProfileHitInput in;
  in.productTrackingName = u"Editor";
  in.screenWidth = 2560;
  in.screenHeight = 1440;
  in.language = u"de_DE";
  in.profile.processorName = u"AMD Ryzen 7 5800X";
  in.profile.processorManufacturer = u"AuthenticAMD";
  in.profile.totalMemory = 16ull << 30;
  in.profile.videoDescription = u"NVIDIA GeForce RTX 3060 Ti";
  in.profile.videoProcessor = u"NVIDIA GA104 [GeForce RTX 3060 Ti]";
  in.profile.videoMemory = (4ll << 30) - (1ll << 20);
  in.profile.boardProduct = u"B550-A PRO";
  in.profile.computerManufacturer = u"MSI";
  in.deviceClass = u"Desktop";
  in.displays = {Display(2560, 1440, 96), Display(1920, 1080, 144), Display(1024, 768, 120)};

  HitRecord hit = BuildSystemProfileHit(in);
  EXPECT_EQ(hit.type, HitSystemProfile);
  const std::map<int, std::u16string> expected = {
      {0, u"Editor"},
      {1, u"de-de"},
      {6, u"AMD Ryzen 7 5800X"},
      {7, u"AMD"},
      {8, u"B550-A PRO"},
      {9, u"16.0 GB"},
      {11, u"MSI"},
      {12, u"NVIDIA GeForce RTX 3060 Ti"},
      {13, u"4.0 GB"},
      {14, u"NVIDIA GA104 [GeForce RTX 3060 Ti]"},
      {15, u"NVIDIA"},
      {16, u"Desktop"},
      {17, u"2560x1440"},
      {18, u"2560x1440"},
      {19, u"1920x1080"},  // the third display is not reported
      {20, u"100"},
      {21, u"150"},
  };
  const std::map<int, std::u16string> actual(hit.params.begin(), hit.params.end());
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(hit.params.size(), expected.size());
}

TEST(ProfileHitRecord, MissingValuesAreEmptyAndOneDisplayFillsOnlyTheFirstKeys) {
  SystemProfileHitInput in;
  in.language = u"EN_us";
  in.displays = {Display(1920, 1080, 96)};
  HitRecord hit = BuildSystemProfileHit(in);
  EXPECT_EQ(*hit.Find(HitParam::Language), u"en-us");
  EXPECT_EQ(*hit.Find(HitParam::Dimension3), u"");  // no memory size
  EXPECT_EQ(*hit.Find(HitParam::Dimension6), u"");
  EXPECT_EQ(*hit.Find(HitParam::ScreenResolution), u"0x0");
  EXPECT_EQ(*hit.Find(HitParam::Dimension8), u"1920x1080");
  EXPECT_EQ(*hit.Find(HitParam::Dimension10), u"100");
  EXPECT_EQ(hit.Find(HitParam::Dimension9), nullptr);
  EXPECT_EQ(hit.Find(HitParam::Dimension11), nullptr);
  EXPECT_EQ(*hit.Find(HitParam::Dimension12), u"");
}

TEST(DeviceClass, PrecedenceOfVirtualMachineTabletAndBattery) {
  using testing::Obj;
  using testing::Text;
  auto systems = [](const char16_t* model) {
    std::vector<WmiObject> list(1);
    WmiProperty p;
    p.name = u"MODEL";
    p.kind = kWmiText;
    p.text = model;
    list[0].properties.push_back(p);
    return list;
  };
  struct Row {
    std::vector<WmiObject> systems;
    int tablet;
    bool powerRead;
    std::uint8_t flag;
    const char16_t* expected;
  };
  const Row rows[] = {
      {systems(u"VMware Virtual Platform"), 1, true, 1, u"Virtual Machine"},
      {systems(u"Virtual Machine"), 0, true, 128, u"Virtual Machine"},
      {systems(u"KVM"), 0, true, 128, u"Virtual Machine"},
      {systems(u"VirtualBox"), 0, true, 128, u"Virtual Machine"},
      {systems(u"Standard PC (Q35 + ICH9, 2009)"), 0, true, 128, u"Desktop"},
      {systems(u"Surface Pro"), 1, true, 1, u"Tablet"},
      {{}, 0, true, 1, u"Laptop"},
      {{}, 0, true, 2, u"Laptop"},
      {{}, 0, true, 4, u"Laptop"},
      {{}, 0, true, 8, u"Laptop"},
      {{}, 0, true, 9, u"Desktop"},  // charging at a high level
      {{}, 0, true, 6, u"Desktop"},  // critical is reported with low
      {{}, 0, true, 0, u"Desktop"},
      {{}, 0, true, 128, u"Desktop"},
      {{}, 0, true, 255, u"Desktop"},
      {{}, 0, false, 1, u"Desktop"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ClassifyDevice(r.systems, r.tablet, r.powerRead, r.flag), r.expected)
        << (r.systems.empty() ? std::string() : Narrow(r.systems[0].properties[0].text)) << " flag " << int(r.flag);
  }
}

}  // namespace
}  // namespace gat

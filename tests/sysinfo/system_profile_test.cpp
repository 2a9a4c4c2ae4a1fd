// The machine description over a scripted provider and scripted memory and
// display sources: selection rules, caching rules, the version and the report.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_wmi.h"
#include "sysinfo/system_profile.h"

namespace gat {
namespace {

using platform::Variant;
using testing::Int;
using testing::Obj;
using testing::ScopedFakeWmi;
using testing::Text;

class FakeDisplays final : public platform::DisplayDeviceSource {
 public:
  struct Entry {
    platform::DisplayDevice device;
    bool hasMode;
    platform::DisplayMode mode;
  };
  explicit FakeDisplays(std::vector<Entry> e) : m_entries(std::move(e)) {}
  bool EnumDevice(std::uint32_t i, platform::DisplayDevice* out) override {
    if (i >= m_entries.size()) return false;
    *out = m_entries[i].device;
    return true;
  }
  bool CurrentMode(std::u16string_view name, platform::DisplayMode* out) override {
    for (const Entry& e : m_entries)
      if (e.device.deviceName == name && e.hasMode) {
        *out = e.mode;
        return true;
      }
    return false;
  }

 private:
  std::vector<Entry> m_entries;
};

// Every test starts with empty caches, a scripted provider and 8 GiB of memory.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProfileCaches();
    SetProfileSources({[this](platform::MemoryStatus* m) {
                         m->totalPhys = memory;
                         return memory != 0;
                       },
                       {}});
  }
  void TearDown() override {
    SetProfileSources({});
    ResetProfileCaches();
  }
  ScopedFakeWmi fake;
  std::uint64_t memory = 8ull << 30;
};

TEST_F(ProfileTest, CollectsEveryFieldByTheSelectionRules) {
  fake.wmi.Set(u"Win32_Processor", {Obj({Text(u"Description", u"AMD64 Family 25"),
                                         Text(u"Manufacturer", u"AuthenticAMD"), Text(u"Name", u" AMD Ryzen 7 ")}),
                                    Obj({Text(u"Name", u"second socket")})});
  fake.wmi.Set(u"Win32_DiskDrive",
               {Obj({Int(u"Index", 0), Text(u"InterfaceType", u"SCSI"), Text(u"Model", u"NVMe disk")}),
                Obj({Int(u"Index", 1), Text(u"InterfaceType", u"USB"), Text(u"Model", u"Stick")}),
                Obj({Int(u"Index", 2), Text(u"InterfaceType", u"ide"), Text(u"Model", u"SATA disk")}),
                Obj({Int(u"Index", 3), Text(u"Model", u"no interface")})});
  fake.wmi.Set(u"Win32_VideoController", {Obj({{u"AdapterRAM", Variant::I4(static_cast<std::int32_t>(0xFFF00000u))},
                                               Text(u"Description", u"NVIDIA GeForce RTX 3060 Ti"),
                                               Text(u"VideoProcessor", u"NVIDIA GA104")}),
                                          Obj({Text(u"Description", u"second adapter")})});
  fake.wmi.Set(u"Win32_BaseBoard", {Obj({Text(u"Product", u"B550-A PRO")})});
  fake.wmi.Set(u"Win32_ComputerSystem", {Obj({Text(u"Manufacturer", u"MSI"), Text(u"Model", u"MS-7C56")})});

  SystemProfile p = CollectSystemProfile();
  EXPECT_EQ(p.processorName, u"AMD Ryzen 7");
  EXPECT_EQ(p.processorManufacturer, u"AuthenticAMD");
  EXPECT_EQ(p.processorDescription, u"AMD64 Family 25");
  EXPECT_EQ(p.diskModels, u"NVMe disk\nSATA disk");
  EXPECT_EQ(p.diskIndices, u"0\n2");
  EXPECT_EQ(p.videoDescription, u"NVIDIA GeForce RTX 3060 Ti");
  EXPECT_EQ(p.videoMemory, 4293918720);
  EXPECT_EQ(p.videoProcessor, u"NVIDIA GA104");
  EXPECT_EQ(p.boardProduct, u"B550-A PRO");
  EXPECT_EQ(p.computerModel, u"MS-7C56");
  EXPECT_EQ(p.computerManufacturer, u"MSI");
  EXPECT_EQ(p.totalMemory, 8ull << 30);
}

TEST_F(ProfileTest, DiskTextsGetSeparatorsOnlyBetweenEntries) {
  fake.wmi.Set(u"Win32_DiskDrive", {Obj({Int(u"Index", 0), Text(u"InterfaceType", u"IDE"), Text(u"Model", u"A")}),
                                    Obj({Int(u"Index", 1), Text(u"InterfaceType", u"IDE"), Text(u"Model", u"B")}),
                                    Obj({Int(u"Index", 2), Text(u"InterfaceType", u"IDE")})});
  DiskInfo d = CollectDiskInfo();
  EXPECT_EQ(d.models, u"A\nB\n");
  EXPECT_EQ(d.indices, u"0\n1\n2");
  // A text that is still empty takes no separator.
  ResetProfileCaches();
  fake.wmi.Set(u"Win32_DiskDrive", {Obj({Int(u"Index", 0), Text(u"InterfaceType", u"SCSI")}),
                                    Obj({Int(u"Index", 1), Text(u"InterfaceType", u"SCSI"), Text(u"Model", u"B")})});
  d = CollectDiskInfo();
  EXPECT_EQ(d.models, u"B");
  EXPECT_EQ(d.indices, u"0\n1");
}

TEST_F(ProfileTest, VideoMemoryOnlyFromANonNegativeIntegerOrText) {
  struct Row {
    const char* what;
    std::vector<std::pair<std::u16string, Variant>> props;
    std::int64_t memory;
  };
  const Row rows[] = {
      {"integer", {{u"AdapterRAM", Variant::UI8(1ull << 30)}}, 1ll << 30},
      {"negative", {{u"AdapterRAM", Variant::I8(-1)}}, 0},
      {"text kind reads its integer field", {{u"AdapterRAM", Variant::Bstr(u"1024")}}, 0},
      {"real", {{u"AdapterRAM", Variant::R8(1024.0)}}, 0},
      {"missing", {{u"Description", Variant::Bstr(u"x")}}, 0},
      {"first of two", {{u"AdapterRAM", Variant::UI8(5)}, {u"ADAPTERRAM", Variant::UI8(7)}}, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ResetProfileCaches();
    fake.wmi.Set(u"Win32_VideoController", {Obj(r.props)});
    EXPECT_EQ(CollectVideoInfo().memory, r.memory);
  }
}

TEST_F(ProfileTest, EmptyClassAnswersAreAskedAgainNonEmptyOnesNever) {
  EXPECT_TRUE(GetProcessors().empty());
  EXPECT_TRUE(GetProcessors().empty());
  EXPECT_EQ(fake.wmi.queries.load(), 2);
  fake.wmi.Set(u"Win32_Processor", {Obj({Text(u"Name", u"first")})});
  EXPECT_EQ(GetPropertyText(GetProcessors().at(0), u"Name"), u"first");
  fake.wmi.Set(u"Win32_Processor", {Obj({Text(u"Name", u"second")})});
  EXPECT_EQ(GetPropertyText(GetProcessors().at(0), u"Name"), u"first");
  EXPECT_EQ(fake.wmi.queries.load(), 3);
  // A failed connection is an empty answer too.
  fake.wmi.connectFails = true;
  EXPECT_TRUE(GetBaseBoards().empty());
  fake.wmi.connectFails = false;
  fake.wmi.Set(u"Win32_BaseBoard", {Obj({Text(u"Product", u"P")})});
  EXPECT_EQ(GetBaseBoards().size(), 1u);
  EXPECT_EQ(platform::ApartmentDepth(), 0);
}

TEST_F(ProfileTest, ProfileCollectedWithoutWmiStaysEmptyForTheProcess) {
  fake.wmi.connectFails = true;
  SystemProfile first = CollectSystemProfile();
  EXPECT_EQ(first.totalMemory, 8ull << 30);
  EXPECT_EQ(first.processorName, u"");
  EXPECT_EQ(first.computerModel, u"");
  fake.wmi.connectFails = false;
  fake.wmi.Set(u"Win32_Processor", {Obj({Text(u"Name", u"late")})});
  memory = 1;
  SystemProfile again = CollectSystemProfile();
  EXPECT_EQ(again.processorName, u"");
  EXPECT_EQ(again.totalMemory, 8ull << 30);
  // The class list itself is not cached empty.
  EXPECT_EQ(GetProcessors().size(), 1u);
}

// A description given up for a stop (a provider that stops answering after
// the first processor) returns what it read and keeps nothing: the next
// description, without a stop, collects the whole profile.
TEST_F(ProfileTest, ADescriptionGivenUpForAStopIsNotKept) {
  fake.wmi.Set(u"Win32_Processor", {Obj({Text(u"Name", u"cpu")}), Obj({Text(u"Name", u"cpu2")})});
  fake.wmi.Set(u"Win32_ComputerSystem", {Obj({Text(u"Model", u"M")})});
  fake.wmi.hangAfter = 1;
  std::atomic<bool> stop{false};
  {
    const WmiStopScope scope(stop);
    std::thread stopper([&] {
      while (fake.wmi.timedOutWaits.load() == 0) std::this_thread::yield();
      stop = true;
    });
    const SystemProfile given = CollectSystemProfile();
    stopper.join();
    EXPECT_EQ(given.processorName, u"cpu");
    EXPECT_EQ(given.computerModel, u"");  // not asked after the stop
  }
  fake.wmi.hangAfter = -1;
  const SystemProfile whole = CollectSystemProfile();
  EXPECT_EQ(whole.processorName, u"cpu");
  EXPECT_EQ(whole.computerModel, u"M");
  EXPECT_EQ(GetProcessors().size(), 2u);
}

TEST_F(ProfileTest, OsVersionIsMajorMinorAndCachedOnceNonEmpty) {
  struct Row {
    const char16_t* full;
    const char16_t* expected;
  };
  const Row rows[] = {
      {u"10.0.22631", u"10.0"},
      {u"6.1.7601", u"6.1"},
      {u"10.0.19045", u"10.0"},
      {u"6.18.44", u"6.18"},
      {u"10", u"10"},
      {u"..5..1.", u"5.1"},
      {u"7.", u"7"},
      {u"", u""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.full, r.full + std::char_traits<char16_t>::length(r.full)));
    ResetProfileCaches();
    fake.wmi.Set(u"Win32_OperatingSystem", {Obj({Text(u"Version", r.full)})});
    EXPECT_EQ(GetOsVersion(), r.expected);
  }
  ResetProfileCaches();
  fake.wmi.Set(u"Win32_OperatingSystem", {});
  EXPECT_EQ(GetOsVersion(), u"");  // empty: asked again
  fake.wmi.Set(u"Win32_OperatingSystem", {Obj({Text(u"Version", u"10.0.19045")})});
  EXPECT_EQ(GetOsVersion(), u"10.0");
  ResetProfileCaches();
  fake.wmi.Set(u"Win32_OperatingSystem", {Obj({Text(u"Version", u"6.3.9600")})});
  EXPECT_EQ(GetOsVersion(), u"6.3");
  fake.wmi.Set(u"Win32_OperatingSystem", {Obj({Text(u"Version", u"10.0.1")})});
  EXPECT_EQ(GetOsVersion(), u"6.3");
}

TEST_F(ProfileTest, DisplaysAttachedOnlyPrimaryFirstUnreadableModeZero) {
  using E = FakeDisplays::Entry;
  const std::uint32_t attached = platform::kDisplayAttachedToDesktop, primary = platform::kDisplayPrimaryDevice;
  FakeDisplays source({
      E{{u"DP-1", u"GPU", attached}, true, {2560, 1440, 32, 144, 96}},
      E{{u"off", u"GPU", 0}, true, {800, 600, 32, 60, 96}},
      E{{u"eDP-1", u"GPU", attached | primary}, true, {1920, 1200, 32, 60, 120}},
      E{{u"broken", u"GPU", attached}, false, {}},
  });
  std::vector<DisplayInfo> list = EnumerateDisplays(source);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].deviceName, u"eDP-1");
  EXPECT_EQ(list[0].width, 1920u);
  EXPECT_EQ(list[0].logPixels, 120);
  EXPECT_EQ(list[1].deviceName, u"DP-1");
  EXPECT_EQ(list[1].frequency, 144u);
  EXPECT_EQ(list[2].deviceName, u"broken");
  EXPECT_EQ(list[2].width, 0u);
  EXPECT_EQ(list[2].bitsPerPixel, 0u);
  EXPECT_EQ(list[2].deviceString, u"GPU");

  SetProfileSources({{}, [] {
                       return std::unique_ptr<platform::DisplayDeviceSource>(
                           new FakeDisplays({E{{u"only", u"GPU", attached}, true, {1024, 768, 32, 60, 96}}}));
                     }});
  ASSERT_EQ(EnumerateDisplays().size(), 1u);
  EXPECT_EQ(EnumerateDisplays()[0].deviceName, u"only");
}

TEST_F(ProfileTest, DiagnosticReportHasFiveSectionsInOrder) {
  fake.wmi.Set(u"Win32_OperatingSystem", {Obj({Text(u"Version", u"10.0.1")})});
  fake.wmi.Set(u"Win32_DiskDrive", {Obj({Text(u"Model", u" A ")}), Obj({Text(u"Model", u"B")})});
  fake.wmi.Set(u"Win32_ComputerSystem", {Obj({Text(u"Model", u"PC")})});
  fake.wmi.Set(u"Win32_BaseBoard", {Obj({Text(u"Product", u"Board")})});
  fake.wmi.Set(u"Win32_VideoController", {Obj({Int(u"AdapterRAM", 1024), {u"Caps", Variant::BstrArray({u"x"})}})});
  const std::u16string rule = u"------------------\n";
  std::u16string expected;
  expected += u"\n\n" + rule + u"OS Information\n" + rule + u"VERSION: 10.0.1\n";
  expected += u"\n\n" + rule + u"Drive Information\n" + rule + u"MODEL:  A \nMODEL: B\n";
  expected += u"\n\n" + rule + u"System Information\n" + rule + u"MODEL: PC\nPRODUCT: Board\n";
  expected += u"\n\n" + rule + u"Processor Information\n" + rule;
  expected += u"\n\n" + rule + u"GPU Information\n" + rule + u"ADAPTERRAM: 1024\nCAPS: \n";
  EXPECT_EQ(ComposeDiagnosticReport(), expected);
}

TEST_F(ProfileTest, ConcurrentFirstCallsFillEachCacheOnce) {
  fake.wmi.Set(u"Win32_Processor", {Obj({Text(u"Name", u"CPU")})});
  fake.wmi.Set(u"Win32_OperatingSystem", {Obj({Text(u"Version", u"10.0.1")})});
  fake.wmi.Set(u"Win32_ComputerSystem", {Obj({Text(u"Model", u"PC")})});
  fake.wmi.Set(u"Win32_DiskDrive", {Obj({Text(u"Model", u"D")})});
  fake.wmi.Set(u"Win32_VideoController", {Obj({Text(u"Description", u"V")})});
  fake.wmi.Set(u"Win32_BaseBoard", {Obj({Text(u"Product", u"B")})});
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([] {
      EXPECT_EQ(CollectSystemProfile().processorName, u"CPU");
      EXPECT_EQ(GetOsVersion(), u"10.0");
      EXPECT_EQ(GetComputerSystems().size(), 1u);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(fake.wmi.queries.load(), 6);  // one per class
}

}  // namespace
}  // namespace gat

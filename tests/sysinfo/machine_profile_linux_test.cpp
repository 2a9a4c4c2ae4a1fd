// The whole profile, the device class and the hit built from recorded
// machines (tests/data/machines) and from this machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/posix/display_devices_linux.h"
#include "platform/posix/memory_status_linux.h"
#include "platform/posix/power_status_linux.h"
#include "platform/posix/wmi_provider_linux.h"
#include "sysinfo/device_class.h"
#include "sysinfo/profile_hit.h"

namespace gat {
namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Points every source of the profile at a recorded tree.
class Machine {
 public:
  explicit Machine(const std::string& name) : root(std::string(GAT_MACHINES_DIR) + "/" + name) {
    ResetProfileCaches();
    std::string r = root;
    SetWmiLocatorFactory([r] { return platform::CreateWmiLocator(r); });
    SetProfileSources({[r](platform::MemoryStatus* m) { return platform::GetMemoryStatus(m, r); },
                       [r] { return platform::OpenDrmDisplayDevices(r); }});
  }
  ~Machine() {
    SetWmiLocatorFactory({});
    SetProfileSources({});
    ResetProfileCaches();
  }
  std::u16string DeviceClass() const {
    platform::PowerStatus power;
    bool read = platform::GetPowerStatus(&power, root);
    return ClassifyDevice(GetComputerSystems(), platform::IsTabletChassis(root) ? 1 : 0, read, power.batteryFlag);
  }
  std::string root;
};

TEST(MachineProfile, RecordedMachines) {
  struct Row {
    const char* machine;
    const char* processor;
    const char* processorVendor;
    const char* disks;
    const char* indices;
    const char* video;
    const char* videoVendor;
    const char* memory;
    const char* model;
    const char* deviceClass;
    const char* os;
    std::size_t displays;
    const char* firstDisplay;
  };
  const Row rows[] = {
      {"laptop", "11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz", "Intel", "SAMSUNG MZVLB512HBJQ-000L7", "0",
       "Intel Iris Xe Graphics", "Intel", "16.0 GB", "20XWCTO1WW", "Laptop", "6.1", 2, "1920x1200"},
      {"desktop-nvidia", "AMD Ryzen 7 5800X 8-Core Processor", "AMD",
       "Samsung SSD 970 EVO Plus 1TB\nSamsung SSD 860\nWDC WD20EZRZ-00Z", "0\n1\n2", "NVIDIA GeForce RTX 3060 Ti",
       "NVIDIA", "32.0 GB", "MS-7C56", "Desktop", "6.5", 2, "2560x1440"},
      {"vm", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "Intel", "VMware Virtual disk SCSI Disk Device", "0",
       "VMware SVGA II Adapter", "VMware SVGA II Adapter", "4.0 GB", "VMware Virtual Platform", "Virtual Machine",
       "5.15", 1, "1280x800"},
      {"microvm", "AMD EPYC", "AMD", "Red Hat Virtio 1.0 block device", "0", "", "", "24.0 GB", "", "Desktop", "6.18",
       0, ""},
      {"container", "AMD EPYC 7R13 Processor", "AMD", "", "", "", "", "8.0 GB", "", "Desktop", "6.8", 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.machine);
    Machine m(r.machine);
    SystemProfile p = CollectSystemProfile();
    EXPECT_EQ(Narrow(p.processorName), r.processor);
    EXPECT_EQ(Narrow(ClassifyProcessorVendor(p)), r.processorVendor);
    EXPECT_EQ(Narrow(p.diskModels), r.disks);
    EXPECT_EQ(Narrow(p.diskIndices), r.indices);
    EXPECT_EQ(Narrow(p.videoDescription), r.video);
    EXPECT_EQ(Narrow(ClassifyVideoVendor({p.videoDescription, p.videoMemory, p.videoProcessor})), r.videoVendor);
    EXPECT_EQ(Narrow(FormatByteSize(p.totalMemory)), r.memory);
    EXPECT_EQ(Narrow(p.computerModel), r.model);
    EXPECT_EQ(Narrow(m.DeviceClass()), r.deviceClass);
    EXPECT_EQ(Narrow(GetOsVersion()), r.os);
    std::vector<DisplayInfo> displays = EnumerateDisplays();
    ASSERT_EQ(displays.size(), r.displays);
    SystemProfileHitInput in;
    in.profile = p;
    in.displays = displays;
    HitRecord hit = BuildSystemProfileHit(in);
    if (r.displays) {
      EXPECT_EQ(Narrow(*hit.Find(HitParam::Dimension8)), r.firstDisplay);
    }
    EXPECT_FALSE(ComposeDiagnosticReport().empty());
  }
}

TEST(MachineProfile, ThisMachineIsQuickAndConsistent) {
  ResetProfileCaches();
  SystemProfile p = CollectSystemProfile();
  EXPECT_GT(p.totalMemory, 0u);
  EXPECT_FALSE(GetProcessors().empty());
  EXPECT_EQ(GetPropertyText(GetProcessors()[0], u"Name"), p.processorName);
  EXPECT_EQ(CollectSystemProfile().processorName, p.processorName);
  std::u16string version = GetOsVersion();
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(std::count(version.begin(), version.end(), u'.'), 1);
  std::u16string cls = DecideDeviceClass();
  EXPECT_TRUE(cls == u"Desktop" || cls == u"Laptop" || cls == u"Tablet" || cls == u"Virtual Machine") << Narrow(cls);
  std::vector<DisplayInfo> displays = EnumerateDisplays();
  int width = platform::GetSystemMetrics(platform::kSmCxScreen);
  if (displays.empty()) {
    EXPECT_EQ(width, 0);
  } else {
    EXPECT_EQ(static_cast<std::uint32_t>(width), displays[0].width);
  }
  std::u16string report = ComposeDiagnosticReport();
  EXPECT_NE(report.find(u"OS Information\n"), std::u16string::npos);
  EXPECT_NE(report.find(u"VERSION: "), std::u16string::npos);
  ResetProfileCaches();
}

}  // namespace
}  // namespace gat

// The Linux provider on recorded machines (tests/data/machines), on scratch
// trees and on this machine.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <locale.h>

#include "platform/posix/memory_status_linux.h"
#include "platform/posix/pci_devices.h"
#include "platform/posix/wmi_provider_linux.h"
#include "temp_tree.h"

namespace gat::platform {
namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Machine(const char* name) { return std::string(GAT_MACHINES_DIR) + "/" + name; }

bool RunQuery(const std::string& root, const std::string& query, std::vector<WmiClassObject>* out,
              const char16_t* language = u"WQL") {
  auto locator = CreateWmiLocator(root);
  auto services = locator->ConnectServer(u"ROOT\\CIMV2");
  if (!services) return false;
  std::unique_ptr<WmiEnumerator> e;
  if (!services->ExecQuery(language, Wide(query), 0x30, &e)) return false;
  out->clear();
  WmiClassObject o;
  while (e->Next(&o)) out->push_back(o);
  return true;
}

std::vector<WmiClassObject> Objects(const std::string& root, const std::string& cls) {
  std::vector<WmiClassObject> out;
  EXPECT_TRUE(RunQuery(root, "SELECT * FROM " + cls, &out)) << cls;
  return out;
}

const Variant* Find(const WmiClassObject& o, const char* name) {
  for (const auto& [n, v] : o.properties)
    if (n == Wide(name)) return &v;
  return nullptr;
}

// The value as a short text: text, decimal or true/false; "-" when absent.
std::string Value(const WmiClassObject& o, const char* name) {
  const Variant* v = Find(o, name);
  if (!v) return "-";
  switch (v->vt) {
    case kVtBstr:
      return Narrow(v->text);
    case kVtBool:
      return v->bits ? "true" : "false";
    case kVtI4:
    case kVtUI8:
      return std::to_string(v->bits);
    default:
      return "?";
  }
}

TEST(WmiProviderLinux, RecordedMachines) {
  struct Row {
    const char* machine;
    const char* cls;
    std::size_t index;
    const char* property;
    const char* value;
  };
  const Row rows[] = {
      {"laptop", "Win32_OperatingSystem", 0, "Version", "6.1.0"},
      {"laptop", "Win32_OperatingSystem", 0, "BuildNumber", "0"},
      {"laptop", "Win32_OperatingSystem", 0, "Caption", "Debian GNU/Linux 12 (bookworm)"},
      {"laptop", "Win32_OperatingSystem", 0, "OSArchitecture", "64-bit"},
      {"laptop", "Win32_OperatingSystem", 0, "TotalVisibleMemorySize", "16106128"},
      {"laptop", "Win32_Processor", 0, "Manufacturer", "GenuineIntel"},
      {"laptop", "Win32_Processor", 0, "Description", "Intel64 Family 6 Model 140 Stepping 1"},
      {"laptop", "Win32_Processor", 0, "NumberOfCores", "4"},
      {"laptop", "Win32_Processor", 0, "NumberOfLogicalProcessors", "8"},
      {"laptop", "Win32_Processor", 0, "MaxClockSpeed", "4700"},
      {"laptop", "Win32_Processor", 0, "CurrentClockSpeed", "1690"},
      {"laptop", "Win32_DiskDrive", 0, "InterfaceType", "SCSI"},  // NVMe
      {"laptop", "Win32_DiskDrive", 0, "Size", "512110190592"},
      {"laptop", "Win32_DiskDrive", 0, "MediaType", "Fixed hard disk media"},
      {"laptop", "Win32_DiskDrive", 1, "InterfaceType", "USB"},
      {"laptop", "Win32_DiskDrive", 1, "Model", "SanDisk Cruzer Blade USB Device"},
      {"laptop", "Win32_DiskDrive", 1, "Index", "1"},
      {"laptop", "Win32_DiskDrive", 1, "MediaType", "Removable Media"},
      {"laptop", "Win32_VideoController", 0, "VideoProcessor", "Intel TigerLake-LP GT2 [Iris Xe Graphics]"},
      {"laptop", "Win32_VideoController", 0, "AdapterCompatibility", "Intel"},
      {"laptop", "Win32_VideoController", 0, "PNPDeviceID", "PCI\\VEN_8086&DEV_9A49&SUBSYS_22D817AA&REV_01"},
      {"laptop", "Win32_VideoController", 0, "AdapterRAM", "-"},
      {"laptop", "Win32_BaseBoard", 0, "Product", "20XWCTO1WW"},
      {"laptop", "Win32_BaseBoard", 0, "Manufacturer", "LENOVO"},
      {"laptop", "Win32_ComputerSystem", 0, "Manufacturer", "LENOVO"},
      {"laptop", "Win32_ComputerSystem", 0, "SystemFamily", "ThinkPad X1 Carbon Gen 9"},
      {"laptop", "Win32_ComputerSystem", 0, "TotalPhysicalMemory", "16492675072"},
      {"laptop", "Win32_ComputerSystem", 0, "PCSystemType", "2"},
      {"laptop", "Win32_ComputerSystem", 0, "HypervisorPresent", "false"},
      {"desktop-nvidia", "Win32_DiskDrive", 1, "InterfaceType", "IDE"},
      {"desktop-nvidia", "Win32_DiskDrive", 1, "Model", "Samsung SSD 860"},
      {"desktop-nvidia", "Win32_DiskDrive", 2, "DeviceID", "\\\\.\\PHYSICALDRIVE2"},
      {"desktop-nvidia", "Win32_VideoController", 0, "Description", "NVIDIA GeForce RTX 3060 Ti"},
      {"desktop-nvidia", "Win32_VideoController", 0, "VideoProcessor", "NVIDIA GA104 [GeForce RTX 3060 Ti]"},
      {"desktop-nvidia", "Win32_Processor", 0, "Description", "AMD64 Family 25 Model 33 Stepping 0"},
      {"desktop-nvidia", "Win32_Processor", 0, "NumberOfCores", "8"},
      {"desktop-nvidia", "Win32_ComputerSystem", 0, "PCSystemType", "1"},
      {"vm", "Win32_Processor", 1, "DeviceID", "CPU1"},
      {"vm", "Win32_Processor", 1, "NumberOfLogicalProcessors", "1"},
      {"vm", "Win32_DiskDrive", 0, "InterfaceType", "SCSI"},
      {"vm", "Win32_ComputerSystem", 0, "Model", "VMware Virtual Platform"},
      {"vm", "Win32_ComputerSystem", 0, "NumberOfProcessors", "2"},
      {"vm", "Win32_ComputerSystem", 0, "HypervisorPresent", "true"},
      {"vm", "Win32_OperatingSystem", 0, "Version", "5.15.0"},
      {"microvm", "Win32_DiskDrive", 0, "InterfaceType", "SCSI"},  // virtio, named after its PCI device
      {"microvm", "Win32_DiskDrive", 0, "Model", "Red Hat Virtio 1.0 block device"},
      {"microvm", "Win32_DiskDrive", 0, "Size", "274877906944"},
      {"microvm", "Win32_Processor", 0, "NumberOfLogicalProcessors", "15"},
      {"microvm", "Win32_OperatingSystem", 0, "Version", "6.18.44"},
      {"container", "Win32_OperatingSystem", 0, "Caption", "Alpine Linux v3.19"},
      {"container", "Win32_OperatingSystem", 0, "OSArchitecture", "-"},
      {"container", "Win32_ComputerSystem", 0, "Model", "-"},
      {"container", "Win32_ComputerSystem", 0, "TotalPhysicalMemory", "8198782976"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.machine) + " " + r.cls + "[" + std::to_string(r.index) + "]." + r.property);
    auto objects = Objects(Machine(r.machine), r.cls);
    ASSERT_LT(r.index, objects.size());
    EXPECT_EQ(Value(objects[r.index], r.property), r.value);
  }
}

TEST(WmiProviderLinux, ObjectCountsAndSystemProperties) {
  struct Row {
    const char* machine;
    const char* cls;
    std::size_t count;
  };
  const Row rows[] = {
      {"laptop", "Win32_DiskDrive", 2},          // the loop device is not a disk
      {"desktop-nvidia", "Win32_DiskDrive", 3},  // nor is the DVD drive
      {"vm", "Win32_DiskDrive", 1},
      {"vm", "Win32_Processor", 2},
      {"microvm", "Win32_DiskDrive", 1},  // loop and zram devices are not disks
      {"microvm", "Win32_VideoController", 0},
      {"microvm", "Win32_BaseBoard", 0},               // no DMI
      {"desktop-nvidia", "Win32_VideoController", 1},  // the card's audio function is not
      {"container", "Win32_DiskDrive", 0},
      {"container", "Win32_VideoController", 0},
      {"container", "Win32_BaseBoard", 0},
      {"container", "Win32_ComputerSystem", 1},
      {"container", "Win32_Processor", 1},
      {"laptop", "Win32_NetworkAdapter", 0},  // unknown classes answer with nothing
  };
  for (const Row& r : rows) EXPECT_EQ(Objects(Machine(r.machine), r.cls).size(), r.count) << r.machine << " " << r.cls;

  auto disks = Objects(Machine("laptop"), "Win32_DiskDrive");
  ASSERT_FALSE(disks.empty());
  const auto& sys = disks[0].systemProperties;
  auto path = std::find_if(sys.begin(), sys.end(), [](const auto& p) { return p.first == u"__PATH"; });
  ASSERT_NE(path, sys.end());
  EXPECT_EQ(Narrow(path->second.text), "\\\\.\\root\\cimv2:Win32_DiskDrive.DeviceID=\"\\\\\\\\.\\\\PHYSICALDRIVE0\"");
  // Properties come in ascending name order.
  for (std::size_t i = 1; i < disks[0].properties.size(); ++i)
    EXPECT_LT(disks[0].properties[i - 1].first, disks[0].properties[i].first);
}

TEST(WmiProviderLinux, QueryTextNamespaceAndLanguage) {
  std::vector<WmiClassObject> out;
  const std::string root = Machine("laptop");
  EXPECT_TRUE(RunQuery(root, "select  *  from   win32_processor ", &out));
  EXPECT_EQ(out.size(), 1u);
  EXPECT_FALSE(RunQuery(root, "SELECT Name FROM Win32_Processor", &out));
  EXPECT_FALSE(RunQuery(root, "SELECT * FROM Win32_Processor WHERE DeviceID='CPU0'", &out));
  EXPECT_FALSE(RunQuery(root, "SELECT * FROM Win32_Processor;DROP", &out));
  EXPECT_FALSE(RunQuery(root, "", &out));
  EXPECT_FALSE(RunQuery(root, "SELECT * FROM Win32_Processor", &out, u"SQL"));
  EXPECT_EQ(CreateWmiLocator(root)->ConnectServer(u"ROOT\\DEFAULT"), nullptr);
  EXPECT_NE(CreateWmiLocator(root)->ConnectServer(u"root\\cimv2"), nullptr);
  // A root with nothing in it: every class answers, with nothing.
  testing::TempTree empty;
  for (const char* cls : {"Win32_OperatingSystem", "Win32_Processor", "Win32_DiskDrive", "Win32_VideoController",
                          "Win32_BaseBoard", "Win32_ComputerSystem"})
    EXPECT_TRUE(Objects(empty.root, cls).empty()) << cls;
}

TEST(WmiProviderLinux, AdapterMemoryWhereTheKernelReportsIt) {
  testing::TempTree t;
  const std::string dev = "sys/bus/pci/devices/0000:03:00.0/";
  t.Write(dev + "class", "0x030000\n");
  t.Write(dev + "vendor", "0x1002\n");
  t.Write(dev + "device", "0x73ff\n");
  t.Write(dev + "boot_vga", "1\n");
  t.Write(dev + "mem_info_vram_total", "8573157376\n");
  t.Write("usr/share/misc/pci.ids",
          "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73ff  Navi 23 [Radeon RX 6600/6600 XT/6600M]\n");
  auto objects = Objects(t.root, "Win32_VideoController");
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(Value(objects[0], "AdapterRAM"), "8573157376");
  EXPECT_EQ(Value(objects[0], "Description"), "AMD/ATI Radeon RX 6600/6600 XT/6600M");
  // Without the database the ids name the adapter.
  t.Write("usr/share/misc/pci.ids", "");
  EXPECT_EQ(Value(Objects(t.root, "Win32_VideoController")[0], "Description"), "Vendor 1002 Device 73ff");
}

TEST(WmiProviderLinux, SizesBeyondSixtyFourBitsAreLeftOut) {
  // 2^54 kB of memory and 2^55 sectors do not fit in 64-bit byte counts.
  testing::TempTree t;
  t.Write("proc/meminfo", "MemTotal:       18014398509481984 kB\nMemAvailable:   1 kB\n");
  t.Write("sys/class/dmi/id/sys_vendor", "LENOVO\n");
  const std::string disk = "sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
  t.Write(disk + "/size", "36028797018963968\n");
  t.Dir("sys/block");
  std::filesystem::create_directory_symlink("../" + disk.substr(4), t.root + "/sys/block/sda");
  auto systems = Objects(t.root, "Win32_ComputerSystem");
  ASSERT_EQ(systems.size(), 1u);
  EXPECT_EQ(Value(systems[0], "TotalPhysicalMemory"), "-");
  auto disks = Objects(t.root, "Win32_DiskDrive");
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(Value(disks[0], "InterfaceType"), "IDE");
  EXPECT_EQ(Value(disks[0], "Size"), "-");
  MemoryStatus m;
  EXPECT_FALSE(GetMemoryStatus(&m, t.root));
  EXPECT_EQ(m.totalPhys, 0u);
}

TEST(WmiProviderLinux, DecimalsIgnoreTheThreadLocale) {
  // "2649.998" is 2650 MHz under a locale whose decimal point is a comma too.
  locale_t de = ::newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (de == static_cast<locale_t>(0)) GTEST_SKIP() << "no de_DE.UTF-8 locale installed";
  locale_t previous = ::uselocale(de);
  auto cpus = Objects(Machine("container"), "Win32_Processor");
  ::uselocale(previous);
  ::freelocale(de);
  ASSERT_EQ(cpus.size(), 1u);
  EXPECT_EQ(Value(cpus[0], "CurrentClockSpeed"), "2650");
}

TEST(WmiProviderLinux, PciNames) {
  const std::pair<const char*, const char*> vendors[] = {
      {"Advanced Micro Devices, Inc. [AMD/ATI]", "AMD/ATI"},
      {"Intel Corporation", "Intel"},
      {"NVIDIA Corporation", "NVIDIA"},
      {"Red Hat, Inc.", "Red Hat"},
      {"InnoTek Systemberatung GmbH", "InnoTek Systemberatung"},
      {"VMware", "VMware"},
      {"Samsung Electronics Co Ltd", "Samsung Electronics"},
  };
  for (auto [full, short_] : vendors) EXPECT_EQ(posix::ShortVendorName(full), short_) << full;
  EXPECT_TRUE(posix::IsPciAddress("0000:0a:00.1"));
  EXPECT_FALSE(posix::IsPciAddress("0000:0a:00"));
  EXPECT_FALSE(posix::IsPciAddress("virtio1"));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(WmiProviderLinux, ThisMachine) {
  for (const char* cls : {"Win32_OperatingSystem", "Win32_Processor", "Win32_DiskDrive", "Win32_VideoController",
                          "Win32_BaseBoard", "Win32_ComputerSystem"}) {
    std::vector<WmiClassObject> out;
    EXPECT_TRUE(RunQuery("", std::string("SELECT * FROM ") + cls, &out)) << cls;
  }
  auto os = Objects("", "Win32_OperatingSystem");
  ASSERT_EQ(os.size(), 1u);
  std::string release = ReadFile("/proc/sys/kernel/osrelease");
  EXPECT_EQ(release.compare(0, Value(os[0], "Version").size(), Value(os[0], "Version")), 0) << release;
  auto systems = Objects("", "Win32_ComputerSystem");
  ASSERT_EQ(systems.size(), 1u);
  std::string meminfo = ReadFile("/proc/meminfo");
  std::uint64_t kb = std::stoull(meminfo.substr(meminfo.find(':') + 1));
  EXPECT_EQ(Value(systems[0], "TotalPhysicalMemory"), std::to_string(kb * 1024));
  auto cpus = Objects("", "Win32_Processor");
  ASSERT_FALSE(cpus.empty());
  std::string cpuinfo = ReadFile("/proc/cpuinfo");
  std::size_t at = cpuinfo.find("model name");
  if (at != std::string::npos) {
    std::string line = cpuinfo.substr(at, cpuinfo.find('\n', at) - at);
    EXPECT_NE(line.find(Value(cpus[0], "Name")), std::string::npos) << line;
  }
  // Every disk listed is a real block device with an interface.
  for (const auto& d : Objects("", "Win32_DiskDrive")) EXPECT_NE(Value(d, "Size"), "-");
}

}  // namespace
}  // namespace gat::platform

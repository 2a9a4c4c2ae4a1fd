// The provider on Linux: the six classes the library queries, filled from
// /proc, /sys, /etc/os-release and the PCI ID database under a root
// directory. A missing source gives fewer properties or no object.
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "platform/posix/pci_devices.h"
#include "platform/posix/sysfs_reader.h"
#include "platform/posix/wmi_provider_linux.h"

namespace gat::platform {
namespace {

using posix::ListDirectory;
using posix::ParseNumber;
using posix::ReadLinkText;
using posix::ReadNumber;
using posix::ReadTrimmed;
using posix::RootedPath;
using posix::TrimView;
using posix::Widen;

std::u16string Ascii(const char* s) { return Widen(s); }

// Collects one object's properties; Finish sorts them by name, as WMI
// enumerates them, and adds the system properties.
class ObjectBuilder {
 public:
  void Text(const char* name, const std::string& value) {
    if (!value.empty()) m_props.emplace_back(Ascii(name), Variant::Bstr(Widen(value)));
  }
  void Int32(const char* name, std::uint32_t value) {
    m_props.emplace_back(Ascii(name), Variant::I4(static_cast<std::int32_t>(value)));
  }
  void UInt64(const char* name, std::uint64_t value) { m_props.emplace_back(Ascii(name), Variant::UI8(value)); }
  void Boolean(const char* name, bool value) { m_props.emplace_back(Ascii(name), Variant::Boolean(value)); }
  bool Empty() const { return m_props.empty(); }

  WmiClassObject Finish(const char* className, const std::string& relPath) {
    WmiClassObject object;
    std::stable_sort(m_props.begin(), m_props.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    object.properties = std::move(m_props);
    std::string path = "\\\\.\\root\\cimv2:" + relPath;
    object.systemProperties.emplace_back(u"__CLASS", Variant::Bstr(Widen(className)));
    object.systemProperties.emplace_back(u"__RELPATH", Variant::Bstr(Widen(relPath)));
    object.systemProperties.emplace_back(u"__PATH", Variant::Bstr(Widen(path)));
    return object;
  }

 private:
  std::vector<std::pair<std::u16string, Variant>> m_props;
};

// --- common sources -------------------------------------------------------

using CpuEntry = std::map<std::string, std::string>;

std::vector<CpuEntry> ParseCpuinfo(const std::string& root) {
  std::vector<CpuEntry> cpus;
  auto data = posix::ReadWholeFile(RootedPath(root, "/proc/cpuinfo"), 8u << 20);
  if (!data) return cpus;
  std::string_view text = *data;
  CpuEntry current;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (TrimView(line).empty()) {
      if (!current.empty()) cpus.push_back(std::move(current));
      current.clear();
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key(TrimView(line.substr(0, colon)));
    std::string value(TrimView(line.substr(colon + 1)));
    // A block starts at its "processor" line.
    if (key == "processor" && current.count("processor")) {
      cpus.push_back(std::move(current));
      current.clear();
    }
    current.emplace(std::move(key), std::move(value));
  }
  if (!current.empty()) cpus.push_back(std::move(current));
  // Blocks without a "processor" line (ARM's trailer: Hardware, Serial) are
  // not processors.
  cpus.erase(std::remove_if(cpus.begin(), cpus.end(), [](const CpuEntry& e) { return !e.count("processor"); }),
             cpus.end());
  return cpus;
}

struct MemInfo {
  std::optional<std::uint64_t> totalKb, availableKb;
};

MemInfo ReadMeminfo(const std::string& root) {
  MemInfo info;
  auto data = posix::ReadWholeFile(RootedPath(root, "/proc/meminfo"), 64 * 1024);
  if (!data) return info;
  std::string_view text = *data;
  auto field = [&](std::string_view key) -> std::optional<std::uint64_t> {
    std::size_t at = text.find(key);
    while (at != std::string_view::npos && at != 0 && text[at - 1] != '\n') at = text.find(key, at + 1);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at + key.size(), end == std::string_view::npos ? end : end - at - key.size());
    std::size_t unit = line.find("kB");
    if (unit != std::string_view::npos) line = line.substr(0, unit);
    return ParseNumber(line);
  };
  info.totalKb = field("MemTotal:");
  info.availableKb = field("MemAvailable:");
  return info;
}

std::string DmiValue(const std::string& root, const char* name) {
  return ReadTrimmed(RootedPath(root, "/sys/class/dmi/id/") + name);
}

std::string KernelArch(const std::string& root) {
  std::string arch = ReadTrimmed(RootedPath(root, "/proc/sys/kernel/arch"));
  if (arch.empty() && root.empty()) {
    struct utsname u;
    if (::uname(&u) == 0) arch = u.machine;
  }
  return arch;
}

std::string Hex(std::uint64_t v, int width, bool upper) {
  char buf[24];
  std::snprintf(buf, sizeof buf, upper ? "%0*llX" : "%0*llx", width, static_cast<unsigned long long>(v));
  return buf;
}

// --- Win32_OperatingSystem ------------------------------------------------

// The value of KEY in an os-release file, unquoted.
std::string OsReleaseValue(const std::string& text, const std::string& key) {
  std::string_view v = text;
  std::size_t pos = 0;
  while (pos < v.size()) {
    std::size_t end = v.find('\n', pos);
    if (end == std::string_view::npos) end = v.size();
    std::string_view line = TrimView(v.substr(pos, end - pos));
    pos = end + 1;
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
    std::string_view raw = line.substr(key.size() + 1);
    std::string out;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      char quote = raw.front();
      for (std::size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
        if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
        out.push_back(raw[i]);
      }
    } else {
      out = std::string(raw);
    }
    return out;
  }
  return {};
}

std::vector<WmiClassObject> OperatingSystems(const std::string& root) {
  std::vector<WmiClassObject> objects;
  std::string release = ReadTrimmed(RootedPath(root, "/proc/sys/kernel/osrelease"));
  if (release.empty() && root.empty()) {
    struct utsname u;
    if (::uname(&u) == 0) release = u.release;
  }
  ObjectBuilder b;
  if (!release.empty()) {
    // "6.1.0-18-amd64" -> "6.1.0": the leading numeric pieces.
    std::size_t n = 0;
    while (n < release.size() && ((release[n] >= '0' && release[n] <= '9') || release[n] == '.')) ++n;
    std::string version = release.substr(0, n);
    while (!version.empty() && version.back() == '.') version.pop_back();
    b.Text("Version", version);
    std::size_t first = version.find('.');
    std::size_t second = first == std::string::npos ? first : version.find('.', first + 1);
    if (second != std::string::npos) {
      std::string build = version.substr(second + 1);
      b.Text("BuildNumber", build.substr(0, build.find('.')));
    }
  }
  auto osRelease = posix::ReadWholeFile(RootedPath(root, "/etc/os-release"), 64 * 1024);
  if (!osRelease) osRelease = posix::ReadWholeFile(RootedPath(root, "/usr/lib/os-release"), 64 * 1024);
  if (osRelease) {
    std::string caption = OsReleaseValue(*osRelease, "PRETTY_NAME");
    if (caption.empty()) caption = OsReleaseValue(*osRelease, "NAME");
    b.Text("Caption", caption);
  }
  std::string arch = KernelArch(root);
  if (!arch.empty()) b.Text("OSArchitecture", arch.find("64") != std::string::npos ? "64-bit" : "32-bit");
  MemInfo mem = ReadMeminfo(root);
  if (mem.totalKb) b.UInt64("TotalVisibleMemorySize", *mem.totalKb);
  if (mem.availableKb) b.UInt64("FreePhysicalMemory", *mem.availableKb);
  if (!b.Empty()) objects.push_back(b.Finish("Win32_OperatingSystem", "Win32_OperatingSystem=@"));
  return objects;
}

// --- Win32_Processor ------------------------------------------------------

std::string Field(const CpuEntry& e, const char* key) {
  auto it = e.find(key);
  return it == e.end() ? std::string() : it->second;
}

std::string ArmImplementer(const std::string& code) {
  static const std::map<std::uint64_t, const char*> kNames = {
      {0x41, "ARM"}, {0x42, "Broadcom"}, {0x43, "Cavium"}, {0x48, "HiSilicon"}, {0x4e, "NVIDIA"},
      {0x50, "APM"}, {0x51, "Qualcomm"}, {0x61, "Apple"},  {0x69, "Intel"},     {0xc0, "Ampere"}};
  auto id = ParseNumber(code);
  if (!id) return {};
  auto it = kNames.find(*id);
  return it == kNames.end() ? std::string() : it->second;
}

std::vector<WmiClassObject> Processors(const std::string& root) {
  std::vector<WmiClassObject> objects;
  std::vector<CpuEntry> cpus = ParseCpuinfo(root);
  // One object per physical package, in order of first appearance.
  std::vector<std::string> packages;
  std::map<std::string, std::vector<const CpuEntry*>> byPackage;
  for (const CpuEntry& cpu : cpus) {
    std::string id = Field(cpu, "physical id");
    if (!byPackage.count(id)) packages.push_back(id);
    byPackage[id].push_back(&cpu);
  }
  std::string arch = KernelArch(root);
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const auto& members = byPackage[packages[i]];
    const CpuEntry& first = *members.front();
    ObjectBuilder b;
    std::string name = Field(first, "model name");
    if (name.empty()) name = Field(first, "Processor");
    if (name.empty()) name = Field(first, "cpu model");
    b.Text("Name", name);
    std::string vendor = Field(first, "vendor_id");
    if (vendor.empty()) vendor = ArmImplementer(Field(first, "CPU implementer"));
    b.Text("Manufacturer", vendor);
    std::string family = Field(first, "cpu family"), model = Field(first, "model"), stepping = Field(first, "stepping");
    if (!family.empty() && !model.empty()) {
      std::string prefix = vendor == "GenuineIntel" ? "Intel64" : vendor == "AuthenticAMD" ? "AMD64" : arch;
      std::string d = prefix + " Family " + family + " Model " + model;
      if (!stepping.empty()) d += " Stepping " + stepping;
      b.Text("Description", d);
    } else if (!Field(first, "CPU architecture").empty()) {
      std::string a = Field(first, "CPU architecture");
      auto part = ParseNumber(Field(first, "CPU part"));
      std::string d = "ARMv" + a + " Family " + a;
      if (part) d += " Model " + Hex(*part, 1, true);
      std::string rev = Field(first, "CPU revision");
      if (!rev.empty()) d += " Revision " + rev;
      b.Text("Description", d);
    }
    b.Text("DeviceID", "CPU" + std::to_string(i));
    std::uint32_t logical = static_cast<std::uint32_t>(members.size());
    b.Int32("NumberOfLogicalProcessors", logical);
    std::uint32_t cores = 0;
    if (auto c = ParseNumber(Field(first, "cpu cores"))) {
      cores = static_cast<std::uint32_t>(*c);
    } else {
      std::set<std::string> coreIds;
      for (const CpuEntry* m : members) coreIds.insert(Field(*m, "core id"));
      cores = coreIds.size() > 1 || !coreIds.begin()->empty() ? static_cast<std::uint32_t>(coreIds.size()) : logical;
    }
    b.Int32("NumberOfCores", cores);
    if (auto mhz = posix::ParseDecimal(Field(first, "cpu MHz")); mhz && *mhz > 0 && *mhz < 1e6)
      b.Int32("CurrentClockSpeed", static_cast<std::uint32_t>(std::lround(*mhz)));
    std::string cpuIndex = Field(first, "processor");
    if (auto khz =
            ReadNumber(RootedPath(root, "/sys/devices/system/cpu/cpu") + cpuIndex + "/cpufreq/cpuinfo_max_freq")) {
      b.Int32("MaxClockSpeed", static_cast<std::uint32_t>(*khz / 1000));
    }
    objects.push_back(b.Finish("Win32_Processor", "Win32_Processor.DeviceID=\"CPU" + std::to_string(i) + "\""));
  }
  return objects;
}

// --- Win32_DiskDrive ------------------------------------------------------

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) parts.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

bool StartsWithNumbered(const std::string& part, const char* prefix) {
  std::string_view p = prefix;
  if (part.size() <= p.size() || part.compare(0, p.size(), p) != 0) return false;
  return part[p.size()] >= '0' && part[p.size()] <= '9';
}

// The interface of a block device from its place in the device tree:
// "USB", "IDE" (ATA), "SCSI" (SCSI, SAS, NVMe, virtio), "" unknown,
// "virtual" for devices that are not disks.
std::string DiskInterface(const std::vector<std::string>& parts) {
  bool usb = false, ata = false, nvme = false, virtio = false, scsiHost = false;
  for (const std::string& p : parts) {
    if (p == "virtual") return "virtual";
    if (StartsWithNumbered(p, "usb")) usb = true;
    if (StartsWithNumbered(p, "ata")) ata = true;
    if (p == "nvme" || StartsWithNumbered(p, "nvme")) nvme = true;
    if (StartsWithNumbered(p, "virtio")) virtio = true;
    if (StartsWithNumbered(p, "host")) scsiHost = true;
  }
  if (usb) return "USB";
  if (ata) return "IDE";
  if (nvme || virtio || scsiHost) return "SCSI";
  return {};
}

std::vector<WmiClassObject> DiskDrives(const std::string& root) {
  std::vector<WmiClassObject> objects;
  const std::string blockDir = RootedPath(root, "/sys/block/");
  struct Disk {
    std::string name, model, interface;
    std::optional<std::uint64_t> size;
    bool removable = false;
    std::string pciAddress;
  };
  std::vector<Disk> disks;
  for (const std::string& name : ListDirectory(RootedPath(root, "/sys/block"))) {
    std::string dir = blockDir + name;
    std::string link = ReadLinkText(dir);
    std::vector<std::string> parts = SplitPath(link);
    std::string interface = DiskInterface(parts);
    if (interface == "virtual" || link.empty()) continue;
    if (ReadNumber(dir + "/hidden").value_or(0) == 1) continue;  // NVMe multipath paths
    auto scsiType = ReadNumber(dir + "/device/type");
    if (scsiType && *scsiType != 0 && *scsiType != 7 && *scsiType != 14) continue;  // CD-ROMs, tapes
    Disk d;
    d.name = name;
    d.interface = interface;
    d.size = posix::Scaled(ReadNumber(dir + "/size"), 512);
    d.removable = ReadNumber(dir + "/removable").value_or(0) == 1;
    std::string vendor = ReadTrimmed(dir + "/device/vendor");
    std::string model = ReadTrimmed(dir + "/device/model");
    if (vendor.compare(0, 2, "0x") == 0) vendor.clear();  // virtio: a PCI id, not a name
    while (!vendor.empty() && (vendor.back() == ',' || vendor.back() == ' ')) vendor.pop_back();  // "VMware, "

    if (!model.empty()) {
      d.model = (vendor.empty() || vendor == "ATA" || model.compare(0, vendor.size(), vendor) == 0)
                    ? model
                    : vendor + " " + model;
      if (interface == "USB") d.model += " USB Device";
      else if (interface == "SCSI" && !vendor.empty() && vendor != "ATA") d.model += " SCSI Disk Device";
    }
    for (const std::string& p : parts)
      if (posix::IsPciAddress(p)) d.pciAddress = p;
    disks.push_back(std::move(d));
  }
  // Disks without a model of their own (virtio) are named after their PCI device.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> wanted;
  std::map<std::string, posix::PciDevice> pci;
  for (const Disk& d : disks) {
    posix::PciDevice dev;
    if (d.model.empty() && !d.pciAddress.empty() && posix::ReadPciDevice(root, d.pciAddress, &dev)) {
      wanted.emplace_back(dev.vendor, dev.device);
      pci[d.pciAddress] = dev;
    }
  }
  posix::PciNames names;
  names.Load(root, wanted);
  std::uint32_t index = 0;
  for (Disk& d : disks) {
    if (d.model.empty() && pci.count(d.pciAddress)) {
      posix::AdapterNames n = posix::NameAdapter(names, pci[d.pciAddress]);
      d.model = n.processor;
    }
    ObjectBuilder b;
    std::string deviceId = "\\\\.\\PHYSICALDRIVE" + std::to_string(index);
    b.Text("Caption", d.model);
    b.Text("DeviceID", deviceId);
    b.Int32("Index", index);
    b.Text("InterfaceType", d.interface);
    b.Text("MediaType", d.removable ? "Removable Media" : "Fixed hard disk media");
    b.Text("Model", d.model);
    b.Text("Name", deviceId);
    if (d.size) b.UInt64("Size", *d.size);
    std::string escaped;
    for (char c : deviceId) {
      if (c == '\\') escaped += "\\\\";
      else escaped += c;
    }
    objects.push_back(b.Finish("Win32_DiskDrive", "Win32_DiskDrive.DeviceID=\"" + escaped + "\""));
    ++index;
  }
  return objects;
}

// --- Win32_VideoController ------------------------------------------------

std::vector<WmiClassObject> VideoControllers(const std::string& root) {
  std::vector<WmiClassObject> objects;
  std::vector<posix::PciDevice> adapters = posix::ListDisplayControllers(root);
  std::vector<std::pair<std::uint16_t, std::uint16_t>> wanted;
  for (const auto& a : adapters) wanted.emplace_back(a.vendor, a.device);
  posix::PciNames names;
  names.Load(root, wanted);
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const posix::PciDevice& a = adapters[i];
    posix::AdapterNames n = posix::NameAdapter(names, a);
    ObjectBuilder b;
    std::string deviceId = "VideoController" + std::to_string(i + 1);
    b.Text("AdapterCompatibility", n.vendor);
    if (auto vram = ReadNumber(a.sysPath + "/mem_info_vram_total"); vram && *vram > 0) b.UInt64("AdapterRAM", *vram);
    b.Text("Caption", n.description);
    b.Text("Description", n.description);
    b.Text("DeviceID", deviceId);
    b.Text("Name", n.description);
    b.Text("PNPDeviceID", "PCI\\VEN_" + Hex(a.vendor, 4, true) + "&DEV_" + Hex(a.device, 4, true) + "&SUBSYS_" +
                              Hex((static_cast<std::uint32_t>(a.subDevice) << 16) | a.subVendor, 8, true) + "&REV_" +
                              Hex(a.revision, 2, true));
    b.Text("VideoProcessor", n.processor);
    objects.push_back(b.Finish("Win32_VideoController", "Win32_VideoController.DeviceID=\"" + deviceId + "\""));
  }
  return objects;
}

// --- Win32_BaseBoard and Win32_ComputerSystem -----------------------------

std::vector<WmiClassObject> BaseBoards(const std::string& root) {
  std::vector<WmiClassObject> objects;
  ObjectBuilder b;
  b.Text("Manufacturer", DmiValue(root, "board_vendor"));
  b.Text("Product", DmiValue(root, "board_name"));
  b.Text("Version", DmiValue(root, "board_version"));
  if (!b.Empty()) {
    b.Text("Tag", "Base Board");
    objects.push_back(b.Finish("Win32_BaseBoard", "Win32_BaseBoard.Tag=\"Base Board\""));
  }
  return objects;
}

std::uint32_t PcSystemType(std::optional<std::uint64_t> chassis) {
  if (!chassis) return 0;
  switch (*chassis) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 13:
    case 15:
    case 16:
    case 24:
    case 34:
    case 35:
    case 36:
      return 1;  // desktop
    case 8:
    case 9:
    case 10:
    case 14:
    case 31:
    case 32:
      return 2;  // mobile
    case 17:
    case 23:
    case 25:
    case 28:
    case 29:
      return 4;  // enterprise server
    case 30:
      return 8;  // slate
    default:
      return 0;
  }
}

std::vector<WmiClassObject> ComputerSystems(const std::string& root) {
  std::vector<WmiClassObject> objects;
  ObjectBuilder b;
  std::string vendor = DmiValue(root, "sys_vendor");
  std::string product = DmiValue(root, "product_name");
  b.Text("Manufacturer", vendor);
  b.Text("Model", product);
  b.Text("SystemFamily", DmiValue(root, "product_family"));
  auto chassis = ReadNumber(RootedPath(root, "/sys/class/dmi/id/chassis_type"));
  if (chassis) b.Int32("PCSystemType", PcSystemType(chassis));
  MemInfo mem = ReadMeminfo(root);
  if (auto bytes = posix::Scaled(mem.totalKb, 1024)) b.UInt64("TotalPhysicalMemory", *bytes);
  std::vector<CpuEntry> cpus = ParseCpuinfo(root);
  if (!cpus.empty()) {
    std::set<std::string> packages;
    bool hypervisorKnown = false, hypervisor = false;
    for (const CpuEntry& c : cpus) packages.insert(Field(c, "physical id"));
    std::string flags = Field(cpus.front(), "flags");
    if (!flags.empty()) {
      hypervisorKnown = true;
      hypervisor = (" " + flags + " ").find(" hypervisor ") != std::string::npos;
    }
    b.Int32("NumberOfLogicalProcessors", static_cast<std::uint32_t>(cpus.size()));
    b.Int32("NumberOfProcessors", static_cast<std::uint32_t>(packages.size()));
    if (hypervisorKnown) b.Boolean("HypervisorPresent", hypervisor);
  }
  std::string arch = KernelArch(root);
  if (arch == "x86_64") b.Text("SystemType", "x64-based PC");
  else if (arch == "aarch64" || arch == "arm64") b.Text("SystemType", "ARM64-based PC");
  else if (!arch.empty() && arch[0] == 'i' && arch.size() == 4 && arch.compare(2, 2, "86") == 0)
    b.Text("SystemType", "X86-based PC");
  if (!b.Empty()) objects.push_back(b.Finish("Win32_ComputerSystem", "Win32_ComputerSystem=@"));
  return objects;
}

// --- query, services, locator ---------------------------------------------

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// "SELECT * FROM <class>" -> the class; false for any other text.
bool ParseSelectAll(std::u16string_view q, std::u16string* className) {
  std::vector<std::u16string_view> words;
  std::size_t i = 0;
  auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (i < q.size()) {
    while (i < q.size() && space(q[i])) ++i;
    std::size_t start = i;
    while (i < q.size() && !space(q[i])) ++i;
    if (i > start) words.push_back(q.substr(start, i - start));
  }
  if (words.size() != 4 || !EqualsNoCase(words[0], u"SELECT") || words[1] != u"*" || !EqualsNoCase(words[2], u"FROM"))
    return false;
  for (char16_t c : words[3]) {
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_')) return false;
  }
  *className = std::u16string(words[3]);
  return true;
}

class VectorEnumerator final : public WmiEnumerator {
 public:
  explicit VectorEnumerator(std::vector<WmiClassObject> objects) : m_objects(std::move(objects)) {}
  bool Next(WmiClassObject* out) override {
    if (m_next >= m_objects.size()) return false;
    *out = std::move(m_objects[m_next++]);
    return true;
  }

 private:
  std::vector<WmiClassObject> m_objects;
  std::size_t m_next = 0;
};

class LinuxServices final : public WmiServices {
 public:
  explicit LinuxServices(std::string root) : m_root(std::move(root)) {}
  bool SetProxyBlanket() override { return true; }
  bool ExecQuery(std::u16string_view language, std::u16string_view query, std::int32_t,
                 std::unique_ptr<WmiEnumerator>* out) override {
    std::u16string cls;
    if (!out || !EqualsNoCase(language, u"WQL") || !ParseSelectAll(query, &cls)) return false;
    std::vector<WmiClassObject> objects;
    if (EqualsNoCase(cls, u"Win32_OperatingSystem")) objects = OperatingSystems(m_root);
    else if (EqualsNoCase(cls, u"Win32_Processor")) objects = Processors(m_root);
    else if (EqualsNoCase(cls, u"Win32_DiskDrive")) objects = DiskDrives(m_root);
    else if (EqualsNoCase(cls, u"Win32_VideoController")) objects = VideoControllers(m_root);
    else if (EqualsNoCase(cls, u"Win32_BaseBoard")) objects = BaseBoards(m_root);
    else if (EqualsNoCase(cls, u"Win32_ComputerSystem")) objects = ComputerSystems(m_root);
    *out = std::make_unique<VectorEnumerator>(std::move(objects));
    return true;
  }

 private:
  std::string m_root;
};

class LinuxLocator final : public WmiLocator {
 public:
  explicit LinuxLocator(std::string root) : m_root(std::move(root)) {}
  std::unique_ptr<WmiServices> ConnectServer(std::u16string_view ns) override {
    if (!EqualsNoCase(ns, u"ROOT\\CIMV2")) return nullptr;
    return std::make_unique<LinuxServices>(m_root);
  }

 private:
  std::string m_root;
};

}  // namespace

std::unique_ptr<WmiLocator> CreateWmiLocator(const std::string& root) { return std::make_unique<LinuxLocator>(root); }

std::unique_ptr<WmiLocator> CreateWmiLocator() { return CreateWmiLocator(std::string()); }

}  // namespace gat::platform

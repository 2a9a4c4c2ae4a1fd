#include "platform/posix/pci_devices.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/posix/sysfs_reader.h"

namespace gat::platform::posix {
namespace {

std::string Hex4(std::uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v);
  return buf;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The text after "xxxx  " on a database line.
std::string_view NameOf(std::string_view line, std::size_t idStart) {
  std::string_view rest = line.substr(std::min(line.size(), idStart + 4));
  return TrimView(rest);
}

}  // namespace

bool IsPciAddress(const std::string& s) {
  // dddd:bb:dd.f
  if (s.size() != 12) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (i == 4 || i == 7) {
      if (c != ':') return false;
    } else if (i == 10) {
      if (c != '.') return false;
    } else if (!IsHex(c)) return false;
  }
  return true;
}

bool ReadPciDevice(const std::string& root, const std::string& address, PciDevice* out) {
  PciDevice d;
  d.address = address;
  d.sysPath = RootedPath(root, "/sys/bus/pci/devices/") + address;
  auto vendor = ReadNumber(d.sysPath + "/vendor");
  auto device = ReadNumber(d.sysPath + "/device");
  if (!vendor || !device) return false;
  d.vendor = static_cast<std::uint16_t>(*vendor);
  d.device = static_cast<std::uint16_t>(*device);
  d.classCode = static_cast<std::uint32_t>(ReadNumber(d.sysPath + "/class").value_or(0));
  d.subVendor = static_cast<std::uint16_t>(ReadNumber(d.sysPath + "/subsystem_vendor").value_or(0));
  d.subDevice = static_cast<std::uint16_t>(ReadNumber(d.sysPath + "/subsystem_device").value_or(0));
  d.revision = static_cast<std::uint8_t>(ReadNumber(d.sysPath + "/revision").value_or(0));
  d.bootVga = ReadNumber(d.sysPath + "/boot_vga").value_or(0) == 1;
  *out = std::move(d);
  return true;
}

std::vector<PciDevice> ListPciDevices(const std::string& root) {
  std::vector<PciDevice> devices;
  for (const std::string& name : ListDirectory(RootedPath(root, "/sys/bus/pci/devices"))) {
    PciDevice d;
    if (IsPciAddress(name) && ReadPciDevice(root, name, &d)) devices.push_back(std::move(d));
  }
  return devices;
}

std::vector<PciDevice> ListDisplayControllers(const std::string& root) {
  std::vector<PciDevice> result;
  for (PciDevice& d : ListPciDevices(root)) {
    if ((d.classCode >> 16) == 0x03) result.push_back(std::move(d));
  }
  std::stable_partition(result.begin(), result.end(), [](const PciDevice& d) { return d.bootVga; });
  return result;
}

void PciNames::Load(const std::string& root, const std::vector<std::pair<std::uint16_t, std::uint16_t>>& wanted) {
  if (wanted.empty()) return;
  std::unique_ptr<MappedFile> db;
  for (const char* p : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"}) {
    db = std::make_unique<MappedFile>(RootedPath(root, p));
    if (db->IsOpen()) break;
  }
  if (!db->IsOpen()) return;
  std::string_view text = db->Text();
  // Vendor lines start a line with four lower-case hex digits and two blanks;
  // device lines follow, starting with one tab.
  std::map<std::uint16_t, std::vector<std::uint16_t>> byVendor;
  for (const auto& [v, d] : wanted) byVendor[v].push_back(d);
  for (const auto& [vendor, devices] : byVendor) {
    std::string key = "\n" + Hex4(vendor) + "  ";
    std::size_t lineStart;
    if (text.compare(0, key.size() - 1, std::string_view(key).substr(1)) == 0) {
      lineStart = 0;  // the first line
    } else {
      std::size_t at = FindBytes(text, key);
      if (at == std::string_view::npos) continue;
      lineStart = at + 1;
    }
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    m_vendors[vendor] = std::string(NameOf(text.substr(lineStart, lineEnd - lineStart), 0));
    std::size_t pos = lineEnd;
    while (pos < text.size()) {
      std::size_t start = pos + 1;
      std::size_t end = FindBytes(text, "\n", start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      pos = end;
      if (line.empty() || line[0] == '#') continue;
      if (line[0] != '\t') break;                        // next vendor
      if (line.size() < 6 || line[1] == '\t') continue;  // subsystem line
      auto id = ParseNumber("0x" + std::string(line.substr(1, 4)));
      if (!id) continue;
      auto dev = static_cast<std::uint16_t>(*id);
      if (std::find(devices.begin(), devices.end(), dev) != devices.end()) {
        m_devices[(static_cast<std::uint32_t>(vendor) << 16) | dev] = std::string(NameOf(line, 1));
      }
    }
  }
}

std::string PciNames::Vendor(std::uint16_t vendor) const {
  auto it = m_vendors.find(vendor);
  return it == m_vendors.end() ? std::string() : it->second;
}

std::string PciNames::Device(std::uint16_t vendor, std::uint16_t device) const {
  auto it = m_devices.find((static_cast<std::uint32_t>(vendor) << 16) | device);
  return it == m_devices.end() ? std::string() : it->second;
}

namespace {

// The content of the last "[...]" group, or "" when there is none.
std::string_view LastBracket(std::string_view s) {
  std::size_t close = s.rfind(']');
  if (close == std::string_view::npos) return {};
  std::size_t open = s.rfind('[', close);
  if (open == std::string_view::npos) return {};
  return TrimView(s.substr(open + 1, close - open - 1));
}

}  // namespace

std::string ShortVendorName(const std::string& vendorName) {
  std::string_view bracket = LastBracket(vendorName);
  if (!bracket.empty()) return std::string(bracket);
  std::string name(TrimView(vendorName));
  static const char* const kSuffixes[] = {" Corporation", " Corp.",     " Corp",     ", Inc.",    " Inc.",   ", Inc",
                                          " Inc",         " Co., Ltd.", " Co., Ltd", " Co. Ltd.", " Co Ltd", " Ltd.",
                                          " Ltd",         " GmbH",      " AG",       " Limited",  ","};
  for (bool changed = true; changed;) {
    changed = false;
    for (const char* suffix : kSuffixes) {
      std::string_view sv = suffix;
      if (name.size() > sv.size() && name.compare(name.size() - sv.size(), sv.size(), sv) == 0) {
        name.erase(name.size() - sv.size());
        changed = true;
      }
    }
  }
  return name;
}

AdapterNames NameAdapter(const PciNames& names, const PciDevice& device) {
  AdapterNames result;
  std::string vendorName = names.Vendor(device.vendor);
  result.vendor = vendorName.empty() ? "Vendor " + Hex4(device.vendor) : ShortVendorName(vendorName);
  std::string deviceName = names.Device(device.vendor, device.device);
  if (deviceName.empty()) deviceName = "Device " + Hex4(device.device);
  std::string marketing(LastBracket(deviceName));
  if (marketing.empty()) marketing = deviceName;
  auto withVendor = [&](const std::string& what) {
    if (what.compare(0, result.vendor.size(), result.vendor) == 0) return what;
    return result.vendor + " " + what;
  };
  result.description = withVendor(marketing);
  result.processor = withVendor(deviceName);
  return result;
}

}  // namespace gat::platform::posix

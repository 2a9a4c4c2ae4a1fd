#pragma once
// PCI devices from sysfs and their names from the PCI ID database (pci.ids),
// shared by the WMI provider and the display snapshot. Internal to
// src/platform/posix.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gat::platform::posix {

struct PciDevice {
  std::string address;          // "0000:01:00.0"
  std::string sysPath;          // <root>/sys/bus/pci/devices/<address>
  std::uint32_t classCode = 0;  // 24-bit class, subclass, interface
  std::uint16_t vendor = 0, device = 0, subVendor = 0, subDevice = 0;
  std::uint8_t revision = 0;
  bool bootVga = false;
};

// The device at <root>/sys/bus/pci/devices/<address>; false when unreadable.
bool ReadPciDevice(const std::string& root, const std::string& address, PciDevice* out);
// Every PCI device, in address order.
std::vector<PciDevice> ListPciDevices(const std::string& root);
// Display controllers (class 0x03xxxx), the boot VGA device first, then in
// address order.
std::vector<PciDevice> ListDisplayControllers(const std::string& root);

// Names of the wanted vendors and devices, looked up in one read of the
// database under root (usr/share/misc, usr/share/hwdata, usr/share).
class PciNames {
 public:
  void Load(const std::string& root, const std::vector<std::pair<std::uint16_t, std::uint16_t>>& wanted);
  // "" when unknown.
  std::string Vendor(std::uint16_t vendor) const;
  std::string Device(std::uint16_t vendor, std::uint16_t device) const;

 private:
  std::map<std::uint16_t, std::string> m_vendors;
  std::map<std::uint32_t, std::string> m_devices;
};

// A vendor's short name: the bracketed part when there is one
// ("Advanced Micro Devices, Inc. [AMD/ATI]" -> "AMD/ATI"), else the name
// without its company suffix ("Intel Corporation" -> "Intel").
std::string ShortVendorName(const std::string& vendorName);

// How an adapter is described: "NVIDIA GeForce RTX 2060" (vendor and the
// bracketed marketing name) and "NVIDIA TU106 [GeForce RTX 2060]" (vendor
// and the full device name). Unknown ids read "Vendor 10de", "Device 1f08".
struct AdapterNames {
  std::string vendor;
  std::string description;
  std::string processor;
};
AdapterNames NameAdapter(const PciNames& names, const PciDevice& device);

// "dddd:bb:dd.f"
bool IsPciAddress(const std::string& s);

}  // namespace gat::platform::posix

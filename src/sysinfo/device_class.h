#pragma once
// The device class reported with the system profile: "Virtual Machine",
// "Tablet", "Laptop" or "Desktop", in that order of precedence.
#include <cstdint>
#include <string>
#include <vector>

#include "sysinfo/wmi.h"

namespace gat {

// The rule on given inputs: the first computer-system object's "Model",
// lower-cased, containing "virtual machine", "vmware", "kvm" or "virtualbox"
// gives "Virtual Machine"; else a non-zero tablet metric gives "Tablet"; else
// a power status read successfully with battery flag exactly 1, 2, 4 or 8
// gives "Laptop"; anything else "Desktop".
std::u16string ClassifyDevice(const std::vector<WmiObject>& computerSystems, int tabletMetric, bool powerStatusRead,
                              std::uint8_t batteryFlag);

// The rule on this machine: GetComputerSystems(), GetSystemMetrics(SM_TABLETPC)
// and the power status. Runs on the caller's thread (the tracker's start).
std::u16string DecideDeviceClass();

}  // namespace gat

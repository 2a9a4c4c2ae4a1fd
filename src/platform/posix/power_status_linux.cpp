// Power status from /sys/class/power_supply, mapped onto the Windows
// battery flags; the tablet indication from the DMI chassis type.
#include <algorithm>
#include <cmath>

#include "platform/posix/power_status_linux.h"
#include "platform/posix/sysfs_reader.h"
#include "platform/power_status.h"

namespace gat::platform {

bool GetPowerStatus(PowerStatus* out, const std::string& root) {
  *out = PowerStatus{};
  const std::string classDir = posix::RootedPath(root, "/sys/class");
  if (!posix::PathExists(classDir)) return false;  // no sysfs: nothing known
  const std::string dir = classDir + "/power_supply/";
  bool anyBattery = false, charging = false, acKnown = false, acOnline = false;
  // Sums in floating point: counters of any size neither wrap nor overflow.
  double energyNow = 0, energyFull = 0, chargeNow = 0, chargeFull = 0;
  bool allEnergy = true, allCharge = true;
  std::uint64_t capacitySum = 0;
  int capacityCount = 0, batteries = 0;
  for (const std::string& name : posix::ListDirectory(classDir + "/power_supply")) {
    const std::string base = dir + name + "/";
    std::string type = posix::ReadTrimmed(base + "type");
    if (type == "Mains" || type == "USB") {
      if (auto online = posix::ReadNumber(base + "online")) {
        acKnown = true;
        acOnline = acOnline || *online != 0;
      }
      continue;
    }
    if (type != "Battery") continue;
    if (posix::ReadTrimmed(base + "scope") == "Device") continue;  // a mouse's or a pen's battery
    if (posix::ReadNumber(base + "present").value_or(1) == 0) continue;
    anyBattery = true;
    ++batteries;
    if (posix::ReadTrimmed(base + "status") == "Charging") charging = true;
    auto en = posix::ReadNumber(base + "energy_now"), ef = posix::ReadNumber(base + "energy_full");
    auto cn = posix::ReadNumber(base + "charge_now"), cf = posix::ReadNumber(base + "charge_full");
    if (en && ef && *ef > 0) {
      energyNow += static_cast<double>(*en);
      energyFull += static_cast<double>(*ef);
    } else allEnergy = false;
    if (cn && cf && *cf > 0) {
      chargeNow += static_cast<double>(*cn);
      chargeFull += static_cast<double>(*cf);
    } else allCharge = false;
    // A capacity is a percentage; larger values count as full.
    if (auto cap = posix::ReadNumber(base + "capacity")) {
      capacitySum += std::min<std::uint64_t>(*cap, 100);
      ++capacityCount;
    }
  }
  if (acKnown) out->acLineStatus = acOnline ? 1 : 0;
  if (!anyBattery) {
    out->batteryFlag = kBatteryNone;
    return true;
  }
  if (!acKnown) out->acLineStatus = charging ? 1 : 255;
  int percent = -1;
  auto ratio = [](double now, double full) { return static_cast<int>(std::lround(std::min(now / full, 1.0) * 100)); };
  if (allEnergy && energyFull > 0) percent = ratio(energyNow, energyFull);
  else if (allCharge && chargeFull > 0) percent = ratio(chargeNow, chargeFull);
  else if (capacityCount == batteries && capacityCount > 0)
    percent = static_cast<int>(capacitySum / static_cast<std::uint64_t>(capacityCount));
  if (percent < 0) return true;  // a battery whose charge is unknown: flag 255
  if (percent > 100) percent = 100;
  out->batteryLifePercent = static_cast<std::uint8_t>(percent);
  std::uint8_t flag = 0;
  if (percent > 66) flag |= kBatteryHigh;
  if (percent < 33) flag |= kBatteryLow;
  if (percent < 5) flag |= kBatteryCritical;
  if (charging) flag |= kBatteryCharging;
  out->batteryFlag = flag;
  return true;
}

bool IsTabletChassis(const std::string& root) {
  auto type = posix::ReadNumber(posix::RootedPath(root, "/sys/class/dmi/id/chassis_type"));
  return type && (*type == 30 || *type == 31 || *type == 32);
}

bool GetPowerStatus(PowerStatus* out) { return GetPowerStatus(out, std::string()); }

bool IsTabletChassis() { return IsTabletChassis(std::string()); }

}  // namespace gat::platform

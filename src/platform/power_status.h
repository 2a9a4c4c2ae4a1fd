#pragma once
// System power status (GetSystemPowerStatus) and the tablet indication.
// Any thread may call these; they keep no state.
#include <cstdint>

namespace gat::platform {

// Battery flag bits and values, as the Windows power status reports them.
enum : std::uint8_t {
  kBatteryHigh = 1,      // more than 66 % left
  kBatteryLow = 2,       // less than 33 % left
  kBatteryCritical = 4,  // less than 5 % left (reported together with Low)
  kBatteryCharging = 8,
  kBatteryNone = 128,     // no system battery
  kBatteryUnknown = 255,  // status not available
};

struct PowerStatus {
  std::uint8_t acLineStatus = 255;  // 0 offline, 1 online, 255 unknown
  std::uint8_t batteryFlag = kBatteryUnknown;
  std::uint8_t batteryLifePercent = 255;  // 0..100, 255 unknown
};

// Fills *out; false only when no status can be read at all (*out then holds
// the unknown values).
bool GetPowerStatus(PowerStatus* out);

// True when the machine is a tablet, convertible or detachable. False when
// the chassis is unknown.
bool IsTabletChassis();

}  // namespace gat::platform

// Power status from GetSystemPowerStatus, whose fields are the contract's;
// the tablet indication from the tablet system metric.

#include "platform/power_status.h"
#include "platform/win/windows_api.h"

namespace gat::platform {

bool GetPowerStatus(PowerStatus* out) {
  *out = PowerStatus{};
  SYSTEM_POWER_STATUS status{};
  if (!::GetSystemPowerStatus(&status)) return false;
  out->acLineStatus = status.ACLineStatus;
  out->batteryFlag = status.BatteryFlag;
  out->batteryLifePercent = status.BatteryLifePercent;
  return true;
}

// SM_TABLETPC is non-zero on tablets and on convertibles and detachables
// with a digitizer, whichever mode they are in (SM_CONVERTIBLESLATEMODE would
// tell the mode, not the machine).
bool IsTabletChassis() { return ::GetSystemMetrics(SM_TABLETPC) != 0; }

}  // namespace gat::platform

#pragma once
// Power status on Linux (power_status_linux.cpp): the supplies of
// /sys/class/power_supply mapped onto the Windows battery flags, and the
// tablet indication from the DMI chassis type (types 30, 31 and 32: tablet,
// convertible, detachable); see docs/sysinfo.md.
#include <string>

#include "platform/power_status.h"

namespace gat::platform {

// The same over the tree under `root`, which stands for "/" ("" is the real
// root); tests pass recorded trees.
bool GetPowerStatus(PowerStatus* out, const std::string& root);
bool IsTabletChassis(const std::string& root);

}  // namespace gat::platform

#include "sysinfo/device_class.h"

#include "platform/display_devices.h"
#include "platform/power_status.h"
#include "sysinfo/sysinfo_text.h"
#include "sysinfo/system_profile.h"

namespace gat {

std::u16string ClassifyDevice(const std::vector<WmiObject>& computerSystems, int tabletMetric, bool powerStatusRead,
                              std::uint8_t batteryFlag) {
  if (!computerSystems.empty()) {
    std::u16string model = sysinfo_text::ToLower(GetPropertyText(computerSystems.front(), u"Model"));
    for (const char16_t* word : {u"virtual machine", u"vmware", u"kvm", u"virtualbox"})
      if (model.find(word) != std::u16string::npos) return u"Virtual Machine";
  }
  if (tabletMetric != 0) return u"Tablet";
  if (powerStatusRead && (batteryFlag == 1 || batteryFlag == 2 || batteryFlag == 4 || batteryFlag == 8))
    return u"Laptop";
  return u"Desktop";
}

std::u16string DecideDeviceClass() {
  std::vector<WmiObject> systems = GetComputerSystems();
  int tablet = platform::GetSystemMetrics(platform::kSmTabletPc);
  platform::PowerStatus power;
  bool read = platform::GetPowerStatus(&power);
  return ClassifyDevice(systems, tablet, read, power.batteryFlag);
}

}  // namespace gat

// Windows display devices (display_devices.h): a snapshot, taken when the
// source is opened, of EnumDisplayDevicesW over the adapters' outputs and
// EnumDisplaySettingsW's current mode of each, with the logical pixels per
// inch from the output's device context; the metrics from GetSystemMetrics.
#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/display_devices.h"
#include "platform/win/wide.h"

namespace gat::platform {
namespace {

struct Entry {
  DisplayDevice device;
  bool hasMode = false;
  DisplayMode mode;
};

class Win32DisplayDevices final : public DisplayDeviceSource {
 public:
  Win32DisplayDevices() {
    for (DWORD i = 0;; ++i) {
      DISPLAY_DEVICEW dd{};
      dd.cb = sizeof(dd);
      if (!::EnumDisplayDevicesW(nullptr, i, &dd, 0)) break;
      Entry entry;
      entry.device.deviceName = win::FromWide(dd.DeviceName);
      entry.device.deviceString = win::FromWide(dd.DeviceString);
      entry.device.stateFlags = dd.StateFlags;
      entry.hasMode = ReadMode(entry.device.deviceName, &entry.mode);
      m_entries.push_back(std::move(entry));
    }
  }

  bool EnumDevice(std::uint32_t index, DisplayDevice* out) override {
    if (index >= m_entries.size()) return false;
    if (out) *out = m_entries[index].device;
    return true;
  }

  bool CurrentMode(std::u16string_view deviceName, DisplayMode* out) override {
    for (const Entry& entry : m_entries) {
      if (entry.device.deviceName == deviceName) {
        if (!entry.hasMode) return false;
        if (out) *out = entry.mode;
        return true;
      }
    }
    return false;
  }

 private:
  static bool ReadMode(const std::u16string& name, DisplayMode* out) {
    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    if (!::EnumDisplaySettingsW(win::Wide(name.c_str()), ENUM_CURRENT_SETTINGS, &dm)) return false;
    out->width = dm.dmPelsWidth;
    out->height = dm.dmPelsHeight;
    out->bitsPerPixel = dm.dmBitsPerPel;
    // 0 and 1 both mean "the hardware's default rate".
    out->frequency = dm.dmDisplayFrequency > 1 ? dm.dmDisplayFrequency : 0;
    out->logPixels = 96;
    if (HDC dc = ::CreateDCW(L"DISPLAY", win::Wide(name.c_str()), nullptr, nullptr)) {
      const int dpi = ::GetDeviceCaps(dc, LOGPIXELSX);
      if (dpi > 0 && dpi < 0x10000) out->logPixels = static_cast<std::uint16_t>(dpi);
      ::DeleteDC(dc);
    }
    return true;
  }

  std::vector<Entry> m_entries;
};

}  // namespace

std::unique_ptr<DisplayDeviceSource> OpenDisplayDevices() { return std::make_unique<Win32DisplayDevices>(); }

int GetSystemMetrics(int index) {
  if (index != kSmCxScreen && index != kSmCyScreen && index != kSmTabletPc) return 0;
  return ::GetSystemMetrics(index);
}

}  // namespace gat::platform

#pragma once
// Display devices and their current modes (EnumDisplayDevicesW,
// EnumDisplaySettingsW with ENUM_CURRENT_SETTINGS) and the screen system
// metrics (GetSystemMetrics).
//
// A source is a snapshot taken when it is opened; a headless machine has no
// devices. A source is used on one thread; opening one from any thread is
// safe.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace gat::platform {

// DISPLAY_DEVICE state flags that callers test.
enum : std::uint32_t {
  kDisplayAttachedToDesktop = 0x1,
  kDisplayPrimaryDevice = 0x4,
};

struct DisplayDevice {
  std::u16string deviceName;    // the output's name
  std::u16string deviceString;  // the adapter's name
  std::uint32_t stateFlags = 0;
};

struct DisplayMode {
  std::uint32_t width = 0;  // pixels
  std::uint32_t height = 0;
  std::uint32_t bitsPerPixel = 0;
  std::uint32_t frequency = 0;  // hertz, 0 when unknown
  std::uint16_t logPixels = 0;  // logical pixels per inch, 96 = 100 %
};

class DisplayDeviceSource {
 public:
  virtual ~DisplayDeviceSource() = default;
  // The device at `index` (0, 1, 2, ...) into *out; false past the last one.
  virtual bool EnumDevice(std::uint32_t index, DisplayDevice* out) = 0;
  // The current mode of the named device into *out; false (and *out left
  // alone) when the name is unknown or its mode cannot be read.
  virtual bool CurrentMode(std::u16string_view deviceName, DisplayMode* out) = 0;
};

// A snapshot of this machine's displays. Never null.
std::unique_ptr<DisplayDeviceSource> OpenDisplayDevices();

// System metrics that the library reads.
enum SystemMetric : int {
  kSmCxScreen = 0,   // primary screen width in pixels (0 when headless)
  kSmCyScreen = 1,   // primary screen height in pixels
  kSmTabletPc = 86,  // non-zero on a tablet PC (IsTabletChassis)
};
// The metric's value; 0 for an unknown index.
int GetSystemMetrics(int index);

}  // namespace gat::platform

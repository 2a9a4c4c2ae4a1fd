// The Windows display source against the machine's own displays: every
// device attached to the desktop has a current mode, and the primary one's
// size is the screen size the system metrics report.
#include <gtest/gtest.h>

#include "platform/display_devices.h"

namespace gat::platform {
namespace {

TEST(DisplayDevicesWin, AttachedDevicesHaveModesAndThePrimaryOneIsTheScreen) {
  auto source = OpenDisplayDevices();
  ASSERT_NE(source, nullptr);
  DisplayDevice device;
  int attached = 0;
  for (std::uint32_t i = 0; source->EnumDevice(i, &device); ++i) {
    EXPECT_FALSE(device.deviceName.empty());
    if (!(device.stateFlags & kDisplayAttachedToDesktop)) continue;
    ++attached;
    DisplayMode mode;
    ASSERT_TRUE(source->CurrentMode(device.deviceName, &mode));
    EXPECT_GT(mode.width, 0u);
    EXPECT_GT(mode.height, 0u);
    EXPECT_GT(mode.bitsPerPixel, 0u);
    EXPECT_GT(mode.logPixels, 0u);
    if (device.stateFlags & kDisplayPrimaryDevice) {
      EXPECT_EQ(static_cast<int>(mode.width), GetSystemMetrics(kSmCxScreen));
      EXPECT_EQ(static_cast<int>(mode.height), GetSystemMetrics(kSmCyScreen));
    }
  }
  if (attached == 0) GTEST_SKIP() << "no display attached";
}

TEST(DisplayDevicesWin, UnknownNamesAndIndicesAreRefused) {
  auto source = OpenDisplayDevices();
  DisplayMode mode;
  mode.width = 7;
  EXPECT_FALSE(source->CurrentMode(u"\\\\.\\NO-SUCH-DISPLAY", &mode));
  EXPECT_EQ(mode.width, 7u);
  EXPECT_FALSE(source->EnumDevice(100000, nullptr));
  EXPECT_EQ(GetSystemMetrics(12345), 0);
}

}  // namespace
}  // namespace gat::platform

// DRM display devices on Linux: recorded machines, scratch trees and this
// machine's screen metrics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/display_devices_linux.h"
#include "temp_tree.h"

namespace gat::platform {
namespace {

// Copies each UTF-16 unit into one char, which keeps ASCII text intact and nothing beyond it. That
// is enough for the connector and adapter names compared here.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
std::string Machine(const char* name) { return std::string(GAT_MACHINES_DIR) + "/" + name; }

struct Shown {
  std::string name;
  std::uint32_t flags, width, height, bpp, hz, dpi;
  std::string adapter;
};

// Walks the indices from 0 until EnumDevice refuses one. The result of CurrentMode is ignored and
// m is new on each pass, so a connector without a mode is still listed, with no values carried
// over from the device before it; the laptop's HDMI-A-1 shows up this way with width 0.
std::vector<Shown> List(DisplayDeviceSource& s) {
  std::vector<Shown> out;
  DisplayDevice d;
  for (std::uint32_t i = 0; s.EnumDevice(i, &d); ++i) {
    DisplayMode m;
    s.CurrentMode(d.deviceName, &m);
    out.push_back({Narrow(d.deviceName), d.stateFlags, m.width, m.height, m.bitsPerPixel, m.frequency, m.logPixels,
                   Narrow(d.deviceString)});
  }
  return out;
}

TEST(DisplayDevicesLinux, DrmConnectorsOfRecordedMachines) {
  const std::uint32_t A = kDisplayAttachedToDesktop, P = kDisplayPrimaryDevice;
  // The temporary source lives until the end of the full expression, so the reference passed to
  // List stays valid, and the returned rows own their strings.
  auto laptop = List(*OpenDrmDisplayDevices(Machine("laptop")));
  ASSERT_EQ(laptop.size(), 3u);
  EXPECT_EQ(laptop[0].name, "eDP-1");  // connector order, not name order
  EXPECT_EQ(laptop[0].flags, A | P);
  EXPECT_EQ(laptop[0].width, 1920u);
  EXPECT_EQ(laptop[0].height, 1200u);
  EXPECT_EQ(laptop[0].hz, 60u);
  EXPECT_EQ(laptop[0].bpp, 32u);
  EXPECT_EQ(laptop[0].dpi, 96u);
  EXPECT_EQ(laptop[0].adapter, "Intel Iris Xe Graphics");
  EXPECT_EQ(laptop[1].name, "DP-1");
  EXPECT_EQ(laptop[1].flags, A);
  EXPECT_EQ(laptop[1].width, 2560u);
  EXPECT_EQ(laptop[2].name, "HDMI-A-1");
  EXPECT_EQ(laptop[2].flags, 0u);
  EXPECT_EQ(laptop[2].width, 0u);

  auto desktop = List(*OpenDrmDisplayDevices(Machine("desktop-nvidia")));
  ASSERT_EQ(desktop.size(), 3u);
  EXPECT_EQ(desktop[0].name, "DP-1");
  EXPECT_EQ(desktop[0].hz, 144u);
  EXPECT_EQ(desktop[0].flags, A | P);
  EXPECT_EQ(desktop[2].name, "HDMI-A-1");
  EXPECT_EQ(desktop[2].hz, 60u);

  auto vm = List(*OpenDrmDisplayDevices(Machine("vm")));
  ASSERT_EQ(vm.size(), 2u);
  EXPECT_EQ(vm[0].width, 1280u);
  EXPECT_EQ(vm[0].hz, 0u);  // no EDID
  EXPECT_EQ(vm[0].adapter, "VMware SVGA II Adapter");

  EXPECT_TRUE(List(*OpenDrmDisplayDevices(Machine("container"))).empty());

  // An entry whose card number is not a decimal that fits an int is no connector.
  testing::TempTree t;
  // 4294967297 is 2^32 + 1, which would turn into card 1 if it were cut to 32 bits. All three
  // entries get the same connected and enabled files, so only the card number can explain why one
  // of them is listed.
  for (const char* entry : {"card1-HDMI-A-1", "card4294967297-DP-1", "cardX-DP-2"}) {
    const std::string dir = std::string("sys/class/drm/") + entry + "/";
    t.Write(dir + "status", "connected\n");
    t.Write(dir + "enabled", "enabled\n");
    t.Write(dir + "modes", "1920x1080\n");
  }
  auto scratch = List(*OpenDrmDisplayDevices(t.root));
  ASSERT_EQ(scratch.size(), 1u);
  EXPECT_EQ(scratch[0].name, "HDMI-A-1");
  EXPECT_EQ(scratch[0].flags, A | P);
  DisplayMode m;
  EXPECT_FALSE(OpenDrmDisplayDevices(Machine("laptop"))->CurrentMode(u"nonexistent", &m));
}

TEST(DisplayDevicesLinux, ThisMachineAgreesWithTheScreenMetrics) {
  auto source = OpenDisplayDevices();
  ASSERT_NE(source, nullptr);
  auto list = List(*source);
  // Both stay 0 when no device is primary, so on a machine without a display the metrics are
  // expected to be 0 as well.
  std::uint32_t width = 0, height = 0;
  for (const Shown& s : list)
    if (s.flags & kDisplayPrimaryDevice) {
      width = s.width;
      height = s.height;
      break;
    }
  EXPECT_EQ(static_cast<std::uint32_t>(GetSystemMetrics(kSmCxScreen)), width);
  EXPECT_EQ(static_cast<std::uint32_t>(GetSystemMetrics(kSmCyScreen)), height);
  EXPECT_EQ(GetSystemMetrics(12345), 0);
  EXPECT_EQ(OpenX11DisplayDevices(":9999"), nullptr);  // no such server
}

}  // namespace
}  // namespace gat::platform

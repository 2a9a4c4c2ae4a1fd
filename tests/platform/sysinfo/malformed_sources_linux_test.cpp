// Damaged and hostile file contents never crash the services: every file
// they read is filled with random bytes, truncated text or extreme numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/posix/display_devices_linux.h"
#include "platform/posix/memory_status_linux.h"
#include "platform/posix/power_status_linux.h"
#include "platform/posix/wmi_provider_linux.h"
#include "temp_tree.h"

namespace gat::platform {
namespace {

const char* const kFiles[] = {
    "proc/cpuinfo",
    "proc/meminfo",
    "proc/sys/kernel/osrelease",
    "proc/sys/kernel/arch",
    "etc/os-release",
    "sys/class/dmi/id/sys_vendor",
    "sys/class/dmi/id/product_name",
    "sys/class/dmi/id/board_name",
    "sys/class/dmi/id/chassis_type",
    "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq",
    "sys/bus/pci/devices/0000:00:02.0/class",
    "sys/bus/pci/devices/0000:00:02.0/vendor",
    "sys/bus/pci/devices/0000:00:02.0/device",
    "sys/bus/pci/devices/0000:00:02.0/boot_vga",
    "sys/bus/pci/devices/0000:00:02.0/mem_info_vram_total",
    "usr/share/misc/pci.ids",
    "sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/size",
    "sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/model",
    "sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/type",
    "sys/class/drm/card0/device/vendor",
    "sys/class/drm/card0-eDP-1/status",
    "sys/class/drm/card0-eDP-1/enabled",
    "sys/class/drm/card0-eDP-1/modes",
    "sys/class/drm/card0-eDP-1/edid",
    "sys/class/drm/card0-eDP-1/connector_id",
    "sys/class/power_supply/BAT0/type",
    "sys/class/power_supply/BAT0/capacity",
    "sys/class/power_supply/BAT0/energy_now",
    "sys/class/power_supply/BAT0/energy_full",
    "sys/class/power_supply/BAT0/status",
};

std::string Content(std::mt19937& rng) {
  static const char* const kShapes[] = {
      "",
      "\n",
      ":",
      "processor\t:\nmodel name\t:",
      "MemTotal: 99999999999999999999999 kB",
      "18446744073709551615",
      "0x",
      "-1",
      "x1080",
      "1920x",
      "4294967296x4294967296",
      "PRETTY_NAME=\"unterminated\\",
      "8086  Intel\n\t",
      "8086  Intel\n\tzzzz  bad\n\t\t",
      "C 03  Display",
      "connected",
      "enabled",
      "Battery",
      "Charging",
      "30",
  };
  std::uniform_int_distribution<int> pick(0, 2);
  std::string s;
  switch (pick(rng)) {
    case 0:
      s = kShapes[std::uniform_int_distribution<std::size_t>(0, std::size(kShapes) - 1)(rng)];
      break;
    case 1: {
      std::size_t n = std::uniform_int_distribution<std::size_t>(0, 300)(rng);
      for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(rng()));
      break;
    }
    default: {
      // An EDID header followed by random timing bytes.
      s = std::string("\x00\xFF\xFF\xFF\xFF\xFF\xFF\x00", 8);
      std::size_t n = std::uniform_int_distribution<std::size_t>(0, 200)(rng);
      for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(rng()));
    }
  }
  return s;
}

TEST(MalformedSourcesLinux, RandomContentsNeverBreakTheServices) {
  std::mt19937 rng(20261223);
  for (int round = 0; round < 25; ++round) {
    testing::TempTree t;
    t.Dir("sys/block");
    for (const char* f : kFiles) t.Write(f, Content(rng));
    std::filesystem::create_directory_symlink(
        "../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", t.root + "/sys/block/sda");
    std::filesystem::create_directory_symlink(
        "../../../0:0:0:0",
        t.root + "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/device");
    auto locator = CreateWmiLocator(t.root);
    auto services = locator->ConnectServer(u"ROOT\\CIMV2");
    ASSERT_NE(services, nullptr);
    for (const char16_t* cls : {u"Win32_OperatingSystem", u"Win32_Processor", u"Win32_DiskDrive",
                                u"Win32_VideoController", u"Win32_BaseBoard", u"Win32_ComputerSystem"}) {
      std::unique_ptr<WmiEnumerator> e;
      ASSERT_TRUE(services->ExecQuery(u"WQL", std::u16string(u"SELECT * FROM ") + cls, 0x30, &e));
      WmiClassObject o;
      while (e->Next(&o)) {
      }
    }
    MemoryStatus m;
    GetMemoryStatus(&m, t.root);
    PowerStatus p;
    EXPECT_TRUE(GetPowerStatus(&p, t.root));
    EXPECT_TRUE(p.batteryLifePercent <= 100 || p.batteryLifePercent == 255);
    IsTabletChassis(t.root);
    auto displays = OpenDrmDisplayDevices(t.root);
    DisplayDevice d;
    for (std::uint32_t i = 0; displays->EnumDevice(i, &d); ++i) {
      DisplayMode mode;
      displays->CurrentMode(d.deviceName, &mode);
    }
  }
}

}  // namespace
}  // namespace gat::platform

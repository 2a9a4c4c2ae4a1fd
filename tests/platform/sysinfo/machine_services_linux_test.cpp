// Memory, power, tablet, display and date-time services on recorded
// machines, scratch trees and this machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/posix/display_devices_linux.h"
#include "platform/posix/memory_status_linux.h"
#include "platform/posix/power_status_linux.h"
#include "platform/posix/wmi_provider_linux.h"
#include "temp_tree.h"

namespace gat::platform {
namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
std::string Machine(const char* name) { return std::string(GAT_MACHINES_DIR) + "/" + name; }

TEST(MemoryStatusLinux, RecordedAndReal) {
  MemoryStatus m;
  ASSERT_TRUE(GetMemoryStatus(&m, Machine("laptop")));
  EXPECT_EQ(m.totalPhys, 16106128ull * 1024);
  EXPECT_EQ(m.availPhys, 9876544ull * 1024);
  testing::TempTree empty;
  EXPECT_FALSE(GetMemoryStatus(&m, empty.root));
  EXPECT_EQ(m.totalPhys, 0u);
  ASSERT_TRUE(GetMemoryStatus(&m));
  EXPECT_GT(m.totalPhys, 0u);
  EXPECT_LE(m.availPhys, m.totalPhys);
}

TEST(PowerStatusLinux, RecordedMachines) {
  struct Row {
    const char* machine;
    bool read;
    int flag, ac, percent;
  };
  const Row rows[] = {
      {"laptop", true, kBatteryHigh, 0, 76},  // the mouse's battery is not the system's
      {"desktop-nvidia", true, kBatteryNone, 255, 255},
      {"vm", true, kBatteryNone, 1, 255},
      {"container", false, kBatteryUnknown, 255, 255},  // no /sys at all
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.machine);
    PowerStatus s;
    EXPECT_EQ(GetPowerStatus(&s, Machine(r.machine)), r.read);
    EXPECT_EQ(s.batteryFlag, r.flag);
    EXPECT_EQ(s.acLineStatus, r.ac);
    EXPECT_EQ(s.batteryLifePercent, r.percent);
  }
}

TEST(PowerStatusLinux, BatteryFlagsCombineAsWindowsCombinesThem) {
  struct Battery {
    const char* status;
    const char* capacity;   // nullptr: not reported
    const char* energyNow;  // nullptr: not reported
    const char* energyFull;
  };
  struct Row {
    const char* what;
    std::vector<Battery> batteries;
    int flag;
    int percent;
  };
  const Row rows[] = {
      {"high", {{"Discharging", "80", nullptr, nullptr}}, 1, 80},
      {"charging at a high level", {{"Charging", "90", nullptr, nullptr}}, 9, 90},
      {"between low and high", {{"Discharging", "50", nullptr, nullptr}}, 0, 50},
      {"exactly 66", {{"Discharging", "66", nullptr, nullptr}}, 0, 66},
      {"exactly 33", {{"Discharging", "33", nullptr, nullptr}}, 0, 33},
      {"low", {{"Discharging", "20", nullptr, nullptr}}, 2, 20},
      {"critical", {{"Discharging", "3", nullptr, nullptr}}, 6, 3},
      {"charging in the middle", {{"Charging", "50", nullptr, nullptr}}, 8, 50},
      {"full on mains", {{"Full", "100", nullptr, nullptr}}, 1, 100},
      {"energy counters win", {{"Discharging", "99", "10000000", "50000000"}}, 2, 20},
      {"two batteries summed", {{"Discharging", nullptr, "10", "100"}, {"Charging", nullptr, "90", "100"}}, 8, 50},
      {"charge unknown", {{"Unknown", nullptr, nullptr, nullptr}}, 255, 255},
      // Damaged counters: neither wraps the arithmetic.
      {"counters at the 64-bit limit",
       {{"Discharging", nullptr, "18446744073709551615", "18446744073709551615"}}, 1, 100},
      {"capacity beyond a percentage",
       {{"Discharging", "18446744073709551615", nullptr, nullptr}, {"Discharging", "2", nullptr, nullptr}}, 0, 51},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    testing::TempTree t;
    int i = 0;
    for (const Battery& b : r.batteries) {
      std::string dir = "sys/class/power_supply/BAT" + std::to_string(i++) + "/";
      t.Write(dir + "type", "Battery\n");
      t.Write(dir + "present", "1\n");
      t.Write(dir + "status", std::string(b.status) + "\n");
      if (b.capacity) t.Write(dir + "capacity", std::string(b.capacity) + "\n");
      if (b.energyNow) t.Write(dir + "energy_now", std::string(b.energyNow) + "\n");
      if (b.energyFull) t.Write(dir + "energy_full", std::string(b.energyFull) + "\n");
    }
    PowerStatus s;
    ASSERT_TRUE(GetPowerStatus(&s, t.root));
    EXPECT_EQ(s.batteryFlag, r.flag);
    EXPECT_EQ(s.batteryLifePercent, r.percent);
  }
  testing::TempTree absent;  // a battery slot without a battery
  absent.Write("sys/class/power_supply/BAT1/type", "Battery\n");
  absent.Write("sys/class/power_supply/BAT1/present", "0\n");
  PowerStatus s;
  ASSERT_TRUE(GetPowerStatus(&s, absent.root));
  EXPECT_EQ(s.batteryFlag, kBatteryNone);
  EXPECT_TRUE(GetPowerStatus(&s));  // this machine
}

TEST(TabletChassisLinux, ChassisTypes) {
  const std::pair<const char*, bool> rows[] = {{"30", true}, {"31", true}, {"32", true}, {"10", false},
                                               {"3", false}, {"", false},  {"x", false}};
  for (auto [type, tablet] : rows) {
    testing::TempTree t;
    t.Write("sys/class/dmi/id/chassis_type", std::string(type) + "\n");
    EXPECT_EQ(IsTabletChassis(t.root), tablet) << type;
  }
  EXPECT_FALSE(IsTabletChassis(Machine("laptop")));
  EXPECT_FALSE(IsTabletChassis(Machine("container")));
}

struct Shown {
  std::string name;
  std::uint32_t flags, width, height, bpp, hz, dpi;
  std::string adapter;
};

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

// Date-time conversion under a fixed time zone.
class UtcZone {
 public:
  UtcZone() {
    const char* tz = std::getenv("TZ");
    if (tz) m_saved = tz;
    m_had = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcZone() {
    if (m_had) {
      ::setenv("TZ", m_saved.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string m_saved;
  bool m_had = false;
};

TEST(VariantDateLinux, ConvertsInTwoSecondStepsWithinTheDosRange) {
  UtcZone utc;
  struct Row {
    double ole;
    DateConversion result;
    std::int64_t seconds;
  };
  const Row rows[] = {
      {45366.5, kDateOk, 1710504000},                       // 2024-03-15 12:00:00
      {45366.5 + 3.0 / 86400, kDateOk, 1710504002},         // :03 shown as :02
      {29221.0, kDateOk, 315532800},                        // 1980-01-01 00:00:00
      {29220.99, kDateNotConvertible, 0},                   // 1979
      {76336.0, kDateNotConvertible, 0},                    // 2109
      {0.0, kDateNotConvertible, 0},
      {-1.5, kDateNotConvertible, 0},
  };
  for (const Row& r : rows) {
    std::int64_t s = 0;
    EXPECT_EQ(VariantDateToUnixTime(r.ole, &s), r.result) << r.ole;
    if (r.result == kDateOk) {
      EXPECT_EQ(s, r.seconds) << r.ole;
    }
  }
  std::u16string text;
  ASSERT_TRUE(FormatLocalTimeOfDay(1710504002, &text));
  EXPECT_EQ(text, u"12:00:02");
}

TEST(ApartmentTest, ModelsAndDepth) {
  EXPECT_EQ(ApartmentDepth(), 0);
  EXPECT_EQ(ApartmentInitialize(Apartment::kSingleThreaded), kApartmentOk);
  EXPECT_EQ(ApartmentInitialize(Apartment::kSingleThreaded), kApartmentAlready);
  EXPECT_EQ(ApartmentInitialize(Apartment::kMultiThreaded), kApartmentChangedMode);
  EXPECT_EQ(ApartmentDepth(), 2);
  ApartmentUninitialize();
  ApartmentUninitialize();
  ApartmentUninitialize();  // unbalanced: ignored
  EXPECT_EQ(ApartmentDepth(), 0);
}

}  // namespace
}  // namespace gat::platform

// Power status and the tablet chassis on Linux: recorded machines and
// scratch trees.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/power_status_linux.h"
#include "temp_tree.h"

namespace gat::platform {
namespace {

std::string Machine(const char* name) { return std::string(GAT_MACHINES_DIR) + "/" + name; }

TEST(PowerStatusLinux, RecordedMachines) {
  struct Row {
    const char* machine;
    bool read;
    int flag, ac, percent;
  };
  // A failed read still has to fill in the status: the container row expects false and yet checks
  // the flag and both 255 values.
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
  // The flags are bits that add up: 1 high, 2 low, 4 critical and 8 charging. A charge of 3 is low
  // and critical, 2 + 4 = 6, and charging at 90 gives 1 + 8 = 9. The limits themselves, 33 and 66,
  // set neither low nor high. Energy counters go before the capacity file: 10000000 of 50000000 is
  // 20, not 99. Two batteries are summed, (10 + 90) of (100 + 100) = 50, and one charging battery
  // is enough for the 8. An oversized capacity counts as 100, so with a second battery at 2 the
  // result is 102 / 2 = 51.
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
       {{"Discharging", nullptr, "18446744073709551615", "18446744073709551615"}},
       1,
       100},
      {"capacity beyond a percentage",
       {{"Discharging", "18446744073709551615", nullptr, nullptr}, {"Discharging", "2", nullptr, nullptr}},
       0,
       51},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    testing::TempTree t;
    // Numbering restarts for each row, so its batteries become BAT0, BAT1 and so on in a fresh
    // tree.
    int i = 0;
    for (const Battery& b : r.batteries) {
      std::string dir = "sys/class/power_supply/BAT" + std::to_string(i++) + "/";
      t.Write(dir + "type", "Battery\n");
      t.Write(dir + "present", "1\n");
      t.Write(dir + "status", std::string(b.status) + "\n");
      // A null value leaves the file out altogether, which is a different case for the reader than
      // an empty file.
      if (b.capacity) t.Write(dir + "capacity", std::string(b.capacity) + "\n");
      if (b.energyNow) t.Write(dir + "energy_now", std::string(b.energyNow) + "\n");
      if (b.energyFull) t.Write(dir + "energy_full", std::string(b.energyFull) + "\n");
    }
    PowerStatus s;
    ASSERT_TRUE(GetPowerStatus(&s, t.root));
    EXPECT_EQ(s.batteryFlag, r.flag);
    EXPECT_EQ(s.batteryLifePercent, r.percent);
  }
  // The slot has the type of a battery but reports present as 0, so it must count as no battery
  // rather than as one with an unknown charge.
  testing::TempTree absent;  // a battery slot without a battery
  absent.Write("sys/class/power_supply/BAT1/type", "Battery\n");
  absent.Write("sys/class/power_supply/BAT1/present", "0\n");
  PowerStatus s;
  ASSERT_TRUE(GetPowerStatus(&s, absent.root));
  EXPECT_EQ(s.batteryFlag, kBatteryNone);
  // Only success is checked, as the charge depends on the hardware the test runs on.
  EXPECT_TRUE(GetPowerStatus(&s));  // this machine
}

// Only 30, 31 and 32 count as tablets. Text that is not a number, a blank line and a tree without
// the file must all answer false rather than fail.
TEST(TabletChassisLinux, ChassisTypes) {
  const std::pair<const char*, bool> rows[] = {{"30", true}, {"31", true}, {"32", true}, {"10", false},
                                               {"3", false}, {"", false},  {"x", false}};
  for (auto [type, tablet] : rows) {
    testing::TempTree t;
    // The row with the empty type writes a lone newline, so the file exists but holds no number.
    t.Write("sys/class/dmi/id/chassis_type", std::string(type) + "\n");
    EXPECT_EQ(IsTabletChassis(t.root), tablet) << type;
  }
  EXPECT_FALSE(IsTabletChassis(Machine("laptop")));
  EXPECT_FALSE(IsTabletChassis(Machine("container")));
}

}  // namespace
}  // namespace gat::platform

// The power status of this machine (under Wine: Wine's).
#include <gtest/gtest.h>

#include "platform/power_status.h"

namespace gat::platform {
namespace {

TEST(PowerStatusWin, PropertiesOfThisMachine) {
  PowerStatus power;
  ASSERT_TRUE(GetPowerStatus(&power));
  EXPECT_TRUE(power.acLineStatus <= 1 || power.acLineStatus == 255);
  EXPECT_TRUE(power.batteryLifePercent <= 100 || power.batteryLifePercent == 255);
}

}  // namespace
}  // namespace gat::platform

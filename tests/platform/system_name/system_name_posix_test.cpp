// The User-Agent's system text reports the machine this test runs on.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "platform/system_name.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

TEST(SystemNameTest, LinuxWithTheUnameMachine) {
  struct utsname name {};
  ASSERT_EQ(uname(&name), 0);
  EXPECT_EQ(Utf16ToUtf8(MachineArchitecture()), name.machine);
  EXPECT_EQ(Utf16ToUtf8(UserAgentSystemText()), std::string("X11; Linux ") + name.machine);
}

}  // namespace
}  // namespace gat::platform

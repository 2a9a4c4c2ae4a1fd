// The User-Agent's system text on Windows: the version and, for a 32-bit
// process on a 64-bit system, WOW64.
#include <gtest/gtest.h>

#include <string>

#include "platform/system_name.h"
#include "platform/win/windows_api.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

TEST(SystemNameWin, WindowsNtAndTheProcessorArchitecture) {
  const std::u16string system = UserAgentSystemText();
  EXPECT_EQ(system.rfind(u"Windows NT ", 0), 0u) << Utf16ToUtf8(system);
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  EXPECT_EQ(system.ends_with(u"; WOW64"), info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_FALSE(MachineArchitecture().empty());
}

}  // namespace
}  // namespace gat::platform

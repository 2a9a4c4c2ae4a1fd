// The diagnostic log's folder on Windows: %LOCALAPPDATA%\gatracker\.
#include <gtest/gtest.h>

#include "platform/log_sink.h"
#include "support/test_platform.h"

namespace gat::platform {
namespace {

using gat::testing::ScopedEnv;

TEST(DiagnosticLogFolderWin, IsBelowLocalAppData) {
  {
    const ScopedEnv local("LOCALAPPDATA", "C:\\Users\\someone\\AppData\\Local");
    EXPECT_EQ(DiagnosticLogFolder(), u"C:\\Users\\someone\\AppData\\Local\\gatracker\\");
  }
  // Without the variable, the shell's folder.
  const ScopedEnv none("LOCALAPPDATA", std::nullopt);
  const std::u16string folder = DiagnosticLogFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.ends_with(u"\\gatracker\\"));
}

}  // namespace
}  // namespace gat::platform

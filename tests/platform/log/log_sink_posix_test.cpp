// The diagnostic log's folder on POSIX: the XDG state folder.
#include <gtest/gtest.h>

#include "platform/log_sink.h"
#include "support/test_platform.h"

namespace gat::platform {
namespace {

using gat::testing::ScopedEnv;

TEST(DiagnosticLogFolderPosix, IsTheXdgStateFolderOrItsDefaultBelowHome) {
  {
    const ScopedEnv state("XDG_STATE_HOME", "/var/state-of-test");
    EXPECT_EQ(DiagnosticLogFolder(), u"/var/state-of-test/gatracker/");
  }
  const ScopedEnv relative("XDG_STATE_HOME", "not/absolute");
  const ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(DiagnosticLogFolder(), u"/home/someone/.local/state/gatracker/");
}

}  // namespace
}  // namespace gat::platform

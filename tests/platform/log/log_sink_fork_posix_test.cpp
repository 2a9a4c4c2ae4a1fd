// The diagnostic log in a fork's child, which has no writer of the
// parent's: it starts a log of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/log_sink.h"
#include "support/sanitizers.h"
#include "support/test_platform.h"
#include "text/trace.h"

namespace gat::platform {
namespace {

using gat::testing::ScopedEnv;
using gat::testing::TempDirectory;

// The address sanitizer's allocator is not fork-safe: a child forked while
// the parent's writer thread allocates hangs in it, and this child's own
// writer never writes.
using gat::testing::kAddressSanitizer;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DiagnosticLogPosix, AForkedChildWritesALogOfItsOwn) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe while a thread allocates";
  TempDirectory dir;
  const ScopedEnv state("XDG_STATE_HOME", dir.Path().string());
  StopDiagnosticLog(5000);
  ASSERT_FALSE(StartDiagnosticLog(u"parent").empty());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The parent's writer is not here: without a log of its own the line
    // would wait in a queue nothing empties.
    const bool off = DiagnosticLogPath().empty();
    const bool started = !StartDiagnosticLog(u"child").empty();
    Trace(kTraceInfo, u"from the child");
    FlushDiagnosticLog(5000);
    const bool written = ReadText(dir.Path() / "gatracker" / "child.log").find("from the child") != std::string::npos;
    ::_exit(off && started && written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  Trace(kTraceInfo, u"from the parent");
  FlushDiagnosticLog(5000);
  StopDiagnosticLog(5000);
  EXPECT_NE(ReadText(dir.Path() / "gatracker" / "parent.log").find("from the parent"), std::string::npos);
}

}  // namespace
}  // namespace gat::platform

// gatracker.dll in real host processes under the rules of the Windows
// loader: unloading, exiting without a release, a plug-in that releases the
// tracker from its DllMain, thread messages from another process, and the
// host's own COM security. Each case runs gat-dll-host (dll_host_win.cpp) in
// a folder of its own beside the DLL and an install.cfg whose collector is a
// closed loopback port (nothing leaves the machine; requests fail at once).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_platform.h"

namespace gat::testing {
namespace {

namespace fs = std::filesystem;

fs::path FromBuild(const std::string& path) {
  if (path.empty() || path.front() != '/') return fs::path(path);
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return fs::path(windows);
}

class DllHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Valid());
    for (const char* file : {GAT_DLL_HOST, GAT_TEST_PLUGIN, GAT_LIBRARY_FILE}) {
      const fs::path from = FromBuild(file);
      fs::copy_file(from, dir.Path() / from.filename(), fs::copy_options::overwrite_existing);
    }
    std::ofstream(dir.Path() / "install.cfg")
        << "[UA]\nURL=https://127.0.0.1:9/collect\nId=UA-1-1\nVersion=1\nEnabled=1\n";
  }

  // Runs the host in role; its exit code, its output in *output.
  int Run(const std::string& role, std::string* output = nullptr) {
    Process host;
    if (!host.Start(dir.Path() / FromBuild(GAT_DLL_HOST).filename(), {role}, {}, true)) return -1000;
    const int code = host.Wait();
    if (output) *output = host.Output();
    return code;
  }

  TempDirectory dir{"gat-dll-host-"};
};

// The exit code of each role is the host's verdict (dll_host_win.cpp).
TEST_F(DllHostTest, UnloadingLeavesNothingOfTheLibraryBehind) {
  struct Case {
    const char* role;
    const char* what;
  };
  for (const Case& c : {Case{"unload",
                             "after DestroyGAInstance, FreeLibrary unloads the DLL and the host's "
                             "exceptions reach no handler of it"},
                        Case{"unload-at-once", "the same while the tracking thread is still starting"},
                        Case{"unload-running",
                             "FreeLibrary while the tracker runs is prompt and leaves no "
                             "handler in the host's way"}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.role), 0);
  }
}

TEST_F(DllHostTest, ExitWithoutDestroyIsPrompt) {
  std::string output;
  ASSERT_EQ(Run("exit", &output), 0);
  const ULONGLONG returned = std::stoull(output);
  // From the return from main to the process's end: no stop under the
  // loader lock (which waited out its 5 s bound for a thread the system had
  // already ended).
  EXPECT_LT(::GetTickCount64() - returned, 2500u);
}

TEST_F(DllHostTest, DestroyFromAPluginsDllMainIsBounded) {
  std::string output;
  EXPECT_EQ(Run("plugin", &output), 0) << "FreeLibrary of the plug-in took " << output << " ms";
}

TEST_F(DllHostTest, AMessageFromAnotherProcessRunsNothing) {
  // The host's own callback runs; the other process's message, which names
  // ExitProcess with 77, does not (the host would exit with 77).
  EXPECT_EQ(Run("foreign-post"), 0);
}

TEST_F(DllHostTest, TheHostSetsItsOwnComSecurity) {
  // On Windows a library's CoInitializeSecurity makes the host's fail with
  // RPC_E_TOO_LATE (Wine accepts both).
  EXPECT_EQ(Run("co-security"), 0);
}

}  // namespace
}  // namespace gat::testing

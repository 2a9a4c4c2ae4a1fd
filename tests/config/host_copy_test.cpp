// The settings beside the real executable, without the path seam: the test
// binary is copied into a private directory next to an install.cfg and a
// version sidecar, and the copy runs HostCopyChild in a child process.
#include "../platform/config/config_test_environment.h"
#include "support/test_version_resource.h"

namespace gat::testing {
namespace {

constexpr char kExpectVariable[] = "GATRACKER_HOST_COPY_EXPECT";
constexpr char kRootVariable[] = "GATRACKER_HOST_COPY_ROOT";

TEST(HostCopyChild, ReadsTheSettingsBesideItsOwnExecutable) {
  const std::optional<std::string> expected = GetEnv(kExpectVariable);
  if (!expected) GTEST_SKIP() << "runs only inside the copied host";
  // The parent's private stores (on POSIX the inherited environment already
  // names them).
  std::optional<PrivateStores> stores;
  if (const std::optional<std::string> root = GetEnv(kRootVariable)) stores.emplace(*root);
  const std::u16string exe = platform::SystemExecutablePath();
  EXPECT_EQ(platform::ExecutablePath(), exe);
  TrackerConfig config;
  config.ResolveProductTrackingName(u"");
  EXPECT_EQ(config.m_modulePath, exe);
  EXPECT_EQ(config.m_configPath, exe.substr(0, exe.find_last_of(u"/\\") + 1) + u"install.cfg");
  EXPECT_EQ(config.m_id, platform::Utf8ToUtf16(*expected));
  EXPECT_EQ(config.m_productVersion, u"3.4");
  EXPECT_EQ(config.m_productTrackingName, u"CopiedHost");
  config.SetEnabled(true);
}

class HostCopyTest : public ConfigEnvironment {};

TEST_F(HostCopyTest, ACopiedHostReadsTheInstallCfgBesideIt) {
  const fs::path copy = AppDir() / "hostcopy";
  fs::copy_file(N(platform::SystemExecutablePath()), copy);
  fs::permissions(copy, fs::perms::owner_all);
  WriteFile(AppDir() / "install.cfg", "[UA]\nId=UA-COPY\n");
  WriteModuleVersion(AppDir() / "hostcopy",
                     "[VarFileInfo]\nTranslation=0409 04b0\n[StringFileInfo\\040904b0]\nProductName=CopiedHost\n"
                     "ProductVersion=3,4\n");
  Process child;
  ASSERT_TRUE(child.Start(copy, {"--gtest_filter=HostCopyChild.*", "--gtest_brief=1"},
                          {{kExpectVariable, "UA-COPY"}, {kRootVariable, Root().string()}}));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(ReadFile(AppDir() / "install.cfg"), "[UA]\nId=UA-COPY\nEnabled=1\n[install]\ntracking=1\n");
  platform::RegistryKey key;
  EXPECT_EQ(platform::RegOpenKey(platform::RegistryRoot::kClassesRoot, u"CLSID", platform::kKeyRead, &key),
            platform::kErrorSuccess)
      << "the child used the private stores";
}

}  // namespace
}  // namespace gat::testing

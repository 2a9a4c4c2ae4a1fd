// RkPath: special folders (with HOME and the XDG variables pointed into a
// temporary directory), known-folder identifiers and drive numbers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "osal/path.h"
#include "path_test_util.h"
#include "support/test_platform.h"

namespace RkOSAL {
namespace {

using gat::testing::ScopedEnv;

class RkPathFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/gat_rkpath_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    env_home_.emplace("HOME", home_.c_str());
    env_config_.emplace("XDG_CONFIG_HOME", nullptr);
    env_data_.emplace("XDG_DATA_HOME", nullptr);
    env_tmp_.emplace("TMPDIR", (home_ + "/tmp").c_str());
  }
  void TearDown() override {
    env_tmp_.reset();
    env_data_.reset();
    env_config_.reset();
    env_home_.reset();
    std::filesystem::remove_all(home_);
  }
  static std::string Text(const RkPath& p) { return U8(p.ToString()); }

  std::string home_;
  std::optional<ScopedEnv> env_home_, env_config_, env_data_, env_tmp_;
};

TEST_F(RkPathFoldersTest, FolderPathsEndInTheLinuxSeparator) {
  EXPECT_EQ(Text(RkPath(RkPath::eTemp)), home_ + "/tmp/");
  EXPECT_EQ(Text(RkPath(RkPath::eAppData)), home_ + "/.config/");
  EXPECT_EQ(Text(RkPath(RkPath::eLocalAppData)), home_ + "/.local/share/");
  EXPECT_EQ(Text(RkPath(RkPath::eProfile)), home_ + "/");
  EXPECT_EQ(Text(RkPath(RkPath::ePersonal)), home_ + "/Documents/");
  EXPECT_EQ(Text(RkPath(RkPath::eMyDocuments)), home_ + "/Documents/");
  EXPECT_EQ(Text(RkPath(RkPath::eProgramFiles)), "/opt/");
  EXPECT_EQ(Text(RkPath(RkPath::eVSTPlugins)), "/opt/VSTPlugins/");
  EXPECT_EQ(Text(RkPath(RkPath::eDesktop)), home_ + "/Desktop/");
  EXPECT_EQ(Text(RkPath(static_cast<RkPath::ESpecialFolders>(47))), home_ + "/Desktop/");
  EXPECT_EQ(Text(RkPath(static_cast<RkPath::ESpecialFolders>(-1))), home_ + "/Desktop/");
}

TEST_F(RkPathFoldersTest, Executable) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(Text(RkPath(RkPath::eApplicationFile)), exe);
  EXPECT_EQ(Text(RkPath(RkPath::eApplicationDirectory)), exe.substr(0, exe.rfind('/') + 1));
  // The sub-folder rule holds for the executable's folder too.
  EXPECT_EQ(Text(RkPath(RkPath::eApplicationDirectory, RK_WTEXT("plugins"))),
            exe.substr(0, exe.rfind('/') + 1) + "plugins/");
}

TEST_F(RkPathFoldersTest, SubFolders) {
  EXPECT_EQ(Text(RkPath(RkPath::eProgramFiles, RK_WTEXT("Vendor\\Tool"))), "/opt/Vendor/Tool/");
  EXPECT_EQ(Text(RkPath(RkPath::eAppData, RK_WTEXT("Vendor/Tool/"))), home_ + "/.config/Vendor/Tool/");
  EXPECT_EQ(Text(RkPath(RkPath::eAppData, RK_WTEXT("a\\..\\b"))), home_ + "/.config/b/");
  EXPECT_EQ(Text(RkPath(RkPath::eTemp, RK_WTEXT(""))), home_ + "/tmp/");
  // A rooted sub-folder is refused; the folder stays.
  EXPECT_EQ(Text(RkPath(RkPath::eTemp, RK_WTEXT("C:\\x"))), home_ + "/tmp/");
  // Folders Linux does not have are empty, with or without a sub-folder.
  for (auto folder : {RkPath::eCookies, RkPath::eMyComputer, RkPath::eNetwork, RkPath::eCommonDocuments,
                      RkPath::eProgramFilesX86, RkPath::eCDBurnArea}) {
    SCOPED_TRACE(static_cast<int>(folder));
    EXPECT_TRUE(RkPath(folder).IsEmpty());
    EXPECT_TRUE(RkPath(folder, RK_WTEXT("sub")).IsEmpty());
  }
}

TEST_F(RkPathFoldersTest, IsSpecialFolder) {
  EXPECT_TRUE(RkPath(RK_WTEXT("/usr/")).IsSpecialFolder(RkPath::eWindows));
  EXPECT_TRUE(RkPath(RK_WTEXT("/USR/")).IsSpecialFolder(RkPath::eWindows));
  EXPECT_TRUE(RkPath::IsSpecialFolder(RkPath(RK_WTEXT("/Usr/")), RkPath::eWindows));
  EXPECT_FALSE(RkPath(RK_WTEXT("/usr")).IsSpecialFolder(RkPath::eWindows));
  EXPECT_TRUE(RkPath(RkString((home_ + "/.config/").c_str())).IsSpecialFolder());
  EXPECT_TRUE(RkPath::IsSpecialFolder(RkPath(RK_WTEXT("/opt/VSTPlugins/"))));
  EXPECT_FALSE(RkPath(RK_WTEXT("/nowhere/")).IsSpecialFolder());
  // An empty path is not one of the folders Linux lacks.
  EXPECT_FALSE(RkPath().IsSpecialFolder(RkPath::eCookies));
  EXPECT_FALSE(RkPath().IsSpecialFolder());
}

TEST(RkPathDrivesTest, DriveNumbers) {
  const struct {
    const RkWChar* root;
    EDriveNumber drive;
  } roots[] = {{RK_WTEXT("c:"), eDriveC},       {RK_WTEXT("C"), eDriveC},          {RK_WTEXT("C\\"), eDriveC},
               {RK_WTEXT("1:"), eDriveInvalid}, {RK_WTEXT("\\\\"), eDriveInvalid}, {RK_WTEXT("CD:"), eDriveInvalid},
               {RK_WTEXT(""), eDriveInvalid},   {RK_WTEXT("z"), eDriveZ}};
  for (const auto& r : roots) EXPECT_EQ(RkPath::GetDriveNumberFromRoot(r.root), r.drive) << U8(r.root);

  EXPECT_EQ(U8(RkPath::GetRootFromDriveNumber(eDriveZ)), "Z:");
  EXPECT_EQ(U8(RkPath::GetRootFromDriveNumber(eDriveA)), "A:");
  EXPECT_EQ(U8(RkPath::GetRootFromDriveNumber(static_cast<EDriveNumber>(26))), "");
  EXPECT_EQ(U8(RkPath::GetRootFromDriveNumber(eDriveInvalid)), "");
  EXPECT_EQ(U8(RkPath(eDriveD).ToString()), "D:\\");
  EXPECT_EQ(U8(RkPath(eDriveUNC).ToString()), "");

  const struct {
    const RkWChar* text;
    EDriveNumber drive;
  } paths[] = {{RK_WTEXT("\\\\srv\\share\\x"), eDriveUNC},
               {RK_WTEXT("d:\\x"), eDriveD},
               {RK_WTEXT("x\\y"), eDriveInvalid},
               {RK_WTEXT("ftp://h/x"), eDriveInvalid}};
  for (const auto& r : paths) EXPECT_EQ(RkPath(r.text).GetDriveNumber(), r.drive) << U8(r.text);
  EXPECT_EQ(eDriveUNC, 100);
  EXPECT_EQ(eDriveInvalid, -1);
}

TEST(RkPathDrivesTest, KnownFolderIdentifiers) {
  using Peer = RkPathTestPeer;
  for (int csidl : {0x0C, 0x0F, 0x32, 0x33, 0x34, 0x3C, 0x3E, 0x100, -1}) {
    EXPECT_EQ(Peer::KnownFolder(csidl), nullptr) << csidl;
  }
  for (int csidl = 0; csidl <= 0x3D; ++csidl) {
    if (csidl == 0x0C || csidl == 0x0F || (csidl >= 0x32 && csidl <= 0x34) || csidl == 0x3C) continue;
    EXPECT_NE(Peer::KnownFolder(csidl), nullptr) << csidl;
  }
  EXPECT_EQ(Peer::KnownFolder(0x1D), Peer::KnownFolder(0x07));  // alternate startup: startup
  EXPECT_EQ(Peer::KnownFolder(0x1E), Peer::KnownFolder(0x18));  // common alternate startup
  EXPECT_EQ(Peer::KnownFolder(0x1F), Peer::KnownFolder(0x06));  // common favourites: favourites
  EXPECT_EQ(Peer::KnownFolder(0x3D), Peer::KnownFolder(0x12));  // computers near me: network
  EXPECT_EQ(Peer::KnownFolder(0x10), Peer::KnownFolder(0x00));  // desktop directory: desktop
  const RkKnownFolderID* roaming = Peer::KnownFolder(0x1A);
  ASSERT_NE(roaming, nullptr);
  EXPECT_EQ(roaming->Data1, 0x3EB685DBu);
  EXPECT_EQ(roaming->Data4[7], 0x3D);
}

}  // namespace
}  // namespace RkOSAL

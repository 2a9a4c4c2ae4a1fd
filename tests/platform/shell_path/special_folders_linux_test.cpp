// The Linux special folders, read from a home and XDG variables that the
// test points into a temporary directory.
#include "platform/special_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/test_platform.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

using gat::testing::ScopedEnv;

class SpecialFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/gat_folders_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::string Folder(int csidl) {
    std::u16string path;
    const bool ok = GetSpecialFolderPath(csidl, path);
    EXPECT_EQ(ok, !path.empty());
    return Utf16ToUtf8(path);
  }

  std::string home_;
};

TEST_F(SpecialFoldersTest, XdgDefaultsUnderHome) {
  ScopedEnv home("HOME", home_.c_str());
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  ScopedEnv state("XDG_STATE_HOME", nullptr);
  const struct {
    int csidl;
    std::string path;
  } rows[] = {
      {0x1A, home_ + "/.config/"}, {0x1C, home_ + "/.local/share/"},
      {0x20, home_ + "/.cache/"},  {0x22, home_ + "/.local/state/"},
      {0x28, home_ + "/"},         {0x00, home_ + "/Desktop/"},
      {0x10, home_ + "/Desktop/"}, {0x05, home_ + "/Documents/"},
      {0x0D, home_ + "/Music/"},   {0x27, home_ + "/Pictures/"},
      {0x0E, home_ + "/Videos/"},  {0x15, home_ + "/Templates/"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.csidl);
    EXPECT_EQ(Folder(r.csidl), r.path);
  }
}

TEST_F(SpecialFoldersTest, RelativeHomeFallsBackToThePasswordDatabase) {
  ScopedEnv home("HOME", "relative/home");
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  const struct passwd* pw = ::getpwuid(::getuid());
  const std::string expected =
      pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/' ? std::string(pw->pw_dir) : std::string();
  const std::string slash = expected.empty() || expected.back() == '/' ? "" : "/";
  EXPECT_EQ(Folder(0x28), expected.empty() ? "" : expected + slash);
  EXPECT_EQ(Folder(0x1A), expected.empty() ? "" : expected + "/.config/");
}

TEST_F(SpecialFoldersTest, XdgVariablesAndUserDirsFile) {
  const std::string config_dir = home_ + "/cfg";
  std::filesystem::create_directories(config_dir);
  std::ofstream(config_dir + "/user-dirs.dirs") << "# written by a test\n"
                                                   "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                   "XDG_MUSIC_DIR=\"/srv/music\"\n"
                                                   "XDG_VIDEOS_DIR=\"relative/ignored\"\n"
                                                   "XDG_PICTURES_DIR=\"$HOME/Bilder mit \\\"Quote\\\"\"\n"
                                                   "XDG_TEMPLATES_DIR=\"$HOME/unterminated\n";
  ScopedEnv home("HOME", home_.c_str());
  ScopedEnv config("XDG_CONFIG_HOME", config_dir.c_str());
  ScopedEnv data("XDG_DATA_HOME", "/data/home");
  ScopedEnv cache("XDG_CACHE_HOME", "relative-is-ignored");
  EXPECT_EQ(Folder(0x1A), config_dir + "/");
  EXPECT_EQ(Folder(0x1C), "/data/home/");
  EXPECT_EQ(Folder(0x20), home_ + "/.cache/");
  EXPECT_EQ(Folder(0x00), home_ + "/Schreibtisch/");
  EXPECT_EQ(Folder(0x0D), "/srv/music/");
  EXPECT_EQ(Folder(0x0E), home_ + "/Videos/");
  EXPECT_EQ(Folder(0x27), home_ + "/Bilder mit \"Quote\"/");
  EXPECT_EQ(Folder(0x15), home_ + "/Templates/");
}

TEST_F(SpecialFoldersTest, SystemFoldersAndFoldersLinuxLacks) {
  ScopedEnv dirs("XDG_CONFIG_DIRS", "relative:/etc/xdg-test:/other");
  EXPECT_EQ(Folder(0x23), "/etc/xdg-test/");
  EXPECT_EQ(Folder(0x18), "/etc/xdg-test/autostart/");
  EXPECT_EQ(Folder(0x26), "/opt/");
  EXPECT_EQ(Folder(0x14), "/usr/share/fonts/");
  for (int csidl : {0x21, 0x11, 0x06, 0x12, 0x2A, 0x3B, 0x3D, 0x7F, -1}) {
    SCOPED_TRACE(csidl);
    EXPECT_EQ(Folder(csidl), "");
  }
}

TEST_F(SpecialFoldersTest, TempFolder) {
  std::u16string path;
  {
    ScopedEnv tmp("TMPDIR", home_.c_str());
    ASSERT_TRUE(GetTempFolderPath(path));
    EXPECT_EQ(Utf16ToUtf8(path), home_ + "/");
  }
  ScopedEnv tmp("TMPDIR", nullptr);
  ASSERT_TRUE(GetTempFolderPath(path));
  EXPECT_EQ(Utf16ToUtf8(path), "/tmp/");
}

TEST_F(SpecialFoldersTest, ExecutableAndSyntax) {
  std::u16string path;
  ASSERT_TRUE(GetModuleFilePath(path));
  EXPECT_EQ(Utf16ToUtf8(path), std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(FindKnownFolderPathFunction(), nullptr);
  EXPECT_EQ(ToNativeFolderSyntax(u"\\home\\u\\x\\"), u"/home/u/x/");
}

}  // namespace
}  // namespace gat::platform

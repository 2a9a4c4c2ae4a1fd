// The shell's folders on this machine (under Wine: Wine's).
#include <gtest/gtest.h>

#include <string>

#include "platform/module_path.h"
#include "platform/special_folders.h"

namespace gat::platform {
namespace {

TEST(SpecialFoldersWin, ShellFoldersEndInTheSeparatorAndExist) {
  std::u16string path;
  ASSERT_TRUE(GetTempFolderPath(path));
  EXPECT_EQ(path.back(), u'\\');
  for (int csidl : {0x24 /* Windows */, 0x25 /* System */, 0x26 /* Program Files */, 0x1A /* AppData */}) {
    ASSERT_TRUE(GetSpecialFolderPath(csidl, path)) << csidl;
    EXPECT_EQ(path.back(), u'\\') << csidl;
    EXPECT_TRUE(PathExists(path)) << csidl;
  }
  EXPECT_FALSE(GetSpecialFolderPath(0x11 /* the computer: no file system folder */, path));
  EXPECT_TRUE(path.empty());
  EXPECT_FALSE(GetSpecialFolderPath(-1, path));

  const KnownFolderPathFunction known = FindKnownFolderPathFunction();
  ASSERT_NE(known, nullptr) << "shell32 is loaded";
  // FOLDERID_Windows {F38BF404-1D43-42F2-9305-67DE0B28FC23}
  const KnownFolderId windows{0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
  ASSERT_TRUE(known(windows, path));
  EXPECT_TRUE(PathExists(path));
  EXPECT_EQ(ToNativeFolderSyntax(u"C:\\a\\"), u"C:\\a\\");
}

}  // namespace
}  // namespace gat::platform

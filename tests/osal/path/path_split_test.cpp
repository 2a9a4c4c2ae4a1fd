// RkPath: assignment, on-demand splitting, the three split rules and the
// component accessors.
#include <gtest/gtest.h>

#include "osal/path.h"
#include "osal/path_split.h"
#include "osal/rk_text.h"
#include "path_test_util.h"

namespace RkOSAL {
namespace {

using Peer = RkPathTestPeer;

struct SplitRow {
  const RkWChar* text;
  const RkWChar* root;
  const RkWChar* dir;
  const RkWChar* name;
  const RkWChar* ext;
};

// Each accessor on its own (a fresh path per accessor), so every row also
// checks that an accessor splits by itself.
TEST(RkPathSplitTest, Examples) {
  const SplitRow rows[] = {
      {RK_WTEXT("C:\\data\\file.txt"), RK_WTEXT("C:"), RK_WTEXT("\\data\\"), RK_WTEXT("file"), RK_WTEXT(".txt")},
      {RK_WTEXT("C:/data//file.tar.gz"), RK_WTEXT("C:"), RK_WTEXT("\\data\\"), RK_WTEXT("file.tar"), RK_WTEXT(".gz")},
      {RK_WTEXT("data\\file"), RK_WTEXT(""), RK_WTEXT("data\\"), RK_WTEXT("file"), RK_WTEXT("")},
      {RK_WTEXT("\\data\\.profile"), RK_WTEXT(""), RK_WTEXT("\\data\\"), RK_WTEXT(""), RK_WTEXT(".profile")},
      {RK_WTEXT("C:file.txt"), RK_WTEXT("C:"), RK_WTEXT(""), RK_WTEXT("file"), RK_WTEXT(".txt")},
      {RK_WTEXT("\\\\server\\share\\dir\\file.txt"), RK_WTEXT("\\\\server\\share"), RK_WTEXT("\\dir\\"),
       RK_WTEXT("file"), RK_WTEXT(".txt")},
      {RK_WTEXT("\\\\server\\share"), RK_WTEXT("\\\\server\\share"), RK_WTEXT("\\"), RK_WTEXT(""), RK_WTEXT("")},
      {RK_WTEXT("\\\\server\\share\\"), RK_WTEXT("\\\\server\\share"), RK_WTEXT("\\"), RK_WTEXT(""), RK_WTEXT("")},
      {RK_WTEXT("\\\\server\\"), RK_WTEXT("\\\\server\\"), RK_WTEXT("\\"), RK_WTEXT(""), RK_WTEXT("")},
      {RK_WTEXT("\\\\server"), RK_WTEXT("\\\\server"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("")},
      {RK_WTEXT("ftp://host/dir/page.html"), RK_WTEXT("ftp://host"), RK_WTEXT("/dir/"), RK_WTEXT("page"),
       RK_WTEXT(".html")},
      {RK_WTEXT("ftp://host"), RK_WTEXT("ftp://host"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("")},
      {RK_WTEXT("ftp://host.example"), RK_WTEXT("ftp://host.example"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("")},
      {RK_WTEXT("ftp://host/dir/.htaccess"), RK_WTEXT("ftp://host"), RK_WTEXT("/dir/"), RK_WTEXT(""),
       RK_WTEXT(".htaccess")},
      {RK_WTEXT("ftp://host/a.b/c"), RK_WTEXT("ftp://host"), RK_WTEXT("/a.b/"), RK_WTEXT("c"), RK_WTEXT("")},
      {RK_WTEXT("news:group/item"), RK_WTEXT("news:group"), RK_WTEXT("/"), RK_WTEXT("item"), RK_WTEXT("")},
      {RK_WTEXT("1:\\a"), RK_WTEXT("1:"), RK_WTEXT("\\"), RK_WTEXT("a"), RK_WTEXT("")},
      {RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("")},
      {RK_WTEXT("name."), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("name"), RK_WTEXT(".")},
      {RK_WTEXT("//x/y.z"), RK_WTEXT(""), RK_WTEXT("\\x\\"), RK_WTEXT("y"), RK_WTEXT(".z")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.text));
    EXPECT_EQ(U8(RkPath(r.text).GetRoot()), U8(r.root));
    EXPECT_EQ(U8(RkPath(r.text).GetDir()), U8(r.dir));
    EXPECT_EQ(U8(RkPath(r.text).GetFileName()), U8(r.name));
    EXPECT_EQ(U8(RkPath(r.text).GetExt()), U8(r.ext));
    RkString root, dir, name, ext;
    EXPECT_TRUE(RkPath::SplitPath(RkPath(r.text), root, dir, name, ext));
    EXPECT_EQ(U8(root + dir + name + ext), U8(RkString(r.root) + r.dir + r.name + r.ext));
  }
}

TEST(RkPathSplitTest, AssignmentStoresTextAsGiven) {
  const struct {
    const RkWChar* in;
    const RkWChar* stored;
  } rows[] = {
      {RK_WTEXT("C:"), RK_WTEXT("C:\\")},
      {RK_WTEXT("z:"), RK_WTEXT("z:\\")},
      {RK_WTEXT("c"), RK_WTEXT("c")},
      {RK_WTEXT("1:"), RK_WTEXT("1:")},
      {RK_WTEXT("CD:"), RK_WTEXT("CD:")},
      {RK_WTEXT("C:/data//file.tar.gz"), RK_WTEXT("C:/data//file.tar.gz")},
      {RK_WTEXT("C:\\a\\.\\..\\B"), RK_WTEXT("C:\\a\\.\\..\\B")},
      {nullptr, RK_WTEXT("")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.in));
    RkPath p(r.in);
    EXPECT_EQ(U8(p.ToString()), U8(r.stored));
    EXPECT_EQ(U8(static_cast<const RkWChar*>(p)), U8(r.stored));
    EXPECT_EQ(p.IsEmpty(), r.stored[0] == 0);
    RkPath q;
    q = RkString(r.in);
    EXPECT_EQ(U8(q.ToString()), U8(r.stored));
  }
  EXPECT_TRUE(Peer::PathIsValidDriveLetter(RK_WTEXT("a:")));
  EXPECT_FALSE(Peer::PathIsValidDriveLetter(RK_WTEXT("a:\\")));
  EXPECT_FALSE(Peer::PathIsValidDriveLetter(RK_WTEXT("::")));
}

TEST(RkPathSplitTest, SplitsOnlyOnDemandAndOnlyWhatIsAsked) {
  RkPath p(RK_WTEXT("C:\\data\\file.txt"));
  (void)p.ToString();
  (void)p.IsEmpty();
  (void)static_cast<const RkWChar*>(p);
  RkPath passed_on(p);
  EXPECT_FALSE(Peer::GetFlags(p).any());
  EXPECT_FALSE(Peer::GetFlags(passed_on).any());

  EXPECT_EQ(U8(p.GetRoot()), "C:");
  auto f = Peer::GetFlags(p);
  EXPECT_TRUE(f.root);
  EXPECT_FALSE(f.dir || f.name || f.ext || f.all);

  EXPECT_EQ(U8(p.GetExt()), ".txt");
  f = Peer::GetFlags(p);
  EXPECT_TRUE(f.name && f.ext);
  EXPECT_FALSE(f.dir);

  // A copy takes the caches along and does not split again.
  RkPath copy(p);
  f = Peer::GetFlags(copy);
  EXPECT_TRUE(f.root && f.name && f.ext);
  EXPECT_FALSE(f.dir);
  EXPECT_EQ(U8(copy.GetFileName()), "file");
  EXPECT_EQ(U8(copy.GetDir()), "\\data\\");
  f = Peer::GetFlags(copy);
  EXPECT_TRUE(f.root && f.dir && f.name && f.ext);
  EXPECT_FALSE(f.all);  // only GotoParent makes the components authoritative

  // Any assignment of a text returns every component to "not split".
  p = RK_WTEXT("D:\\x");
  EXPECT_FALSE(Peer::GetFlags(p).any());
  EXPECT_EQ(U8(p.GetRoot()), "D:");
  EXPECT_EQ(U8(p.GetFileName()), "x");
}

TEST(RkPathSplitTest, FullSplitGivesRootedPathADirectory) {
  RkPath p(RK_WTEXT("C:file.txt"));
  EXPECT_EQ(U8(p.GetDir()), "");
  EXPECT_FALSE(p.GotoParent());
  EXPECT_TRUE(Peer::GetFlags(p).all);
  EXPECT_EQ(U8(p.GetDir()), "\\");
  EXPECT_EQ(U8(p.ToString()), "C:file.txt");  // a refused step leaves the text

  RkPath q;
  Peer::AssignAndSplit(q, RK_WTEXT("C:/a//f.txt"));
  EXPECT_TRUE(Peer::GetFlags(q).all);
  EXPECT_EQ(U8(q.ToString()), "C:\\a\\f.txt");
  Peer::AssignAndSplit(q, RK_WTEXT("C:f"));
  EXPECT_EQ(U8(q.ToString()), "C:\\f");
}

TEST(RkPathSplitTest, ComposedAccessors) {
  const struct {
    const RkWChar* text;
    const RkWChar* root_and_dir;
    const RkWChar* name_and_ext;
    const RkWChar* without_ext;
    const RkWChar* without_root;
  } rows[] = {
      {RK_WTEXT("C:file"), RK_WTEXT("C:\\"), RK_WTEXT("file"), RK_WTEXT("C:file"), RK_WTEXT("file")},
      {RK_WTEXT("C:\\a\\b.c"), RK_WTEXT("C:\\a\\"), RK_WTEXT("b.c"), RK_WTEXT("C:\\a\\b"), RK_WTEXT("\\a\\b.c")},
      {RK_WTEXT("a\\b"), RK_WTEXT("a\\"), RK_WTEXT("b"), RK_WTEXT("a\\b"), RK_WTEXT("a\\b")},
      {RK_WTEXT("\\\\s\\h\\d\\f.x"), RK_WTEXT("\\\\s\\h\\d\\"), RK_WTEXT("f.x"), RK_WTEXT("\\\\s\\h\\d\\f"),
       RK_WTEXT("\\d\\f.x")},
      {RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.text));
    const RkPath p(r.text);
    EXPECT_EQ(U8(p.GetRootAndDir()), U8(r.root_and_dir));
    EXPECT_EQ(U8(p.GetFileNameAndExt()), U8(r.name_and_ext));
    EXPECT_EQ(U8(p.GetPathWithoutExtension()), U8(r.without_ext));
    EXPECT_EQ(U8(p.GetPathWithoutRoot()), U8(r.without_root));
  }
  const RkPath p(RK_WTEXT("C:\\a\\b.c"));
  EXPECT_TRUE(p.HasRoot() && p.HasDirectory() && p.HasFilename() && p.HasExtension());
  EXPECT_FALSE(RkPath(RK_WTEXT("C:\\")).HasFilename());
}

TEST(RkPathSplitTest, LongComponentsAreKeptWhole) {
  const RkString name(RK_WTEXT('n'), 300);
  const RkString dir = RkString(RK_WTEXT("\\")) + RkString(RK_WTEXT('d'), 400) + RK_WTEXT("\\");
  const RkString text = RkString(RK_WTEXT("C:")) + dir + name + RK_WTEXT(".") + RkString(RK_WTEXT('e'), 270);
  RkPath p(text);
  EXPECT_EQ(p.GetDir().GetLength(), 402);
  EXPECT_EQ(p.GetFileName().GetLength(), 300);
  EXPECT_EQ(p.GetExt().GetLength(), 271);
  EXPECT_TRUE(p.SetExt(RK_WTEXT("txt")));
  EXPECT_EQ(U8(p.ToString()), U8(RkString(RK_WTEXT("C:")) + dir + name + RK_WTEXT(".txt")));
}

// The repair test reads four characters at a time; pairs across the blocks
// and the tail matter.
TEST(RkPathSplitTest, RepairIsDetectedAtEveryPosition) {
  for (int length = 1; length <= 13; ++length) {
    for (int at = 0; at < length; ++at) {
      RkText text(static_cast<std::size_t>(length), RK_WTEXT('a'));
      text[static_cast<std::size_t>(at)] = RK_WTEXT('/');
      EXPECT_TRUE(gat::osal::NeedsLocalRepair(Utf16(text))) << length << " slash at " << at;
      text[static_cast<std::size_t>(at)] = RK_WTEXT('\\');
      EXPECT_FALSE(gat::osal::NeedsLocalRepair(Utf16(text))) << length << " backslash at " << at;
      if (at + 1 < length) {
        text[static_cast<std::size_t>(at) + 1] = RK_WTEXT(']');  // one more than "\\" in its low bits
        EXPECT_FALSE(gat::osal::NeedsLocalRepair(Utf16(text))) << length << " \\] at " << at;
        text[static_cast<std::size_t>(at) + 1] = RK_WTEXT('\\');
        EXPECT_TRUE(gat::osal::NeedsLocalRepair(Utf16(text))) << length << " pair at " << at;
      }
    }
  }
  EXPECT_FALSE(gat::osal::NeedsLocalRepair(u""));
  EXPECT_FALSE(gat::osal::NeedsLocalRepair(u"\u202F\u5C5C\u2F2F"));  // lookalike high bytes
}

TEST(RkPathSplitTest, StaticMembers) {
  EXPECT_EQ(U8(RkPath::PathSeparator), "\\");
  EXPECT_EQ(U8(RkPath::GetPathSeparator()), "\\");
  EXPECT_EQ(U8(RkPath::UPnPProtocol), "upnp://");
  EXPECT_EQ(U8(Peer::Constant(0)), "/");
  EXPECT_EQ(U8(Peer::Constant(1)), ":");
  EXPECT_EQ(U8(Peer::Constant(2)), "\\..\\");
  EXPECT_EQ(U8(Peer::Constant(3)), ".\\");
  EXPECT_EQ(U8(Peer::Constant(4)), "\\.\\");
  EXPECT_EQ(Peer::SplitMethod(), 2);
}

}  // namespace
}  // namespace RkOSAL

// RkPath: assignment, on-demand splitting, the three split rules and the
// component accessors.
#include <gtest/gtest.h>

#include "osal/path.h"
#include "osal/path_split.h"
#include "path_test_util.h"

namespace RkOSAL {
namespace {

using Peer = RkPathTestPeer;

struct SplitRow {
  const char16_t* text;
  const char16_t* root;
  const char16_t* dir;
  const char16_t* name;
  const char16_t* ext;
};

// Each accessor on its own (a fresh path per accessor), so every row also
// checks that an accessor splits by itself.
TEST(RkPathSplitTest, Examples) {
  const SplitRow rows[] = {
      {u"C:\\data\\file.txt", u"C:", u"\\data\\", u"file", u".txt"},
      {u"C:/data//file.tar.gz", u"C:", u"\\data\\", u"file.tar", u".gz"},
      {u"data\\file", u"", u"data\\", u"file", u""},
      {u"\\data\\.profile", u"", u"\\data\\", u"", u".profile"},
      {u"C:file.txt", u"C:", u"", u"file", u".txt"},
      {u"\\\\server\\share\\dir\\file.txt", u"\\\\server\\share", u"\\dir\\", u"file", u".txt"},
      {u"\\\\server\\share", u"\\\\server\\share", u"\\", u"", u""},
      {u"\\\\server\\share\\", u"\\\\server\\share", u"\\", u"", u""},
      {u"\\\\server\\", u"\\\\server\\", u"\\", u"", u""},
      {u"\\\\server", u"\\\\server", u"", u"", u""},
      {u"ftp://host/dir/page.html", u"ftp://host", u"/dir/", u"page", u".html"},
      {u"ftp://host", u"ftp://host", u"", u"", u""},
      {u"ftp://host.example", u"ftp://host.example", u"", u"", u""},
      {u"ftp://host/dir/.htaccess", u"ftp://host", u"/dir/", u"", u".htaccess"},
      {u"ftp://host/a.b/c", u"ftp://host", u"/a.b/", u"c", u""},
      {u"news:group/item", u"news:group", u"/", u"item", u""},
      {u"1:\\a", u"1:", u"\\", u"a", u""},
      {u"", u"", u"", u"", u""},
      {u"name.", u"", u"", u"name", u"."},
      {u"//x/y.z", u"", u"\\x\\", u"y", u".z"},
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
    const char16_t* in;
    const char16_t* stored;
  } rows[] = {
      {u"C:", u"C:\\"},
      {u"z:", u"z:\\"},
      {u"c", u"c"},
      {u"1:", u"1:"},
      {u"CD:", u"CD:"},
      {u"C:/data//file.tar.gz", u"C:/data//file.tar.gz"},
      {u"C:\\a\\.\\..\\B", u"C:\\a\\.\\..\\B"},
      {nullptr, u""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.in));
    RkPath p(r.in);
    EXPECT_EQ(U8(p.ToString()), U8(r.stored));
    EXPECT_EQ(U8(static_cast<const char16_t*>(p)), U8(r.stored));
    EXPECT_EQ(p.IsEmpty(), r.stored[0] == 0);
    RkPath q;
    q = RkString(r.in);
    EXPECT_EQ(U8(q.ToString()), U8(r.stored));
  }
  EXPECT_TRUE(Peer::PathIsValidDriveLetter(u"a:"));
  EXPECT_FALSE(Peer::PathIsValidDriveLetter(u"a:\\"));
  EXPECT_FALSE(Peer::PathIsValidDriveLetter(u"::"));
}

TEST(RkPathSplitTest, SplitsOnlyOnDemandAndOnlyWhatIsAsked) {
  RkPath p(u"C:\\data\\file.txt");
  (void)p.ToString();
  (void)p.IsEmpty();
  (void)static_cast<const char16_t*>(p);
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
  p = u"D:\\x";
  EXPECT_FALSE(Peer::GetFlags(p).any());
  EXPECT_EQ(U8(p.GetRoot()), "D:");
  EXPECT_EQ(U8(p.GetFileName()), "x");
}

TEST(RkPathSplitTest, FullSplitGivesRootedPathADirectory) {
  RkPath p(u"C:file.txt");
  EXPECT_EQ(U8(p.GetDir()), "");
  EXPECT_FALSE(p.GotoParent());
  EXPECT_TRUE(Peer::GetFlags(p).all);
  EXPECT_EQ(U8(p.GetDir()), "\\");
  EXPECT_EQ(U8(p.ToString()), "C:file.txt");  // a refused step leaves the text

  RkPath q;
  Peer::AssignAndSplit(q, u"C:/a//f.txt");
  EXPECT_TRUE(Peer::GetFlags(q).all);
  EXPECT_EQ(U8(q.ToString()), "C:\\a\\f.txt");
  Peer::AssignAndSplit(q, u"C:f");
  EXPECT_EQ(U8(q.ToString()), "C:\\f");
}

TEST(RkPathSplitTest, ComposedAccessors) {
  const struct {
    const char16_t* text;
    const char16_t* root_and_dir;
    const char16_t* name_and_ext;
    const char16_t* without_ext;
    const char16_t* without_root;
  } rows[] = {
      {u"C:file", u"C:\\", u"file", u"C:file", u"file"},
      {u"C:\\a\\b.c", u"C:\\a\\", u"b.c", u"C:\\a\\b", u"\\a\\b.c"},
      {u"a\\b", u"a\\", u"b", u"a\\b", u"a\\b"},
      {u"\\\\s\\h\\d\\f.x", u"\\\\s\\h\\d\\", u"f.x", u"\\\\s\\h\\d\\f", u"\\d\\f.x"},
      {u"", u"", u"", u"", u""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.text));
    const RkPath p(r.text);
    EXPECT_EQ(U8(p.GetRootAndDir()), U8(r.root_and_dir));
    EXPECT_EQ(U8(p.GetFileNameAndExt()), U8(r.name_and_ext));
    EXPECT_EQ(U8(p.GetPathWithoutExtension()), U8(r.without_ext));
    EXPECT_EQ(U8(p.GetPathWithoutRoot()), U8(r.without_root));
  }
  const RkPath p(u"C:\\a\\b.c");
  EXPECT_TRUE(p.HasRoot() && p.HasDirectory() && p.HasFilename() && p.HasExtension());
  EXPECT_FALSE(RkPath(u"C:\\").HasFilename());
}

TEST(RkPathSplitTest, LongComponentsAreKeptWhole) {
  const RkString name(u'n', 300);
  const RkString dir = RkString(u"\\") + RkString(u'd', 400) + u"\\";
  const RkString text = RkString(u"C:") + dir + name + u"." + RkString(u'e', 270);
  RkPath p(text);
  EXPECT_EQ(p.GetDir().GetLength(), 402);
  EXPECT_EQ(p.GetFileName().GetLength(), 300);
  EXPECT_EQ(p.GetExt().GetLength(), 271);
  EXPECT_TRUE(p.SetExt(u"txt"));
  EXPECT_EQ(U8(p.ToString()), U8(RkString(u"C:") + dir + name + u".txt"));
}

// The repair test reads four characters at a time; pairs across the blocks
// and the tail matter.
TEST(RkPathSplitTest, RepairIsDetectedAtEveryPosition) {
  for (int length = 1; length <= 13; ++length) {
    for (int at = 0; at < length; ++at) {
      std::u16string text(static_cast<std::size_t>(length), u'a');
      text[static_cast<std::size_t>(at)] = u'/';
      EXPECT_TRUE(gat::osal::NeedsLocalRepair(text)) << length << " slash at " << at;
      text[static_cast<std::size_t>(at)] = u'\\';
      EXPECT_FALSE(gat::osal::NeedsLocalRepair(text)) << length << " backslash at " << at;
      if (at + 1 < length) {
        text[static_cast<std::size_t>(at) + 1] = u']';  // one more than "\\" in its low bits
        EXPECT_FALSE(gat::osal::NeedsLocalRepair(text)) << length << " \\] at " << at;
        text[static_cast<std::size_t>(at) + 1] = u'\\';
        EXPECT_TRUE(gat::osal::NeedsLocalRepair(text)) << length << " pair at " << at;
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

// RkPath: MakePath, setters, directory steps, canonicalisation, CombinePath.
#include <gtest/gtest.h>

#include <functional>

#include "osal/path.h"
#include "path_test_util.h"

namespace RkOSAL {
namespace {

TEST(RkPathEditTest, MakePath) {
  const struct {
    const RkWChar *root, *dir, *name, *ext;
    const RkWChar* text;
    bool result;
  } rows[] = {
      {RK_WTEXT("C"), RK_WTEXT("data"), RK_WTEXT("file"), RK_WTEXT("txt"), RK_WTEXT("C:\\data\\file.txt"), true},
      {RK_WTEXT("C:\\"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("C:\\"), true},
      {RK_WTEXT("C:"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("C:\\"), true},
      {RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), true},
      {RK_WTEXT(""), RK_WTEXT("dir  \\"), RK_WTEXT("name"), RK_WTEXT("txt "), RK_WTEXT("dir\\name.txt"), false},
      {RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("name "), RK_WTEXT(""), RK_WTEXT("name"), false},
      {RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("name "), RK_WTEXT("txt"), RK_WTEXT("name .txt"), true},
      {RK_WTEXT("\\\\srv\\share\\"), RK_WTEXT("x"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("\\\\srv\\share\\x\\"), true},
      {RK_WTEXT("\\\\srv\\share\\\\"), RK_WTEXT("\\x\\"), RK_WTEXT("f"), RK_WTEXT(".e"),
       RK_WTEXT("\\\\srv\\share\\x\\f.e"), true},
      {RK_WTEXT("ftp://host"), RK_WTEXT("/dir/"), RK_WTEXT("page"), RK_WTEXT("html"),
       RK_WTEXT("ftp://host/dir/page.html"), true},
      {RK_WTEXT("C"), RK_WTEXT("/a/"), RK_WTEXT("f"), RK_WTEXT(""), RK_WTEXT("C:/a/f"),
       true},  // "/" counts as a separator
      {RK_WTEXT("\\"), RK_WTEXT("a"), RK_WTEXT("f"), RK_WTEXT(""), RK_WTEXT("\\a\\f"),
       true},  // separators only: no root left
      {RK_WTEXT(""), RK_WTEXT("a\\\\\\"), RK_WTEXT("f"), RK_WTEXT(""), RK_WTEXT("a\\f"), true},
      {RK_WTEXT(""), RK_WTEXT("a \\"), RK_WTEXT("f"), RK_WTEXT(""), RK_WTEXT("a\\f"), true},
      {nullptr, nullptr, nullptr, nullptr, RK_WTEXT(""), true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.root) + "|" + U8(r.dir) + "|" + U8(r.name) + "|" + U8(r.ext));
    RkPath p(RK_WTEXT("old\\text"));
    EXPECT_EQ(p.MakePath(r.root, r.dir, r.name, r.ext), r.result);
    EXPECT_EQ(U8(p.ToString()), U8(r.text));
    RkPath q;
    EXPECT_EQ(RkPath::MakePath(q, r.root, r.dir, r.name, r.ext), r.result);
    EXPECT_EQ(U8(q.ToString()), U8(r.text));
  }
}

TEST(RkPathEditTest, MakePathFromDriveNumber) {
  RkPath p;
  EXPECT_TRUE(p.MakePath(eDriveC, RK_WTEXT("dir"), RK_WTEXT("f"), RK_WTEXT("e")));
  EXPECT_EQ(U8(p.ToString()), "C:\\dir\\f.e");
  EXPECT_TRUE(p.MakePath(static_cast<EDriveNumber>(26), RK_WTEXT("dir"), RK_WTEXT("f"), RK_WTEXT("e")));
  EXPECT_EQ(U8(p.ToString()), "dir\\f.e");
  EXPECT_TRUE(p.MakePath(eDriveInvalid, RK_WTEXT(""), RK_WTEXT("f"), RK_WTEXT("")));
  EXPECT_EQ(U8(p.ToString()), "f");
  EXPECT_TRUE(p.MakePath(eDriveZ, nullptr, nullptr, nullptr));
  EXPECT_EQ(U8(p.ToString()), "Z:\\");
}

struct EditRow {
  const char* what;
  const RkWChar* start;
  std::function<bool(RkPath&)> edit;
  bool result;
  const RkWChar* text;
};

void RunEdits(const EditRow* rows, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const EditRow& r = rows[i];
    SCOPED_TRACE(std::string(r.what) + " on " + U8(r.start));
    RkPath p(r.start);
    EXPECT_EQ(r.edit(p), r.result);
    EXPECT_EQ(U8(p.ToString()), U8(r.text));
  }
}

TEST(RkPathEditTest, Setters) {
  const EditRow rows[] = {
      {"SetFileName('')", RK_WTEXT("C:\\a\\f.txt"), [](RkPath& p) { return p.SetFileName(RK_WTEXT("")); }, true,
       RK_WTEXT("C:\\a\\")},
      {"SetFileName(g)", RK_WTEXT("C:\\a\\f.txt"), [](RkPath& p) { return p.SetFileName(RK_WTEXT("g")); }, true,
       RK_WTEXT("C:\\a\\g.txt")},
      {"SetExt(log)", RK_WTEXT("C:\\a\\f.txt"), [](RkPath& p) { return p.SetExt(RK_WTEXT("log")); }, true,
       RK_WTEXT("C:\\a\\f.log")},
      {"SetExt('')", RK_WTEXT("C:\\a\\f.txt"), [](RkPath& p) { return p.SetExt(RK_WTEXT("")); }, true,
       RK_WTEXT("C:\\a\\f")},
      {"SetRoot(D)", RK_WTEXT("C:\\a\\f.txt"), [](RkPath& p) { return p.SetRoot(RK_WTEXT("D")); }, true,
       RK_WTEXT("D:\\a\\f.txt")},
      {"SetRoot('')", RK_WTEXT("C:\\a\\f.txt"), [](RkPath& p) { return p.SetRoot(RK_WTEXT("")); }, true,
       RK_WTEXT("\\a\\f.txt")},
      {"SetRoot(UNC)", RK_WTEXT("a\\f"), [](RkPath& p) { return p.SetRoot(RK_WTEXT("\\\\s\\h")); }, true,
       RK_WTEXT("\\\\s\\h\\a\\f")},
      {"SetDir(x/y)", RK_WTEXT("C:\\a\\f.txt"), [](RkPath& p) { return p.SetDir(RK_WTEXT("x/y")); }, true,
       RK_WTEXT("C:\\x/y\\f.txt")},
      {"SetDir('')", RK_WTEXT("C:\\a\\f.txt"), [](RkPath& p) { return p.SetDir(RK_WTEXT("")); }, true,
       RK_WTEXT("C:\\f.txt")},
      {"SetFileNameAndExt", RK_WTEXT("C:\\a\\f.txt"),
       [](RkPath& p) { return p.SetFileNameAndExt(RK_WTEXT("archive.tar.gz")); }, true,
       RK_WTEXT("C:\\a\\archive.tar.gz")},
      {"SetFileNameAndExt(noext)", RK_WTEXT("C:\\a\\f.txt"),
       [](RkPath& p) { return p.SetFileNameAndExt(RK_WTEXT("README")); }, true, RK_WTEXT("C:\\a\\README")},
      {"SetFileNameAndExt('')", RK_WTEXT("C:\\a\\f.txt"), [](RkPath& p) { return p.SetFileNameAndExt(RK_WTEXT("")); },
       true, RK_WTEXT("C:\\a\\")},
      {"SetFileName('x ')", RK_WTEXT("C:\\a\\f"), [](RkPath& p) { return p.SetFileName(RK_WTEXT("x ")); }, false,
       RK_WTEXT("C:\\a\\x")},
      {"SetRootAndDir", RK_WTEXT("C:\\a\\f.txt"), [](RkPath& p) { return p.SetRootAndDir(RK_WTEXT("D:\\b")); }, true,
       RK_WTEXT("D:\\b\\f.txt")},
      {"SetRootAndDir(raw)", RK_WTEXT("C:\\a\\f.txt"), [](RkPath& p) { return p.SetRootAndDir(RK_WTEXT("x ")); }, true,
       RK_WTEXT("x \\f.txt")},
      {"SetRootAndDir('')", RK_WTEXT("C:\\a\\f.txt"), [](RkPath& p) { return p.SetRootAndDir(RK_WTEXT("")); }, true,
       RK_WTEXT("f.txt")},
  };
  RunEdits(rows, std::size(rows));

  RkPath p(RK_WTEXT("C:\\a\\f.txt"));
  EXPECT_TRUE(p.SetFileNameAndExt(RK_WTEXT("archive.tar.gz")));
  EXPECT_EQ(U8(p.GetFileName()), "archive.tar");
  EXPECT_EQ(U8(p.GetExt()), ".gz");
}

TEST(RkPathEditTest, DirectorySteps) {
  const EditRow rows[] = {
      {"AppendDir(b)", RK_WTEXT("C:\\a\\f.txt"), [](RkPath& p) { return p.AppendDir(RK_WTEXT("b")); }, true,
       RK_WTEXT("C:\\a\\b\\f.txt")},
      {"AppendDir(b\\c\\)", RK_WTEXT("C:\\a\\"), [](RkPath& p) { return p.AppendDir(RkString(RK_WTEXT("\\b\\c\\"))); },
       true, RK_WTEXT("C:\\a\\b\\c\\")},
      {"AppendDir(..)", RK_WTEXT("C:\\a\\b\\"), [](RkPath& p) { return p.AppendDir(RK_WTEXT("..")); }, true,
       RK_WTEXT("C:\\a\\")},
      {"AppendDir(..\\..\\..)", RK_WTEXT("C:\\a\\"), [](RkPath& p) { return p.AppendDir(RK_WTEXT("..\\..\\..")); },
       true, RK_WTEXT("C:\\")},
      {"AppendDir(rooted)", RK_WTEXT("C:\\a\\b\\"), [](RkPath& p) { return p.AppendDir(RkPath(RK_WTEXT("C:\\x\\"))); },
       false, RK_WTEXT("C:\\a\\b\\")},
      {"AppendDir(file)", RK_WTEXT("C:\\a\\"), [](RkPath& p) { return p.AppendDir(RkPath(RK_WTEXT("x\\f.txt"))); },
       false, RK_WTEXT("C:\\a\\")},
      {"AppendDir(relative)", RK_WTEXT("f.txt"), [](RkPath& p) { return p.AppendDir(RK_WTEXT("sub")); }, true,
       RK_WTEXT("sub\\f.txt")},
      {"AppendDir(too long)", RK_WTEXT("C:\\a\\"), [](RkPath& p) { return p.AppendDir(RkString(RK_WTEXT('x'), 300)); },
       false, RK_WTEXT("C:\\a\\")},
      {"AppendDir(\\)", RK_WTEXT("C:f.txt"), [](RkPath& p) { return p.AppendDir(RK_WTEXT("\\")); }, true,
       RK_WTEXT("C:\\f.txt")},
      {"GotoParent", RK_WTEXT("C:\\a\\b\\"), [](RkPath& p) { return p.GotoParent(); }, true, RK_WTEXT("C:\\a\\")},
      {"GotoParent(file)", RK_WTEXT("C:\\a\\b\\f.txt"), [](RkPath& p) { return p.GotoParent(); }, true,
       RK_WTEXT("C:\\a\\f.txt")},
      {"GotoParent(to root)", RK_WTEXT("C:\\a\\"), [](RkPath& p) { return p.GotoParent(); }, true, RK_WTEXT("C:\\")},
      {"GotoParent(root)", RK_WTEXT("C:\\"), [](RkPath& p) { return p.GotoParent(); }, false, RK_WTEXT("C:\\")},
      {"GotoParent(no dir)", RK_WTEXT("file.txt"), [](RkPath& p) { return p.GotoParent(); }, false,
       RK_WTEXT("file.txt")},
      {"GotoParent(relative)", RK_WTEXT("a\\f"), [](RkPath& p) { return p.GotoParent(); }, true, RK_WTEXT("f")},
      {"GotoParent(UNC)", RK_WTEXT("\\\\s\\h\\a\\f"), [](RkPath& p) { return p.GotoParent(); }, true,
       RK_WTEXT("\\\\s\\h\\f")},
      {"GotoParent(repaired)", RK_WTEXT("C:/a//b/f"), [](RkPath& p) { return p.GotoParent(); }, true,
       RK_WTEXT("C:\\a\\f")},
      {"GotoParent twice", RK_WTEXT("C:\\a\\b\\c\\f"), [](RkPath& p) { return p.GotoParent() && p.GotoParent(); }, true,
       RK_WTEXT("C:\\a\\f")},
      {"Canonicalize", RK_WTEXT("C:\\a\\.\\b\\..\\c.txt"), [](RkPath& p) { return p.Canonicalize(); }, true,
       RK_WTEXT("C:\\a\\c.txt")},
      {"Canonicalize(clean)", RK_WTEXT("C:\\a\\c.txt"), [](RkPath& p) { return p.Canonicalize(); }, false,
       RK_WTEXT("C:\\a\\c.txt")},
      {"Canonicalize(no dir)", RK_WTEXT("..\\"), [](RkPath& p) { return p.Canonicalize(); }, true, RK_WTEXT("..\\")},
      {"Canonicalize(relative)", RK_WTEXT("tmp\\..\\f.txt"), [](RkPath& p) { return p.Canonicalize(); }, true,
       RK_WTEXT("f.txt")},
      {"Canonicalize(above root)", RK_WTEXT("\\..\\..\\f"), [](RkPath& p) { return p.Canonicalize(); }, true,
       RK_WTEXT("\\f")},
      {"SetDirLastComponent(c)", RK_WTEXT("C:\\a\\b\\f.txt"),
       [](RkPath& p) { return p.SetDirLastComponent(RK_WTEXT("c")); }, true, RK_WTEXT("C:\\a\\c\\f.txt")},
      {"SetDirLastComponent('')", RK_WTEXT("C:\\a\\b\\f.txt"),
       [](RkPath& p) { return p.SetDirLastComponent(RK_WTEXT("")); }, true, RK_WTEXT("C:\\a\\f.txt")},
      {"SetDirLastComponent(no dir)", RK_WTEXT("f.txt"), [](RkPath& p) { return p.SetDirLastComponent(RK_WTEXT("d")); },
       true, RK_WTEXT("d\\f.txt")},
      {"SetDirLastComponent(rel)", RK_WTEXT("tmp\\f.txt"),
       [](RkPath& p) { return p.SetDirLastComponent(RK_WTEXT("x\\")); }, true, RK_WTEXT("x\\f.txt")},
  };
  RunEdits(rows, std::size(rows));

  // A directory the canonicalisation refuses (too long) changes nothing.
  const RkString long_text = RkString(RK_WTEXT("C:\\a\\.\\")) + RkString(RK_WTEXT('x'), 300) + RK_WTEXT("\\f");
  RkPath p(long_text);
  EXPECT_FALSE(p.Canonicalize());
  EXPECT_FALSE(p.GotoParent());
  EXPECT_EQ(U8(p.ToString()), U8(long_text));
}

TEST(RkPathEditTest, MakePrettyAndLastComponent) {
  RkPath p(RK_WTEXT("C:\\Data\\.\\File.TXT"));
  p.MakePretty();
  EXPECT_EQ(U8(p.ToString()), "c:\\data\\file.txt");
  EXPECT_EQ(U8(p.GetFileName()), "file");

  // After GotoParent the components are authoritative and follow the text.
  RkPath q(RK_WTEXT("C:\\A\\B\\F.TXT"));
  ASSERT_TRUE(q.GotoParent());
  q.MakePretty();
  EXPECT_EQ(U8(q.ToString()), "c:\\a\\f.txt");
  EXPECT_EQ(U8(q.GetRoot() + q.GetDir() + q.GetFileName() + q.GetExt()), "c:\\a\\f.txt");

  const struct {
    const RkWChar* text;
    const RkWChar* last;
  } rows[] = {
      {RK_WTEXT("C:\\a\\b\\f.txt"), RK_WTEXT("b")},
      {RK_WTEXT("tmp\\f.txt"), RK_WTEXT("")},
      {RK_WTEXT("C:\\f"), RK_WTEXT("")},
      {RK_WTEXT("\\x\\\\"), RK_WTEXT("x")},
      {RK_WTEXT(""), RK_WTEXT("")},
      {RK_WTEXT("C:\\a\\b\\\\"), RK_WTEXT("b")},
  };
  for (const auto& r : rows) EXPECT_EQ(U8(RkPath(r.text).GetDirLastComponent()), U8(r.last)) << U8(r.text);
}

TEST(RkPathEditTest, CombinePath) {
  const struct {
    const RkWChar *first, *second;
    bool result;
    const RkWChar* text;
  } rows[] = {
      {RK_WTEXT("C:\\base\\"), RK_WTEXT("sub\\file.txt"), true, RK_WTEXT("C:\\base\\sub\\file.txt")},
      {RK_WTEXT("sub\\file.txt"), RK_WTEXT("C:\\base\\"), true, RK_WTEXT("C:\\base\\sub\\file.txt")},
      {RK_WTEXT("C:\\a\\"), RK_WTEXT("D:\\b\\"), false, RK_WTEXT("")},
      {RK_WTEXT("a\\"), RK_WTEXT("b\\f.txt"), true, RK_WTEXT("a\\b\\f.txt")},
      {RK_WTEXT("C:\\base\\"), RK_WTEXT("\\sub\\f"), true,
       RK_WTEXT("C:\\base\\sub\\f")},  // doubled separator joined once
      {RK_WTEXT("C:\\base\\x.txt"), RK_WTEXT("f.txt"), true, RK_WTEXT("C:\\base\\f.txt")},
      {RK_WTEXT(""), RK_WTEXT(""), true, RK_WTEXT("")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.first) + " + " + U8(r.second));
    RkPath result(RK_WTEXT("previous"));
    EXPECT_EQ(RkPath::CombinePath(RkPath(r.first), RkPath(r.second), result), r.result);
    EXPECT_EQ(U8(result.ToString()), U8(r.text));
  }
  // The result may be one of the inputs.
  RkPath a(RK_WTEXT("C:\\base\\"));
  EXPECT_TRUE(RkPath::CombinePath(a, RkPath(RK_WTEXT("f.txt")), a));
  EXPECT_EQ(U8(a.ToString()), "C:\\base\\f.txt");
}

}  // namespace
}  // namespace RkOSAL

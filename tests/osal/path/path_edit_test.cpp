// RkPath: MakePath, setters, directory steps, canonicalisation, CombinePath.
#include <gtest/gtest.h>

#include <functional>

#include "osal/path.h"
#include "path_test_util.h"

namespace RkOSAL {
namespace {

TEST(RkPathEditTest, MakePath) {
  const struct {
    const char16_t *root, *dir, *name, *ext;
    const char16_t* text;
    bool result;
  } rows[] = {
      {u"C", u"data", u"file", u"txt", u"C:\\data\\file.txt", true},
      {u"C:\\", u"", u"", u"", u"C:\\", true},
      {u"C:", u"", u"", u"", u"C:\\", true},
      {u"", u"", u"", u"", u"", true},
      {u"", u"dir  \\", u"name", u"txt ", u"dir\\name.txt", false},
      {u"", u"", u"name ", u"", u"name", false},
      {u"", u"", u"name ", u"txt", u"name .txt", true},
      {u"\\\\srv\\share\\", u"x", u"", u"", u"\\\\srv\\share\\x\\", true},
      {u"\\\\srv\\share\\\\", u"\\x\\", u"f", u".e", u"\\\\srv\\share\\x\\f.e", true},
      {u"ftp://host", u"/dir/", u"page", u"html", u"ftp://host/dir/page.html", true},
      {u"C", u"/a/", u"f", u"", u"C:/a/f", true},  // "/" counts as a separator
      {u"\\", u"a", u"f", u"", u"\\a\\f", true},    // separators only: no root left
      {u"", u"a\\\\\\", u"f", u"", u"a\\f", true},
      {u"", u"a \\", u"f", u"", u"a\\f", true},
      {nullptr, nullptr, nullptr, nullptr, u"", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.root) + "|" + U8(r.dir) + "|" + U8(r.name) + "|" + U8(r.ext));
    RkPath p(u"old\\text");
    EXPECT_EQ(p.MakePath(r.root, r.dir, r.name, r.ext), r.result);
    EXPECT_EQ(U8(p.ToString()), U8(r.text));
    RkPath q;
    EXPECT_EQ(RkPath::MakePath(q, r.root, r.dir, r.name, r.ext), r.result);
    EXPECT_EQ(U8(q.ToString()), U8(r.text));
  }
}

TEST(RkPathEditTest, MakePathFromDriveNumber) {
  RkPath p;
  EXPECT_TRUE(p.MakePath(eDriveC, u"dir", u"f", u"e"));
  EXPECT_EQ(U8(p.ToString()), "C:\\dir\\f.e");
  EXPECT_TRUE(p.MakePath(static_cast<EDriveNumber>(26), u"dir", u"f", u"e"));
  EXPECT_EQ(U8(p.ToString()), "dir\\f.e");
  EXPECT_TRUE(p.MakePath(eDriveInvalid, u"", u"f", u""));
  EXPECT_EQ(U8(p.ToString()), "f");
  EXPECT_TRUE(p.MakePath(eDriveZ, nullptr, nullptr, nullptr));
  EXPECT_EQ(U8(p.ToString()), "Z:\\");
}

struct EditRow {
  const char* what;
  const char16_t* start;
  std::function<bool(RkPath&)> edit;
  bool result;
  const char16_t* text;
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
      {"SetFileName('')", u"C:\\a\\f.txt", [](RkPath& p) { return p.SetFileName(u""); }, true, u"C:\\a\\"},
      {"SetFileName(g)", u"C:\\a\\f.txt", [](RkPath& p) { return p.SetFileName(u"g"); }, true, u"C:\\a\\g.txt"},
      {"SetExt(log)", u"C:\\a\\f.txt", [](RkPath& p) { return p.SetExt(u"log"); }, true, u"C:\\a\\f.log"},
      {"SetExt('')", u"C:\\a\\f.txt", [](RkPath& p) { return p.SetExt(u""); }, true, u"C:\\a\\f"},
      {"SetRoot(D)", u"C:\\a\\f.txt", [](RkPath& p) { return p.SetRoot(u"D"); }, true, u"D:\\a\\f.txt"},
      {"SetRoot('')", u"C:\\a\\f.txt", [](RkPath& p) { return p.SetRoot(u""); }, true, u"\\a\\f.txt"},
      {"SetRoot(UNC)", u"a\\f", [](RkPath& p) { return p.SetRoot(u"\\\\s\\h"); }, true, u"\\\\s\\h\\a\\f"},
      {"SetDir(x/y)", u"C:\\a\\f.txt", [](RkPath& p) { return p.SetDir(u"x/y"); }, true, u"C:\\x/y\\f.txt"},
      {"SetDir('')", u"C:\\a\\f.txt", [](RkPath& p) { return p.SetDir(u""); }, true, u"C:\\f.txt"},
      {"SetFileNameAndExt", u"C:\\a\\f.txt", [](RkPath& p) { return p.SetFileNameAndExt(u"archive.tar.gz"); },
       true, u"C:\\a\\archive.tar.gz"},
      {"SetFileNameAndExt(noext)", u"C:\\a\\f.txt", [](RkPath& p) { return p.SetFileNameAndExt(u"README"); },
       true, u"C:\\a\\README"},
      {"SetFileNameAndExt('')", u"C:\\a\\f.txt", [](RkPath& p) { return p.SetFileNameAndExt(u""); }, true,
       u"C:\\a\\"},
      {"SetFileName('x ')", u"C:\\a\\f", [](RkPath& p) { return p.SetFileName(u"x "); }, false, u"C:\\a\\x"},
      {"SetRootAndDir", u"C:\\a\\f.txt", [](RkPath& p) { return p.SetRootAndDir(u"D:\\b"); }, true,
       u"D:\\b\\f.txt"},
      {"SetRootAndDir(raw)", u"C:\\a\\f.txt", [](RkPath& p) { return p.SetRootAndDir(u"x "); }, true,
       u"x \\f.txt"},
      {"SetRootAndDir('')", u"C:\\a\\f.txt", [](RkPath& p) { return p.SetRootAndDir(u""); }, true, u"f.txt"},
  };
  RunEdits(rows, std::size(rows));

  RkPath p(u"C:\\a\\f.txt");
  EXPECT_TRUE(p.SetFileNameAndExt(u"archive.tar.gz"));
  EXPECT_EQ(U8(p.GetFileName()), "archive.tar");
  EXPECT_EQ(U8(p.GetExt()), ".gz");
}

TEST(RkPathEditTest, DirectorySteps) {
  const EditRow rows[] = {
      {"AppendDir(b)", u"C:\\a\\f.txt", [](RkPath& p) { return p.AppendDir(u"b"); }, true, u"C:\\a\\b\\f.txt"},
      {"AppendDir(b\\c\\)", u"C:\\a\\", [](RkPath& p) { return p.AppendDir(RkString(u"\\b\\c\\")); }, true,
       u"C:\\a\\b\\c\\"},
      {"AppendDir(..)", u"C:\\a\\b\\", [](RkPath& p) { return p.AppendDir(u".."); }, true, u"C:\\a\\"},
      {"AppendDir(..\\..\\..)", u"C:\\a\\", [](RkPath& p) { return p.AppendDir(u"..\\..\\.."); }, true, u"C:\\"},
      {"AppendDir(rooted)", u"C:\\a\\b\\", [](RkPath& p) { return p.AppendDir(RkPath(u"C:\\x\\")); }, false,
       u"C:\\a\\b\\"},
      {"AppendDir(file)", u"C:\\a\\", [](RkPath& p) { return p.AppendDir(RkPath(u"x\\f.txt")); }, false,
       u"C:\\a\\"},
      {"AppendDir(relative)", u"f.txt", [](RkPath& p) { return p.AppendDir(u"sub"); }, true, u"sub\\f.txt"},
      {"AppendDir(too long)", u"C:\\a\\", [](RkPath& p) { return p.AppendDir(RkString(u'x', 300)); }, false,
       u"C:\\a\\"},
      {"AppendDir(\\)", u"C:f.txt", [](RkPath& p) { return p.AppendDir(u"\\"); }, true, u"C:\\f.txt"},
      {"GotoParent", u"C:\\a\\b\\", [](RkPath& p) { return p.GotoParent(); }, true, u"C:\\a\\"},
      {"GotoParent(file)", u"C:\\a\\b\\f.txt", [](RkPath& p) { return p.GotoParent(); }, true, u"C:\\a\\f.txt"},
      {"GotoParent(to root)", u"C:\\a\\", [](RkPath& p) { return p.GotoParent(); }, true, u"C:\\"},
      {"GotoParent(root)", u"C:\\", [](RkPath& p) { return p.GotoParent(); }, false, u"C:\\"},
      {"GotoParent(no dir)", u"file.txt", [](RkPath& p) { return p.GotoParent(); }, false, u"file.txt"},
      {"GotoParent(relative)", u"a\\f", [](RkPath& p) { return p.GotoParent(); }, true, u"f"},
      {"GotoParent(UNC)", u"\\\\s\\h\\a\\f", [](RkPath& p) { return p.GotoParent(); }, true, u"\\\\s\\h\\f"},
      {"GotoParent(repaired)", u"C:/a//b/f", [](RkPath& p) { return p.GotoParent(); }, true, u"C:\\a\\f"},
      {"GotoParent twice", u"C:\\a\\b\\c\\f",
       [](RkPath& p) { return p.GotoParent() && p.GotoParent(); }, true, u"C:\\a\\f"},
      {"Canonicalize", u"C:\\a\\.\\b\\..\\c.txt", [](RkPath& p) { return p.Canonicalize(); }, true,
       u"C:\\a\\c.txt"},
      {"Canonicalize(clean)", u"C:\\a\\c.txt", [](RkPath& p) { return p.Canonicalize(); }, false, u"C:\\a\\c.txt"},
      {"Canonicalize(no dir)", u"..\\", [](RkPath& p) { return p.Canonicalize(); }, true, u"..\\"},
      {"Canonicalize(relative)", u"tmp\\..\\f.txt", [](RkPath& p) { return p.Canonicalize(); }, true, u"f.txt"},
      {"Canonicalize(above root)", u"\\..\\..\\f", [](RkPath& p) { return p.Canonicalize(); }, true, u"\\f"},
      {"SetDirLastComponent(c)", u"C:\\a\\b\\f.txt", [](RkPath& p) { return p.SetDirLastComponent(u"c"); }, true,
       u"C:\\a\\c\\f.txt"},
      {"SetDirLastComponent('')", u"C:\\a\\b\\f.txt", [](RkPath& p) { return p.SetDirLastComponent(u""); },
       true, u"C:\\a\\f.txt"},
      {"SetDirLastComponent(no dir)", u"f.txt", [](RkPath& p) { return p.SetDirLastComponent(u"d"); }, true,
       u"d\\f.txt"},
      {"SetDirLastComponent(rel)", u"tmp\\f.txt", [](RkPath& p) { return p.SetDirLastComponent(u"x\\"); }, true,
       u"x\\f.txt"},
  };
  RunEdits(rows, std::size(rows));

  // A directory the canonicalisation refuses (too long) changes nothing.
  const RkString long_text = RkString(u"C:\\a\\.\\") + RkString(u'x', 300) + u"\\f";
  RkPath p(long_text);
  EXPECT_FALSE(p.Canonicalize());
  EXPECT_FALSE(p.GotoParent());
  EXPECT_EQ(U8(p.ToString()), U8(long_text));
}

TEST(RkPathEditTest, MakePrettyAndLastComponent) {
  RkPath p(u"C:\\Data\\.\\File.TXT");
  p.MakePretty();
  EXPECT_EQ(U8(p.ToString()), "c:\\data\\file.txt");
  EXPECT_EQ(U8(p.GetFileName()), "file");

  // After GotoParent the components are authoritative and follow the text.
  RkPath q(u"C:\\A\\B\\F.TXT");
  ASSERT_TRUE(q.GotoParent());
  q.MakePretty();
  EXPECT_EQ(U8(q.ToString()), "c:\\a\\f.txt");
  EXPECT_EQ(U8(q.GetRoot() + q.GetDir() + q.GetFileName() + q.GetExt()), "c:\\a\\f.txt");

  const struct {
    const char16_t* text;
    const char16_t* last;
  } rows[] = {
      {u"C:\\a\\b\\f.txt", u"b"}, {u"tmp\\f.txt", u""}, {u"C:\\f", u""},
      {u"\\x\\\\", u"x"},         {u"", u""},           {u"C:\\a\\b\\\\", u"b"},
  };
  for (const auto& r : rows) EXPECT_EQ(U8(RkPath(r.text).GetDirLastComponent()), U8(r.last)) << U8(r.text);
}

TEST(RkPathEditTest, CombinePath) {
  const struct {
    const char16_t *first, *second;
    bool result;
    const char16_t* text;
  } rows[] = {
      {u"C:\\base\\", u"sub\\file.txt", true, u"C:\\base\\sub\\file.txt"},
      {u"sub\\file.txt", u"C:\\base\\", true, u"C:\\base\\sub\\file.txt"},
      {u"C:\\a\\", u"D:\\b\\", false, u""},
      {u"a\\", u"b\\f.txt", true, u"a\\b\\f.txt"},
      {u"C:\\base\\", u"\\sub\\f", true, u"C:\\base\\sub\\f"},  // doubled separator joined once
      {u"C:\\base\\x.txt", u"f.txt", true, u"C:\\base\\f.txt"},
      {u"", u"", true, u""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.first) + " + " + U8(r.second));
    RkPath result(u"previous");
    EXPECT_EQ(RkPath::CombinePath(RkPath(r.first), RkPath(r.second), result), r.result);
    EXPECT_EQ(U8(result.ToString()), U8(r.text));
  }
  // The result may be one of the inputs.
  RkPath a(u"C:\\base\\");
  EXPECT_TRUE(RkPath::CombinePath(a, RkPath(u"f.txt"), a));
  EXPECT_EQ(U8(a.ToString()), "C:\\base\\f.txt");
}

}  // namespace
}  // namespace RkOSAL

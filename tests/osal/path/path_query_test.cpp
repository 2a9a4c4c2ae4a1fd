// RkPath: kind and shape questions, equality and the relations of two paths.
#include <gtest/gtest.h>

#include "osal/path.h"
#include "path_test_util.h"

namespace RkOSAL {
namespace {

TEST(RkPathQueryTest, KindAndShape) {
  const struct {
    const RkWChar* text;
    EPathType type;
    bool relative, root, directory, file, full, canonical;
  } rows[] = {
      // text              type                relat  root   dir    file   full   canon
      {RK_WTEXT("C:\\a"), ePathTypeLocal, false, false, false, true, true, true},
      {RK_WTEXT("a\\b"), ePathTypeRelative, true, false, false, true, false, true},
      {RK_WTEXT("\\a"), ePathTypeRelative, true, false, false, true, false, true},
      {RK_WTEXT("\\data\\file.txt"), ePathTypeRelative, true, false, false, true, false, true},
      {RK_WTEXT("1:\\a"), ePathTypeInvalid, false, false, false, true, true, true},
      {RK_WTEXT("\\\\srv\\share"), ePathTypeUNC, false, true, true, false, false, true},
      {RK_WTEXT("ftp://host/a"), ePathTypeURL, false, false, false, true, true, true},
      {RK_WTEXT("ftp://host"), ePathTypeURL, false, true, false, false, false, true},
      {RK_WTEXT("C:\\"), ePathTypeLocal, false, true, true, false, false, true},
      {RK_WTEXT("\\"), ePathTypeRelative, true, true, true, false, false, true},
      {RK_WTEXT("C:\\a\\"), ePathTypeLocal, false, false, true, false, false, true},
      {RK_WTEXT("C:\\a\\f"), ePathTypeLocal, false, false, false, true, true, true},
      {RK_WTEXT("C:\\a\\f.txt"), ePathTypeLocal, false, false, false, true, true, true},
      {RK_WTEXT("C:\\f.txt"), ePathTypeLocal, false, false, false, true, true, true},
      {RK_WTEXT("a\\f.txt"), ePathTypeRelative, true, false, false, true, false, true},
      {RK_WTEXT("C:\\a\\.\\b"), ePathTypeLocal, false, false, false, true, true, false},
      {RK_WTEXT("C:\\a\\..\\b"), ePathTypeLocal, false, false, false, true, true, false},
      {RK_WTEXT("a.\\b"), ePathTypeRelative, true, false, false, true, false, false},
      {RK_WTEXT("C:\\a\\b.c"), ePathTypeLocal, false, false, false, true, true, true},
      {RK_WTEXT(""), ePathTypeRelative, true, false, false, false, false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.text));
    const RkPath p(r.text);
    EXPECT_EQ(p.GetPathType(), r.type);
    EXPECT_EQ(p.IsRelative(), r.relative);
    EXPECT_EQ(RkPath::IsRelative(RkString(r.text)), r.relative);
    EXPECT_EQ(p.IsRoot(), r.root);
    EXPECT_EQ(p.IsDirectory(), r.directory);
    EXPECT_EQ(p.IsFile(), r.file);
    EXPECT_EQ(p.IsFullPath(), r.full);
    EXPECT_EQ(p.IsCanonicalized(), r.canonical);
    EXPECT_EQ(p.IsUNC(), r.type == ePathTypeUNC);
    EXPECT_EQ(p.IsURL(), r.type == ePathTypeURL);
    EXPECT_EQ(p.IsNetwork(), r.type == ePathTypeUNC || r.type == ePathTypeURL);
  }
}

TEST(RkPathQueryTest, UNCServerAndShare) {
  const struct {
    const RkWChar* text;
    bool server, share;
  } rows[] = {
      {RK_WTEXT("\\\\srv"), true, false},
      {RK_WTEXT("\\\\srv\\"), true, false},
      {RK_WTEXT("\\\\srv\\share"), false, true},
      {RK_WTEXT("\\\\srv\\share\\"), false, true},
      {RK_WTEXT("\\\\srv\\share\\x"), false, false},
      {RK_WTEXT("C:\\"), false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.text));
    EXPECT_EQ(RkPath(r.text).IsUNCServer(), r.server);
    EXPECT_EQ(RkPath(r.text).IsUNCServerShare(), r.share);
  }
}

TEST(RkPathQueryTest, Equality) {
  const struct {
    const RkWChar *a, *b;
    bool equal;
  } rows[] = {
      {RK_WTEXT("C:\\A\\B"), RK_WTEXT("c:\\a\\b"), true},
      {RK_WTEXT("C:\\a\\x\\..\\b\\f"), RK_WTEXT("C:\\a\\b\\f"), true},
      {RK_WTEXT("C:\\a\\.\\f"), RK_WTEXT("C:\\A\\F"), true},
      {RK_WTEXT("C:\\a"), RK_WTEXT("C:\\a\\"), false},
      {RK_WTEXT("C:/a"), RK_WTEXT("C:\\a"), false},
      {RK_WTEXT(""), RK_WTEXT(""), true},
      {RK_WTEXT("C:"), RK_WTEXT("C:\\"), true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.a) + " == " + U8(r.b));
    const RkPath a(r.a);
    EXPECT_EQ(a == RkPath(r.b), r.equal);
    EXPECT_EQ(a == RkString(r.b), r.equal);
    EXPECT_EQ(a == r.b, r.equal);
    EXPECT_EQ(a != RkPath(r.b), !r.equal);
    EXPECT_EQ(a != RkString(r.b), !r.equal);
    EXPECT_EQ(a != r.b, !r.equal);
    EXPECT_EQ(U8(a.ToString()), U8(RkPath(r.a).ToString()));  // comparing changes nothing
  }
}

TEST(RkPathQueryTest, Relations) {
  const struct {
    const RkWChar *a, *b;
    bool same_root;
    const RkWChar* common;
    bool sub_path, direct_sub;
  } rows[] = {
      {RK_WTEXT("C:\\a\\b"), RK_WTEXT("c:\\x"), true, RK_WTEXT("C:\\"), false, false},
      {RK_WTEXT("C:\\a"), RK_WTEXT("D:\\a"), false, RK_WTEXT(""), false, false},
      {RK_WTEXT("C:f.txt"), RK_WTEXT("C:\\x\\y"), true, RK_WTEXT(""), false, false},
      {RK_WTEXT("C:\\x\\y"), RK_WTEXT("C:f.txt"), true, RK_WTEXT(""), false, false},  // the other has no directory
      {RK_WTEXT("C:\\x\\y"), RK_WTEXT("D:f.txt"), false, RK_WTEXT(""), false, false},
      {RK_WTEXT("C:\\a\\b\\f.txt"), RK_WTEXT("C:\\a\\c\\"), true, RK_WTEXT("C:\\a\\"), false, false},
      {RK_WTEXT("C:\\x"), RK_WTEXT("C:\\y"), true, RK_WTEXT("C:\\"), false, false},
      {RK_WTEXT("C:\\a\\f.txt"), RK_WTEXT("C:\\a\\f.txt"), true, RK_WTEXT("C:\\a\\f.txt"), false, false},
      {RK_WTEXT("C:\\a\\b\\f.txt"), RK_WTEXT("C:\\a\\"), true, RK_WTEXT("C:\\a\\"), true, false},
      {RK_WTEXT("C:\\a\\b\\f.txt"), RK_WTEXT("C:\\a"), true, RK_WTEXT("C:\\a\\"), false, false},
      {RK_WTEXT("C:\\a\\b\\"), RK_WTEXT("C:\\a\\"), true, RK_WTEXT("C:\\a\\"), true, true},
      {RK_WTEXT("C:\\a\\b\\c\\"), RK_WTEXT("C:\\a\\"), true, RK_WTEXT("C:\\a\\"), true, false},
      {RK_WTEXT("C:\\a\\"), RK_WTEXT("C:\\a\\"), true, RK_WTEXT("C:\\a\\"), false, false},
      // The common folder's last step has the file's name: still a folder.
      {RK_WTEXT("C:\\a\\a"), RK_WTEXT("C:\\a\\b"), true, RK_WTEXT("C:\\a\\"), false, false},
      {RK_WTEXT("C:\\ab\\b"), RK_WTEXT("C:\\ab\\"), true, RK_WTEXT("C:\\ab\\"), true, false},
      {RK_WTEXT("C:\\a\\x\\..\\b\\"), RK_WTEXT("C:\\A\\"), true, RK_WTEXT("C:\\a\\"), true, true},
      {RK_WTEXT("\\\\srv\\share\\a\\f"), RK_WTEXT("\\\\SRV\\share\\b"), true, RK_WTEXT("\\\\srv\\share\\"), false,
       false},
      {RK_WTEXT("\\\\srv\\share\\a"), RK_WTEXT("C:\\a"), false, RK_WTEXT(""), false, false},
      {RK_WTEXT("\\\\srv\\share"), RK_WTEXT("\\\\srv\\share\\x"), true, RK_WTEXT("\\\\srv\\share\\"), false, false},
      {RK_WTEXT("\\\\srv\\share\\x"), RK_WTEXT("\\\\srv\\share"), true, RK_WTEXT("\\\\srv\\share\\"), false, false},
      {RK_WTEXT("a\\b\\f"), RK_WTEXT("a\\c\\g"), false, RK_WTEXT("a\\"), false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.a) + " vs " + U8(r.b));
    const RkPath a(r.a);
    EXPECT_EQ(a.IsSameRoot(RkPath(r.b)), r.same_root);
    EXPECT_EQ(a.IsSameRoot(RkString(r.b)), r.same_root);
    EXPECT_EQ(a.IsSameRoot(r.b), r.same_root);
    EXPECT_EQ(U8(a.GetCommonPath(RkPath(r.b))), U8(r.common));
    EXPECT_EQ(U8(a.GetCommonPath(RkString(r.b))), U8(r.common));
    EXPECT_EQ(U8(a.GetCommonPath(r.b)), U8(r.common));
    EXPECT_EQ(U8(RkPath::GetCommonPath(RkString(r.a), RkString(r.b)).ToString()), U8(r.common));
    EXPECT_EQ(a.IsSubPath(RkPath(r.b)), r.sub_path);
    EXPECT_EQ(a.IsDirectSubDir(RkPath(r.b)), r.direct_sub);
  }
}

TEST(RkPathQueryTest, RelativePathTo) {
  const struct {
    const RkWChar *from, *to;
    bool ok;
    const RkWChar* relative;
  } rows[] = {
      {RK_WTEXT("C:\\a\\b\\"), RK_WTEXT("C:\\a\\c\\f.txt"), true, RK_WTEXT("..\\c\\f.txt")},
      {RK_WTEXT("C:\\a\\f.txt"), RK_WTEXT("C:\\a\\g.txt"), true, RK_WTEXT(".\\g.txt")},
      {RK_WTEXT("C:\\a\\"), RK_WTEXT("D:\\b\\"), false, RK_WTEXT("")},
      {RK_WTEXT("C:\\a\\b\\c\\x.txt"), RK_WTEXT("C:\\a\\y\\"), true, RK_WTEXT("..\\..\\y\\")},
      {RK_WTEXT("c:\\A\\"), RK_WTEXT("C:\\a\\B"), true, RK_WTEXT(".\\B")},
      {RK_WTEXT("C:\\a\\b\\"), RK_WTEXT("C:\\a\\"), true, RK_WTEXT("..\\")},
      {RK_WTEXT("\\\\s\\h\\a\\"), RK_WTEXT("\\\\s\\h\\b\\f"), true, RK_WTEXT("..\\b\\f")},
      {RK_WTEXT("C:\\a\\"), RK_WTEXT("\\\\s\\h\\a"), false, RK_WTEXT("")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.from) + " -> " + U8(r.to));
    const RkPath from(r.from);
    RkPath as_path(RK_WTEXT("previous"));
    EXPECT_EQ(from.RelativePathTo(RkPath(r.to), as_path), r.ok);
    EXPECT_EQ(U8(as_path.ToString()), U8(r.relative));
    RkString as_text(RK_WTEXT("previous"));
    EXPECT_EQ(from.RelativePathTo(RkString(r.to), as_text), r.ok);
    EXPECT_EQ(U8(as_text), r.ok ? U8(r.relative) : "previous");
    as_text = RK_WTEXT("previous");
    EXPECT_EQ(from.RelativePathTo(r.to, as_text), r.ok);
    EXPECT_EQ(U8(as_text), r.ok ? U8(r.relative) : "previous");
  }
  // The result may be this path itself.
  RkPath p(RK_WTEXT("C:\\a\\b\\"));
  EXPECT_TRUE(p.RelativePathTo(RkPath(RK_WTEXT("C:\\a\\f")), p));
  EXPECT_EQ(U8(p.ToString()), "..\\f");
}

}  // namespace
}  // namespace RkOSAL

// RkPath: kind and shape questions, equality and the relations of two paths.
#include <gtest/gtest.h>

#include "osal/path.h"
#include "path_test_util.h"

namespace RkOSAL {
namespace {

TEST(RkPathQueryTest, KindAndShape) {
  const struct {
    const char16_t* text;
    EPathType type;
    bool relative, root, directory, file, full, canonical;
  } rows[] = {
      // text              type                relat  root   dir    file   full   canon
      {u"C:\\a", ePathTypeLocal, false, false, false, true, true, true},
      {u"a\\b", ePathTypeRelative, true, false, false, true, false, true},
      {u"\\a", ePathTypeRelative, true, false, false, true, false, true},
      {u"\\data\\file.txt", ePathTypeRelative, true, false, false, true, false, true},
      {u"1:\\a", ePathTypeInvalid, false, false, false, true, true, true},
      {u"\\\\srv\\share", ePathTypeUNC, false, true, true, false, false, true},
      {u"ftp://host/a", ePathTypeURL, false, false, false, true, true, true},
      {u"ftp://host", ePathTypeURL, false, true, false, false, false, true},
      {u"C:\\", ePathTypeLocal, false, true, true, false, false, true},
      {u"\\", ePathTypeRelative, true, true, true, false, false, true},
      {u"C:\\a\\", ePathTypeLocal, false, false, true, false, false, true},
      {u"C:\\a\\f", ePathTypeLocal, false, false, false, true, true, true},
      {u"C:\\a\\f.txt", ePathTypeLocal, false, false, false, true, true, true},
      {u"C:\\f.txt", ePathTypeLocal, false, false, false, true, true, true},
      {u"a\\f.txt", ePathTypeRelative, true, false, false, true, false, true},
      {u"C:\\a\\.\\b", ePathTypeLocal, false, false, false, true, true, false},
      {u"C:\\a\\..\\b", ePathTypeLocal, false, false, false, true, true, false},
      {u"a.\\b", ePathTypeRelative, true, false, false, true, false, false},
      {u"C:\\a\\b.c", ePathTypeLocal, false, false, false, true, true, true},
      {u"", ePathTypeRelative, true, false, false, false, false, true},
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
    const char16_t* text;
    bool server, share;
  } rows[] = {
      {u"\\\\srv", true, false},          {u"\\\\srv\\", true, false},
      {u"\\\\srv\\share", false, true},   {u"\\\\srv\\share\\", false, true},
      {u"\\\\srv\\share\\x", false, false}, {u"C:\\", false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.text));
    EXPECT_EQ(RkPath(r.text).IsUNCServer(), r.server);
    EXPECT_EQ(RkPath(r.text).IsUNCServerShare(), r.share);
  }
}

TEST(RkPathQueryTest, Equality) {
  const struct {
    const char16_t *a, *b;
    bool equal;
  } rows[] = {
      {u"C:\\A\\B", u"c:\\a\\b", true},
      {u"C:\\a\\x\\..\\b\\f", u"C:\\a\\b\\f", true},
      {u"C:\\a\\.\\f", u"C:\\A\\F", true},
      {u"C:\\a", u"C:\\a\\", false},
      {u"C:/a", u"C:\\a", false},
      {u"", u"", true},
      {u"C:", u"C:\\", true},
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
    const char16_t *a, *b;
    bool same_root;
    const char16_t* common;
    bool sub_path, direct_sub;
  } rows[] = {
      {u"C:\\a\\b", u"c:\\x", true, u"C:\\", false, false},
      {u"C:\\a", u"D:\\a", false, u"", false, false},
      {u"C:f.txt", u"C:\\x\\y", true, u"", false, false},
      {u"C:\\x\\y", u"C:f.txt", true, u"", false, false},  // the other has no directory
      {u"C:\\x\\y", u"D:f.txt", false, u"", false, false},
      {u"C:\\a\\b\\f.txt", u"C:\\a\\c\\", true, u"C:\\a\\", false, false},
      {u"C:\\x", u"C:\\y", true, u"C:\\", false, false},
      {u"C:\\a\\f.txt", u"C:\\a\\f.txt", true, u"C:\\a\\f.txt", false, false},
      {u"C:\\a\\b\\f.txt", u"C:\\a\\", true, u"C:\\a\\", true, false},
      {u"C:\\a\\b\\f.txt", u"C:\\a", true, u"C:\\a\\", false, false},
      {u"C:\\a\\b\\", u"C:\\a\\", true, u"C:\\a\\", true, true},
      {u"C:\\a\\b\\c\\", u"C:\\a\\", true, u"C:\\a\\", true, false},
      {u"C:\\a\\", u"C:\\a\\", true, u"C:\\a\\", false, false},
      // The common folder's last step has the file's name: still a folder.
      {u"C:\\a\\a", u"C:\\a\\b", true, u"C:\\a\\", false, false},
      {u"C:\\ab\\b", u"C:\\ab\\", true, u"C:\\ab\\", true, false},
      {u"C:\\a\\x\\..\\b\\", u"C:\\A\\", true, u"C:\\a\\", true, true},
      {u"\\\\srv\\share\\a\\f", u"\\\\SRV\\share\\b", true, u"\\\\srv\\share\\", false, false},
      {u"\\\\srv\\share\\a", u"C:\\a", false, u"", false, false},
      {u"\\\\srv\\share", u"\\\\srv\\share\\x", true, u"\\\\srv\\share\\", false, false},
      {u"\\\\srv\\share\\x", u"\\\\srv\\share", true, u"\\\\srv\\share\\", false, false},
      {u"a\\b\\f", u"a\\c\\g", false, u"a\\", false, false},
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
    const char16_t *from, *to;
    bool ok;
    const char16_t* relative;
  } rows[] = {
      {u"C:\\a\\b\\", u"C:\\a\\c\\f.txt", true, u"..\\c\\f.txt"},
      {u"C:\\a\\f.txt", u"C:\\a\\g.txt", true, u".\\g.txt"},
      {u"C:\\a\\", u"D:\\b\\", false, u""},
      {u"C:\\a\\b\\c\\x.txt", u"C:\\a\\y\\", true, u"..\\..\\y\\"},
      {u"c:\\A\\", u"C:\\a\\B", true, u".\\B"},
      {u"\\\\s\\h\\a\\", u"\\\\s\\h\\b\\f", true, u"..\\b\\f"},
      {u"C:\\a\\", u"\\\\s\\h\\a", false, u""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.from) + " -> " + U8(r.to));
    const RkPath from(r.from);
    RkPath as_path(u"previous");
    EXPECT_EQ(from.RelativePathTo(RkPath(r.to), as_path), r.ok);
    EXPECT_EQ(U8(as_path.ToString()), U8(r.relative));
    RkString as_text(u"previous");
    EXPECT_EQ(from.RelativePathTo(RkString(r.to), as_text), r.ok);
    EXPECT_EQ(U8(as_text), r.ok ? U8(r.relative) : "previous");
    as_text = u"previous";
    EXPECT_EQ(from.RelativePathTo(r.to, as_text), r.ok);
    EXPECT_EQ(U8(as_text), r.ok ? U8(r.relative) : "previous");
  }
  // The result may be this path itself.
  RkPath p(u"C:\\a\\b\\");
  EXPECT_TRUE(p.RelativePathTo(RkPath(u"C:\\a\\f"), p));
  EXPECT_EQ(U8(p.ToString()), "..\\f");
}

}  // namespace
}  // namespace RkOSAL

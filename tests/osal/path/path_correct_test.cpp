// RkPath: the static checks and repairs of path texts.
#include <gtest/gtest.h>

#include <functional>

#include "osal/path.h"
#include "osal/rk_text.h"
#include "path_test_util.h"

namespace RkOSAL {
namespace {

using Peer = RkPathTestPeer;

TEST(RkPathCorrectTest, CorrectPathForFileSystem) {
  const struct {
    RkString in;
    RkString out;
    bool replaced;
  } rows[] = {
      {RK_WTEXT("C:\\a<b>|c?.txt"), RK_WTEXT("C:\\a(b)!c.txt"), true},
      {RK_WTEXT("C:\\dir\\name..."), RK_WTEXT("C:\\dir\\name"), false},
      {RK_WTEXT("file\tname"), RK_WTEXT("filename"), false},
      {RK_WTEXT("a:b"), RK_WTEXT("a:b"), false},
      {RK_WTEXT("ab:c"), RK_WTEXT("ab;c"), true},
      {RK_WTEXT("say \"hi\"*/"), RK_WTEXT("say 'hi'--"), true},
      {RkString(RK_WTEXT("x\x01\x7f")) + RK_WTEXT("\u4E2D"), RK_WTEXT("x\u4E2D"), false},
      {RK_WTEXT("\u0100\u00e9\u00ff"), RK_WTEXT("\u0100\u00e9\u00ff"), false},
      {RK_WTEXT("dir...\\"), RK_WTEXT("dir\\"), false},
      {RK_WTEXT("?"), RK_WTEXT(""), false},
      {RK_WTEXT("C"), RK_WTEXT("C"), false},
      {RK_WTEXT(""), RK_WTEXT(""), false},
      {RkString(RK_WTEXT("ab\0cd"), 5), RK_WTEXT("ab"), false},  // the text ends at its first NUL
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.in));
    RkString s(r.in);
    EXPECT_EQ(RkPath::CorrectPathForFileSystem(s), r.replaced);
    EXPECT_EQ(U8(s), U8(r.out));
    EXPECT_EQ(s.GetLength(), r.out.GetLength());
  }
  // Every code below U+0100 between two letters: dropped, replaced or kept.
  for (RkWChar c = 1; c < 0x100; ++c) {
    const RkTextView replacements = RK_WTEXT("\"'*-/-:;<(>)|!");
    const std::size_t at = replacements.find(c);
    const bool dropped = c < 0x20 || c == RK_WTEXT('?') || c == 0x7F;
    const bool replaced = at != RkTextView::npos && at % 2 == 0;
    RkString expected(RK_WTEXT("ab"));
    if (!dropped) expected += replaced ? replacements[at + 1] : c;
    expected += RK_WTEXT('z');
    RkString s(RK_WTEXT("ab"));
    s += c;
    s += RK_WTEXT('z');
    EXPECT_EQ(RkPath::CorrectPathForFileSystem(s), replaced) << static_cast<int>(c);
    EXPECT_EQ(U8(s), U8(expected)) << static_cast<int>(c);
  }
  // A shared buffer is not written through.
  RkString original(RK_WTEXT("a*b"));
  RkString shared(original);
  EXPECT_TRUE(RkPath::CorrectPathForFileSystem(shared));
  EXPECT_EQ(U8(original), "a*b");
}

TEST(RkPathCorrectTest, CorrectPathOfAPath) {
  RkPath unc(RK_WTEXT("\\\\srv\\share\\a*b"));
  EXPECT_FALSE(RkPath::CorrectPathForFileSystem(unc));
  EXPECT_EQ(U8(unc.ToString()), "\\\\srv\\share\\a*b");
  RkPath url(RK_WTEXT("http://h/a*b"));
  EXPECT_FALSE(RkPath::CorrectPathForFileSystem(url));
  EXPECT_EQ(U8(url.ToString()), "http://h/a*b");
  RkPath local(RK_WTEXT("C:\\a|b\\f?.txt"));
  (void)local.GetFileName();
  EXPECT_TRUE(RkPath::CorrectPathForFileSystem(local));
  EXPECT_EQ(U8(local.ToString()), "C:\\a!b\\f.txt");
  EXPECT_EQ(U8(local.GetFileName()), "f");  // split anew from the corrected text
}

TEST(RkPathCorrectTest, CorrectPathComponent) {
  const struct {
    const RkWChar* in;
    const RkWChar* out;
    bool changed;
  } rows[] = {
      {RK_WTEXT("a/b:c "), RK_WTEXT("a-b c"), true}, {RK_WTEXT("x*"), RK_WTEXT("x-"), false},
      {RK_WTEXT("a\\b"), RK_WTEXT("a-b"), true},     {RK_WTEXT("name. "), RK_WTEXT("name"), true},
      {RK_WTEXT("ok"), RK_WTEXT("ok"), false},       {RK_WTEXT(""), RK_WTEXT(""), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.in));
    RkString s(r.in);
    EXPECT_EQ(RkPath::CorrectPathComponentForFileSystem(s), r.changed);
    EXPECT_EQ(U8(s), U8(r.out));
  }
}

struct TextRow {
  const char* what;
  const RkWChar* in;
  const RkWChar* out;
};

void RunTextEdits(const std::function<void(RkString&)>& edit, std::initializer_list<TextRow> rows) {
  for (const auto& r : rows) {
    RkString s(r.in);
    edit(s);
    EXPECT_EQ(U8(s), U8(r.out)) << r.what << " of " << U8(r.in);
  }
}

TEST(RkPathCorrectTest, SeparatorRepairs) {
  const struct {
    const RkWChar* in;
    const RkWChar* repaired;
    bool changed;
    const RkWChar* converted;
    bool converted_changed;
  } rows[] = {
      {RK_WTEXT("C:/a//b\\\\\\c"), RK_WTEXT("C:\\a\\b\\c"), true, RK_WTEXT("C:\\a\\\\b\\\\\\c"), true},
      {RK_WTEXT("C:\\a"), RK_WTEXT("C:\\a"), false, RK_WTEXT("C:\\a"), false},
      {RK_WTEXT("\\\\srv\\x"), RK_WTEXT("\\srv\\x"), true, RK_WTEXT("\\\\srv\\x"), false},
      {RK_WTEXT(""), RK_WTEXT(""), false, RK_WTEXT(""), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.in));
    RkString a(r.in), b(r.in);
    EXPECT_EQ(RkPath::CheckAndRepairLocalPath(a), r.changed);
    EXPECT_EQ(U8(a), U8(r.repaired));
    EXPECT_EQ(RkPath::ConvertFromAlternativePathSeparator(b), r.converted_changed);
    EXPECT_EQ(U8(b), U8(r.converted));
  }
}

TEST(RkPathCorrectTest, VerifyAndTrim) {
  RunTextEdits(RkPath::VerifyTrailingPathSeparator, {{"trailing", RK_WTEXT("a/"), RK_WTEXT("a/")},
                                                     {"trailing", RK_WTEXT("a"), RK_WTEXT("a\\")},
                                                     {"trailing", RK_WTEXT(""), RK_WTEXT("")}});
  RunTextEdits(Peer::VerifyTrailingBackSlash, {{"trailing alias", RK_WTEXT("a"), RK_WTEXT("a\\")}});
  RunTextEdits(RkPath::VerifyLeadingPathSeparator, {{"leading", RK_WTEXT("/a"), RK_WTEXT("/a")},
                                                    {"leading", RK_WTEXT("a"), RK_WTEXT("\\a")},
                                                    {"leading", RK_WTEXT(""), RK_WTEXT("")}});
  RunTextEdits(Peer::VerifyLeadingBackSlash, {{"leading alias", RK_WTEXT("a"), RK_WTEXT("\\a")}});
  RunTextEdits(RkPath::VerifyLeadingPeriod, {{"period", RK_WTEXT("txt"), RK_WTEXT(".txt")},
                                             {"period", RK_WTEXT("a.txt"), RK_WTEXT(".a.txt")},
                                             {"period", RK_WTEXT(".x"), RK_WTEXT(".x")},
                                             {"period", RK_WTEXT(""), RK_WTEXT("")}});
  RunTextEdits(RkPath::RemoveTrailingPathSeparator, {{"remove", RK_WTEXT("a/"), RK_WTEXT("a/")},
                                                     {"remove", RK_WTEXT("a\\\\"), RK_WTEXT("a")},
                                                     {"remove", RK_WTEXT("\\"), RK_WTEXT("")}});
  RunTextEdits(Peer::VerifyRootColon, {{"colon", RK_WTEXT("C"), RK_WTEXT("C:")},
                                       {"colon", RK_WTEXT("C:\\"), RK_WTEXT("C:")},
                                       {"colon", RK_WTEXT("C:/\\"), RK_WTEXT("C:")},
                                       {"colon", RK_WTEXT("\\\\srv\\share\\"), RK_WTEXT("\\\\srv\\share\\")},
                                       {"colon", RK_WTEXT("ftp://host/"), RK_WTEXT("ftp://host/")},
                                       {"colon", RK_WTEXT("\\/"), RK_WTEXT("")},
                                       {"colon", RK_WTEXT(":a"), RK_WTEXT(":a:")},
                                       {"colon", RK_WTEXT(""), RK_WTEXT("")}});
  RunTextEdits(Peer::TrimTrailingDots, {{"dots", RK_WTEXT("dir...\\"), RK_WTEXT("dir\\")},
                                        {"dots", RK_WTEXT("..."), RK_WTEXT("")},
                                        {"dots", RK_WTEXT(".\\"), RK_WTEXT("\\")},
                                        {"dots", RK_WTEXT("a.b"), RK_WTEXT("a.b")},
                                        {"dots", RK_WTEXT("a\\\\"), RK_WTEXT("a\\\\")}});
  RunTextEdits(Peer::TrimTrailingSpaces, {{"spaces", RK_WTEXT("name \\\\"), RK_WTEXT("name")},
                                          {"spaces", RK_WTEXT("a\\ "), RK_WTEXT("a\\")},
                                          {"spaces", RK_WTEXT(" \t"), RK_WTEXT("")},
                                          {"spaces", RK_WTEXT(""), RK_WTEXT("")}});
}

}  // namespace
}  // namespace RkOSAL

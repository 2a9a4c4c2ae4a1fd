// RkPath: the static checks and repairs of path texts.
#include <gtest/gtest.h>

#include <functional>

#include "osal/path.h"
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
      {u"C:\\a<b>|c?.txt", u"C:\\a(b)!c.txt", true},
      {u"C:\\dir\\name...", u"C:\\dir\\name", false},
      {u"file\tname", u"filename", false},
      {u"a:b", u"a:b", false},
      {u"ab:c", u"ab;c", true},
      {u"say \"hi\"*/", u"say 'hi'--", true},
      {RkString(u"x\x01\x7f") + u"\u4E2D", u"x\u4E2D", false},
      {u"\u0100\u00e9\u00ff", u"\u0100\u00e9\u00ff", false},
      {u"dir...\\", u"dir\\", false},
      {u"?", u"", false},
      {u"C", u"C", false},
      {u"", u"", false},
      {RkString(u"ab\0cd", 5), u"ab", false},  // the text ends at its first NUL
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.in));
    RkString s(r.in);
    EXPECT_EQ(RkPath::CorrectPathForFileSystem(s), r.replaced);
    EXPECT_EQ(U8(s), U8(r.out));
    EXPECT_EQ(s.GetLength(), r.out.GetLength());
  }
  // Every code below U+0100 between two letters: dropped, replaced or kept.
  for (char16_t c = 1; c < 0x100; ++c) {
    const std::u16string_view replacements = u"\"'*-/-:;<(>)|!";
    const std::size_t at = replacements.find(c);
    const bool dropped = c < 0x20 || c == u'?' || c == 0x7F;
    const bool replaced = at != std::u16string_view::npos && at % 2 == 0;
    RkString expected(u"ab");
    if (!dropped) expected += replaced ? replacements[at + 1] : c;
    expected += u'z';
    RkString s(u"ab");
    s += c;
    s += u'z';
    EXPECT_EQ(RkPath::CorrectPathForFileSystem(s), replaced) << static_cast<int>(c);
    EXPECT_EQ(U8(s), U8(expected)) << static_cast<int>(c);
  }
  // A shared buffer is not written through.
  RkString original(u"a*b");
  RkString shared(original);
  EXPECT_TRUE(RkPath::CorrectPathForFileSystem(shared));
  EXPECT_EQ(U8(original), "a*b");
}

TEST(RkPathCorrectTest, CorrectPathOfAPath) {
  RkPath unc(u"\\\\srv\\share\\a*b");
  EXPECT_FALSE(RkPath::CorrectPathForFileSystem(unc));
  EXPECT_EQ(U8(unc.ToString()), "\\\\srv\\share\\a*b");
  RkPath url(u"http://h/a*b");
  EXPECT_FALSE(RkPath::CorrectPathForFileSystem(url));
  EXPECT_EQ(U8(url.ToString()), "http://h/a*b");
  RkPath local(u"C:\\a|b\\f?.txt");
  (void)local.GetFileName();
  EXPECT_TRUE(RkPath::CorrectPathForFileSystem(local));
  EXPECT_EQ(U8(local.ToString()), "C:\\a!b\\f.txt");
  EXPECT_EQ(U8(local.GetFileName()), "f");  // split anew from the corrected text
}

TEST(RkPathCorrectTest, CorrectPathComponent) {
  const struct {
    const char16_t* in;
    const char16_t* out;
    bool changed;
  } rows[] = {
      {u"a/b:c ", u"a-b c", true}, {u"x*", u"x-", false}, {u"a\\b", u"a-b", true},
      {u"name. ", u"name", true},  {u"ok", u"ok", false}, {u"", u"", false},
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
  const char16_t* in;
  const char16_t* out;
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
    const char16_t* in;
    const char16_t* repaired;
    bool changed;
    const char16_t* converted;
    bool converted_changed;
  } rows[] = {
      {u"C:/a//b\\\\\\c", u"C:\\a\\b\\c", true, u"C:\\a\\\\b\\\\\\c", true},
      {u"C:\\a", u"C:\\a", false, u"C:\\a", false},
      {u"\\\\srv\\x", u"\\srv\\x", true, u"\\\\srv\\x", false},
      {u"", u"", false, u"", false},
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
  RunTextEdits(RkPath::VerifyTrailingPathSeparator,
               {{"trailing", u"a/", u"a/"}, {"trailing", u"a", u"a\\"}, {"trailing", u"", u""}});
  RunTextEdits(Peer::VerifyTrailingBackSlash, {{"trailing alias", u"a", u"a\\"}});
  RunTextEdits(RkPath::VerifyLeadingPathSeparator,
               {{"leading", u"/a", u"/a"}, {"leading", u"a", u"\\a"}, {"leading", u"", u""}});
  RunTextEdits(Peer::VerifyLeadingBackSlash, {{"leading alias", u"a", u"\\a"}});
  RunTextEdits(RkPath::VerifyLeadingPeriod,
               {{"period", u"txt", u".txt"}, {"period", u"a.txt", u".a.txt"}, {"period", u".x", u".x"},
                {"period", u"", u""}});
  RunTextEdits(RkPath::RemoveTrailingPathSeparator,
               {{"remove", u"a/", u"a/"}, {"remove", u"a\\\\", u"a"}, {"remove", u"\\", u""}});
  RunTextEdits(Peer::VerifyRootColon,
               {{"colon", u"C", u"C:"},
                {"colon", u"C:\\", u"C:"},
                {"colon", u"C:/\\", u"C:"},
                {"colon", u"\\\\srv\\share\\", u"\\\\srv\\share\\"},
                {"colon", u"ftp://host/", u"ftp://host/"},
                {"colon", u"\\/", u""},
                {"colon", u":a", u":a:"},
                {"colon", u"", u""}});
  RunTextEdits(Peer::TrimTrailingDots, {{"dots", u"dir...\\", u"dir\\"},
                                        {"dots", u"...", u""},
                                        {"dots", u".\\", u"\\"},
                                        {"dots", u"a.b", u"a.b"},
                                        {"dots", u"a\\\\", u"a\\\\"}});
  RunTextEdits(Peer::TrimTrailingSpaces, {{"spaces", u"name \\\\", u"name"},
                                          {"spaces", u"a\\ ", u"a\\"},
                                          {"spaces", u" \t", u""},
                                          {"spaces", u"", u""}});
}

}  // namespace
}  // namespace RkOSAL

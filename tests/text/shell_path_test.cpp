// Table-driven tests of the shell path text functions.
#include "text/shell_path.h"

#include <gtest/gtest.h>

#include <string>

namespace gat::platform {
namespace {

using namespace std::string_literals;

// Makes text printable for traces and failure messages. Every unit from 0x80 up becomes '?', so
// two different non-ASCII texts could compare equal through it; the tables that compare this way
// hold only ASCII.
std::string U8(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

struct PredicateRow {
  std::u16string_view text;
  bool unc, url, server, server_share, root;
};

// The rows fix the borders between kinds. A separator after the server turns "\\srv" from a server
// into a server with a share, even an empty one, and a separator after the share ends that too. A
// URL scheme needs two characters or more, so "ab:c" is one and "a:b" is not. The character before
// ":\" need not be a letter for a root.
TEST(ShellPathTest, KindPredicates) {
  const PredicateRow rows[] = {
      // text                      unc    url    server share  root
      {u"", false, false, false, false, false},
      {u"\\", false, false, false, false, true},
      {u"\\\\", true, false, true, false, true},
      {u"\\\\srv", true, false, true, false, true},
      {u"\\\\srv\\", true, false, false, true, true},
      {u"\\\\srv\\share", true, false, false, true, true},
      {u"\\\\srv\\share\\", true, false, false, false, false},
      {u"\\\\srv\\share\\dir\\f.txt", true, false, false, false, false},
      {u"\\\\?\\C:\\x", true, false, false, false, false},
      {u"C:", false, false, false, false, false},
      {u"C:\\", false, false, false, false, true},
      {u"C:\\a", false, false, false, false, false},
      {u"1:\\", false, false, false, false, true},
      {u"\\a", false, false, false, false, false},
      {u"ftp://host/x", false, true, false, false, false},
      {u"ftp://host", false, true, false, false, false},
      {u"news:group/item", false, true, false, false, false},
      {u"svn+ssh://h/x", false, true, false, false, false},
      {u"ab:c", false, true, false, false, false},
      {u"a:b", false, false, false, false, false},
      {u":x", false, false, false, false, false},
      {u"http", false, false, false, false, false},
      {u"ht tp://x", false, false, false, false, false},
      {u"/a/b", false, false, false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.text));
    EXPECT_EQ(PathIsUNC(r.text), r.unc);
    EXPECT_EQ(PathIsURL(r.text), r.url);
    EXPECT_EQ(PathIsUNCServer(r.text), r.server);
    EXPECT_EQ(PathIsUNCServerShare(r.text), r.server_share);
    EXPECT_EQ(PathIsRoot(r.text), r.root);
  }
}

// The result is the index just past the root, including its separator if there is one:
// "\\srv\share\" is 2 + 3 + 1 + 5 + 1 = 12 units, and 11 without the last. A text with no complete
// root gives npos, not 0.
TEST(ShellPathTest, SkipRoot) {
  constexpr std::size_t npos = std::u16string_view::npos;
  const struct {
    std::u16string_view text;
    std::size_t end;
  } rows[] = {
      {u"\\\\srv\\share\\dir\\f", 12},
      {u"\\\\srv\\share\\", 12},
      {u"\\\\srv\\share", 11},
      {u"\\\\srv\\", npos},
      {u"\\\\srv", npos},
      {u"C:\\a", 3},
      {u"C:\\", 3},
      {u"C:a", npos},
      {u"C:", npos},
      {u"\\a", npos},
      {u"a\\b", npos},
      {u"", npos},
      {u"\\\\\\\\", 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.text));
    EXPECT_EQ(PathSkipRoot(r.text), r.end);
  }
}

// The common part is cut back to a whole step and leaves out the separator after it:
// "C:\a\b\f.txt" and "C:\a\c\" share "C:\a", 4 units. A bare drive is widened by its separator, so
// "C:\x" and "C:\y" give 3, not 2. A share is compared as a whole: "share" against "sharex" falls
// back to "\\srv", 5 units.
TEST(ShellPathTest, CommonPrefixAndSameRoot) {
  const struct {
    std::u16string_view a, b;
    std::size_t common;
    bool same_root;
  } rows[] = {
      {u"C:\\a\\b\\f.txt", u"C:\\a\\c\\", 4, true},
      {u"C:\\x", u"C:\\y", 3, true},
      {u"C:\\a\\b", u"c:\\x", 3, true},
      {u"C:\\a", u"D:\\a", 0, false},
      {u"C:\\a\\f.txt", u"C:\\a\\f.txt", 10, true},
      {u"C:\\ab", u"C:\\abc", 3, true},       // "ab" is not a boundary of "abc"
      {u"C:\\AB\\x", u"c:\\ab\\y", 5, true},  // ASCII case folding
      {u"C:", u"C:", 2, false},               // no separator to widen with; no root
      {u"C:\\a", u"C:", 3, true},
      {u"\\\\srv\\share\\x", u"\\\\SRV\\share\\y", 11, true},
      {u"\\\\srv\\share\\x", u"\\\\srv\\sharex", 5, false},
      {u"\\\\srv\\share", u"\\\\srv\\share\\x", 11, true},  // the same share, either way round
      {u"\\\\srv\\share\\x", u"\\\\srv\\share", 11, true},
      {u"\\\\srv\\share", u"\\\\srv\\sharex", 5, false},
      {u"\\\\srv\\", u"\\\\srv\\x", 5, false},  // no share, no root
      {u"\\\\srv\\a", u"\\\\other\\a", 0, false},
      {u"\\\\srv\\share\\x", u"C:\\x", 0, false},
      {u"C:\\x", u"\\\\srv\\x", 0, false},
      {u"\\a", u"\\b", 0, false},
      {u"ab\\x", u"ab\\y", 3, false},  // widened like a drive, but not a root
      {u"", u"", 0, false},
      {u"C:f.txt", u"C:\\x\\y", 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.a) + " | " + U8(r.b));
    // The count can be larger than the shorter text: "C:\a" and "C:" give 3 because of the
    // widening. Code that uses it as an index must check the length first.
    EXPECT_EQ(PathCommonPrefix(r.a, r.b), r.common);
    EXPECT_EQ(PathIsSameRoot(r.a, r.b), r.same_root);
  }
}

// A final ".." or "." goes together with the separator before it, while a separator after the step
// stays: "\a\b\.." gives "\a" but "\a\b\..\" gives "\a\". In a relative path a ".." first cancels
// a name and is kept once none is left, so "a\..\..\b\" becomes "..\b\". The empty input gives
// "\", whereas "." gives the empty text.
TEST(ShellPathTest, Canonicalize) {
  const struct {
    std::u16string_view in, out;
  } rows[] = {
      {u"\\a\\b\\..", u"\\a"},
      {u"\\a\\b\\..\\", u"\\a\\"},
      {u"\\a\\.\\b\\", u"\\a\\b\\"},
      {u"\\a\\.", u"\\a"},
      {u"\\data\\.\\b\\..\\", u"\\data\\"},
      {u"\\..\\a\\", u"\\a\\"},  // ".." above a root is dropped
      {u"\\a\\..\\..\\..\\", u"\\"},
      {u"C:\\a\\..\\..\\b", u"C:\\b"},
      {u"C:\\..", u"C:\\"},
      {u"C:", u"C:\\"},
      {u"", u"\\"},
      {u".", u""},
      {u"tmp\\..\\", u""},
      {u"a\\..\\..\\b\\", u"..\\b\\"},  // relative: climbing steps are kept
      {u"..\\..\\a", u"..\\..\\a"},
      {u".\\a\\", u"a\\"},
      {u"a.\\b", u"a.\\b"},  // "a." is a name, not a step
      {u"...\\x", u"...\\x"},
      {u"\\a\\\\b\\", u"\\a\\\\b\\"},  // empty steps stay
      {u"\\\\srv\\share\\x\\..\\..\\y", u"\\\\srv\\share\\y"},
      {u"\\\\srv\\share", u"\\\\srv\\share"},
      {u"\\\\srv", u"\\\\srv"},
      {u"/a/../b", u"/a/../b"},  // only "\" separates
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.in));
    // The preset text shows that the function really writes its result, above all in the rows that
    // expect an empty one.
    std::u16string out = u"unchanged";
    ASSERT_TRUE(PathCanonicalize(r.in, out));
    EXPECT_EQ(U8(out), U8(r.out));
  }
}

TEST(ShellPathTest, CanonicalizeLengthLimit) {
  std::u16string out = u"unchanged";
  // One separator plus kMaxPath - 2 letters makes kMaxPath - 1 units, the longest input accepted;
  // one more unit, below, is refused.
  const std::u16string longest = u"\\" + std::u16string(kMaxPath - 2, u'a');
  ASSERT_TRUE(PathCanonicalize(longest, out));
  EXPECT_EQ(out, longest);

  // Set again because the successful call replaced it. The checks that follow need a known value
  // to prove that a refusal leaves out alone.
  out = u"unchanged";
  EXPECT_FALSE(PathCanonicalize(longest + u"\\", out));
  EXPECT_EQ(out, u"unchanged");
  // A long input that shrinks is still refused: the input buffer is bounded.
  EXPECT_FALSE(PathCanonicalize(u"\\a\\" + std::u16string(300, u'b') + u"\\..", out));
  EXPECT_EQ(out, u"unchanged");
}

// The last name goes with the separator before it, unless that separator belongs to the root:
// "C:\a\f.txt" gives "C:\a", but "C:\f" gives "C:\" and "\f" gives "\". A text that ends in a
// separator loses only that separator.
TEST(ShellPathTest, RemoveFileSpec) {
  const struct {
    std::u16string_view in, out;
  } rows[] = {
      {u"C:\\a\\f.txt", u"C:\\a"},
      {u"C:\\f", u"C:\\"},
      {u"\\f", u"\\"},
      {u"C:f", u"C:"},
      {u"f", u""},
      {u"\\\\srv\\share\\f", u"\\\\srv\\share"},
      {u"\\\\srv", u"\\\\"},
      {u"", u""},
      {u"a\\b\\", u"a\\b"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.in));
    EXPECT_EQ(U8(PathRemoveFileSpec(r.in)), U8(r.out));
  }
}

// The from_dir flag says whether the last name of from is a folder to climb out of or a file to
// ignore. From the folder "C:\a\b\" to "C:\a\c\f.txt" the common part is "C:\a", so one climb over
// b is followed by the rest, "..\c\f.txt". From the file "C:\a\f.txt" nothing is climbed and the
// result starts with ".". Paths with nothing in common, such as "x\" and "y\", are refused.
TEST(ShellPathTest, RelativePathTo) {
  const struct {
    std::u16string_view from;
    bool from_dir;
    std::u16string_view to;
    bool to_dir;
    bool ok;
    std::u16string_view out;
  } rows[] = {
      {u"C:\\a\\b\\", true, u"C:\\a\\c\\f.txt", false, true, u"..\\c\\f.txt"},
      {u"C:\\a\\f.txt", false, u"C:\\a\\g.txt", false, true, u".\\g.txt"},
      {u"C:\\a\\", true, u"D:\\b\\", true, false, u""},
      {u"C:\\a\\b\\c\\", true, u"C:\\a\\x", true, true, u"..\\..\\x"},
      {u"C:\\a\\b\\", true, u"C:\\a\\", true, true, u"..\\"},  // to's final separator is kept
      {u"C:\\a", true, u"C:\\b", true, true, u"..\\b"},
      {u"C:\\", true, u"C:\\x\\f.txt", false, true, u".\\x\\f.txt"},
      {u"C:\\a\\b", true, u"C:\\a\\b", true, true, u"."},
      {u"C:\\A\\b\\", true, u"c:\\a\\B\\f", false, true, u".\\f"},
      {u"\\\\srv\\share\\a\\", true, u"\\\\srv\\share\\b\\f", false, true, u"..\\b\\f"},
      {u"\\\\srv\\share\\a\\", true, u"C:\\share\\b", true, false, u""},
      {u"a\\b\\", true, u"a\\c\\", true, true, u"..\\c\\"},
      {u"x\\", true, u"y\\", true, false, u""},
      {u"C:\\a\\", true, u"C:x.txt", false, true, u"..\\x.txt"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(U8(r.from) + " -> " + U8(r.to));
    std::u16string out = u"unchanged";
    EXPECT_EQ(PathRelativePathTo(r.from, r.from_dir, r.to, r.to_dir, out), r.ok);
    // On failure the output must keep its old text, so the out column of a refused row is not
    // used.
    EXPECT_EQ(U8(out), r.ok ? U8(r.out) : "unchanged");
  }
}

TEST(ShellPathTest, RelativePathToRefusesLongTexts) {
  std::u16string out = u"unchanged";
  // The base has 3 + 200 + 1 = 204 units. With one letter more it is accepted; with 100 more, 304
  // units, it is refused although the relative result would be short, so the limit holds for the
  // inputs as well.
  const std::u16string base = u"C:\\" + std::u16string(200, u'a') + u"\\";
  EXPECT_TRUE(PathRelativePathTo(base, true, base + u"f", false, out));
  EXPECT_EQ(out, u".\\f");
  out = u"unchanged";
  EXPECT_FALSE(PathRelativePathTo(base, true, base + std::u16string(100, u'f'), false, out));
  EXPECT_EQ(out, u"unchanged");
  // A result longer than the buffer: many climbs plus a long rest.
  std::u16string deep = u"C:\\";
  // 60 folders of two units each make deep 123 units long, and far has 133, both shorter than the
  // base accepted above. The result would need 60 * 3 = 180 units of climbing plus 130 letters,
  // 310 in all, so this refusal comes from the length of the result.
  for (int i = 0; i < 60; ++i) deep += u"d\\";
  const std::u16string far = u"C:\\" + std::u16string(130, u'z');
  EXPECT_FALSE(PathRelativePathTo(deep, true, far, true, out));
  EXPECT_EQ(out, u"unchanged");
}

TEST(ShellPathTest, EmbeddedNulIsAnOrdinaryCharacter) {
  // The s suffix builds the string with its full length. Without it the conversion from a pointer
  // would stop at the NUL and leave only "C:\a", and the test would check nothing.
  const std::u16string text = u"C:\\a\0b\\c"s;
  EXPECT_EQ(PathSkipRoot(text), 3u);
  std::u16string out;
  ASSERT_TRUE(PathCanonicalize(text + u"\\..", out));
  // The added ".." removes the step c, which lies after the NUL, so the whole text was read. The
  // expected value needs the s suffix for the same reason as the input.
  EXPECT_EQ(out, u"C:\\a\0b"s);
}

}  // namespace
}  // namespace gat::platform

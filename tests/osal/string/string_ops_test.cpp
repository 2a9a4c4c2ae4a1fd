// RkString operations: searching, extraction, editing, trimming, splitting,
// comparison and numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "osal/rk_text.h"
#include "osal/string.h"
#include "string_probe.h"

namespace {

using gat::test::StringProbe;
using gat::test::Text;
using RkOSAL::RkString;

TEST(RkStringOps, CharacterAccess) {
  RkString s(RK_WTEXT("abc"));
  EXPECT_EQ(s.GetAt(1), RK_WTEXT('b'));
  EXPECT_EQ(s[3], RK_WTEXT('\0'));
  EXPECT_EQ(s.GetCharAt(2), 0x63u);
  EXPECT_EQ(RkString().GetCharAt(0), 0u);
  EXPECT_EQ(RkString().GetCharCount(), 0);
  RkString withNul(RK_WTEXT("ab\0cd"), 5);
  EXPECT_EQ(withNul.GetCharCount(), 2);
  s.SetAt(1, RK_WTEXT('\0'));
  EXPECT_EQ(s.GetLength(), 3);
  EXPECT_EQ(s.GetCharCount(), 1);
  s.SetAt(3, RK_WTEXT('x'));  // the terminator is never overwritten
  EXPECT_EQ(s[3], RK_WTEXT('\0'));
}

TEST(RkStringOps, Searching) {
  const RkString abc(RK_WTEXT("abc")), empty;
  const struct {
    int got, want;
    const char* what;
  } rows[] = {
      {empty.Find(RK_WTEXT('x')), -1, "Find(ch) on empty"},
      {abc.Find(RK_WTEXT('\0')), 3, "Find(NUL)"},
      {empty.Find(RK_WTEXT("")), 0, "Find(\"\") on empty"},
      {abc.Find(RK_WTEXT('b'), 3), -1, "Find(ch, length)"},
      {abc.Find(RK_WTEXT(""), 3), 3, "Find(\"\", length)"},
      {abc.Find(RK_WTEXT("c"), 3), -1, "Find(text, length)"},
      {abc.Find(RK_WTEXT("c"), 4), -1, "Find(text, beyond)"},
      {abc.Find(RK_WTEXT("bc")), 1, "Find(text)"},
      {abc.Find(RK_WTEXT("bd")), -1, "Find(missing)"},
      {abc.Find(RK_WTEXT('c'), 1), 2, "Find(ch, start)"},
      {RkString(RK_WTEXT("a/b/c")).ReverseFind(RK_WTEXT('/')), 3, "ReverseFind"},
      {abc.ReverseFind(RK_WTEXT('\0')), 3, "ReverseFind(NUL)"},
      {RkString(RK_WTEXT("a\\b/c")).ReverseFindOneOf(RK_WTEXT("/\\")), 3, "ReverseFindOneOf"},
      {abc.FindOneOf(RK_WTEXT("xyz")), -1, "FindOneOf(missing)"},
      {abc.FindOneOf(RK_WTEXT("xcb")), 1, "FindOneOf"},
      {RkString(RK_WTEXT("aBc")).FindNoCase(RkString(RK_WTEXT("B"))), 1, "FindNoCase"},
      {RkString(RK_WTEXT("aBcAbC")).FindNoCase(RkString(RK_WTEXT("abc")), 1), 3, "FindNoCase(start)"},
      {abc.FindNoCase(RkString(RK_WTEXT("a")), 4), -1, "FindNoCase(beyond)"},
      {RkString(RK_WTEXT("ab\0ab"), 5).Find(RK_WTEXT("b"), 2), -1, "Find stops at the first NUL"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want) << row.what;

  RkString searched(RK_WTEXT("aBc"));
  RkString needle(RK_WTEXT("B"));
  searched.FindNoCase(needle);
  EXPECT_EQ(Text(searched), RK_WTEXT("aBc"));
  EXPECT_EQ(Text(needle), RK_WTEXT("B"));
}

TEST(RkStringOps, StartsAndEndsWith) {
  const RkString abc(RK_WTEXT("abc"));
  EXPECT_FALSE(abc.StartsWith(RK_WTEXT("")));
  EXPECT_FALSE(abc.EndsWith(RK_WTEXT("")));
  EXPECT_FALSE(abc.StartsWith(nullptr));
  EXPECT_FALSE(abc.StartsWith(RK_WTEXT("abcd")));
  EXPECT_FALSE(abc.EndsWith(RK_WTEXT("BC")));
  EXPECT_TRUE(abc.StartsWith(RK_WTEXT("ab")));
  EXPECT_TRUE(abc.EndsWith(RK_WTEXT("bc")));
  EXPECT_TRUE(abc.EndsWith(RK_WTEXT("abc")));
  EXPECT_FALSE(abc.StartsWith(RK_WTEXT("b")));
}

TEST(RkStringOps, Extraction) {
  const RkString abc(RK_WTEXT("abc"));
  EXPECT_EQ(Text(abc.Mid(1, 100)), RK_WTEXT("bc"));
  EXPECT_EQ(Text(abc.Mid(5, 1)), RK_WTEXT(""));
  EXPECT_EQ(abc.Mid(-2).c_str(), abc.c_str());
  EXPECT_EQ(abc.Mid(0, 3).c_str(), abc.c_str());
  EXPECT_EQ(Text(abc.Mid(1)), RK_WTEXT("bc"));
  EXPECT_EQ(Text(abc.Left(-1)), RK_WTEXT(""));
  EXPECT_EQ(Text(abc.Left(2)), RK_WTEXT("ab"));
  EXPECT_EQ(abc.Left(3).c_str(), abc.c_str());
  EXPECT_EQ(Text(abc.Right(2)), RK_WTEXT("bc"));
  EXPECT_EQ(abc.Right(7).c_str(), abc.c_str());
  EXPECT_TRUE(StringProbe::OnNil(abc.Right(0)));
  EXPECT_EQ(Text(RkString(RK_WTEXT("112abc")).SpanIncluding(RK_WTEXT("123"))), RK_WTEXT("112"));
  EXPECT_EQ(Text(RkString(RK_WTEXT("key=value")).SpanExcluding(RK_WTEXT("=;"))), RK_WTEXT("key"));
  EXPECT_EQ(Text(abc.SpanExcluding(nullptr)), RK_WTEXT("abc"));
}

TEST(RkStringOps, InsertAndDelete) {
  RkString s(RK_WTEXT("abc"));
  EXPECT_EQ(s.Insert(10, RK_WTEXT('x')), 4);
  EXPECT_EQ(Text(s), RK_WTEXT("abcx"));
  s = RK_WTEXT("abc");
  EXPECT_EQ(s.Insert(-5, RK_WTEXT("xy")), 5);
  EXPECT_EQ(Text(s), RK_WTEXT("xyabc"));
  s = RK_WTEXT("abc");
  RkString shared(s);
  EXPECT_EQ(s.Insert(1, RK_WTEXT("")), 3);
  EXPECT_EQ(s.c_str(), shared.c_str());  // nothing changed, still shared
  EXPECT_EQ(s.Insert(1, RK_WTEXT('-')), 4);
  EXPECT_EQ(Text(s), RK_WTEXT("a-bc"));
  EXPECT_EQ(Text(shared), RK_WTEXT("abc"));

  RkString full(RK_WTEXT('a'), 64);
  full.Insert(0, RK_WTEXT('b'));
  EXPECT_EQ(full.GetAllocLength(), 128);
  EXPECT_EQ(full[0], RK_WTEXT('b'));

  RkString own(RK_WTEXT("abcd"));
  own.Insert(2, own.c_str() + 1);  // the inserted text is the string's own
  EXPECT_EQ(Text(own), RK_WTEXT("abbcdcd"));

  s = RK_WTEXT("abc");
  EXPECT_EQ(s.Delete(1, 1), 3);
  EXPECT_EQ(Text(s), RK_WTEXT("ac"));
  s = RK_WTEXT("abc");
  EXPECT_EQ(s.Delete(3, 1), 3);
  EXPECT_EQ(Text(s), RK_WTEXT("abc"));
  EXPECT_EQ(s.Delete(-1, 2), 3);
  EXPECT_EQ(Text(s), RK_WTEXT("c"));
  EXPECT_EQ(s.Delete(0, 0), 1);
}

TEST(RkStringOps, Replace) {
  const struct {
    const RkWChar *text, *oldText, *newText, *result;
    int count;
  } rows[] = {
      {RK_WTEXT("aaa"), RK_WTEXT("aa"), RK_WTEXT("b"), RK_WTEXT("ba"), 1},
      {RK_WTEXT("banana"), RK_WTEXT("a"), RK_WTEXT(""), RK_WTEXT("bnn"), 3},
      {RK_WTEXT("banana"), RK_WTEXT("a"), RK_WTEXT("a"), RK_WTEXT("banana"), 3},
      {RK_WTEXT("banana"), RK_WTEXT("an"), RK_WTEXT("[an]"), RK_WTEXT("b[an][an]a"), 2},
      {RK_WTEXT("abc"), RK_WTEXT("x"), RK_WTEXT("y"), RK_WTEXT("abc"), 0},
      {RK_WTEXT("abc"), RK_WTEXT(""), RK_WTEXT("y"), RK_WTEXT("abc"), 0},
      {RK_WTEXT("abc"), nullptr, RK_WTEXT("y"), RK_WTEXT("abc"), 0},
      {RK_WTEXT("abc"), RK_WTEXT("b"), nullptr, RK_WTEXT("ac"), 1},
      {RK_WTEXT("aaaa"), RK_WTEXT("a"), RK_WTEXT("aa"), RK_WTEXT("aaaaaaaa"), 4},
  };
  for (const auto& row : rows) {
    RkString s(row.text);
    EXPECT_EQ(s.Replace(row.oldText, row.newText), row.count) << Text(RkString(row.text)).size();
    EXPECT_EQ(Text(s), row.result);
  }

  // No occurrence: the buffer stays shared.
  RkString a(RK_WTEXT("abc"));
  RkString b(a);
  EXPECT_EQ(b.Replace(RK_WTEXT("zz"), RK_WTEXT("y")), 0);
  EXPECT_EQ(b.c_str(), a.c_str());

  // Matches in every NUL-separated segment of the text.
  RkString segmented(RK_WTEXT("ab\0ab"), 5);
  EXPECT_EQ(segmented.Replace(RK_WTEXT("b"), RK_WTEXT("xy")), 2);
  EXPECT_EQ(Text(segmented), RkText(RK_WTEXT("axy\0axy"), 7));

  // Growing in place, growing into a new buffer, and the string's own text.
  RkString room(RK_WTEXT("abc"));
  const RkWChar* p = room.c_str();
  room.Replace(RK_WTEXT("b"), RK_WTEXT("1234"));
  EXPECT_EQ(room.c_str(), p);
  EXPECT_EQ(Text(room), RK_WTEXT("a1234c"));
  RkString grows(RK_WTEXT('a'), 60);
  EXPECT_EQ(grows.Replace(RK_WTEXT("a"), RK_WTEXT("bb")), 60);
  EXPECT_EQ(grows.GetLength(), 120);
  EXPECT_EQ(grows.GetAllocLength(), 128);
  RkString own(RK_WTEXT("xaxbx"));
  own.Replace(RK_WTEXT("x"), own.c_str() + 1);
  EXPECT_EQ(Text(own), RK_WTEXT("axbxaaxbxbaxbx"));

  // A match at every offset within and across the units searched together,
  // among fillers with the high bit set, next to NULs and at the very end.
  for (const RkWChar filler : {RK_WTEXT('\x8000'), RK_WTEXT('\xFFFF'), RK_WTEXT('\x0001'), RK_WTEXT('\x0000')}) {
    for (int at = 0; at < 11; ++at) {
      RkText text(11, filler);
      text[at] = RK_WTEXT('a');
      RkText want = text;
      want.replace(static_cast<std::size_t>(at), 1, RK_WTEXT("[]"));
      RkString scanned(text.c_str(), 11);
      EXPECT_EQ(scanned.Replace(RK_WTEXT("a"), RK_WTEXT("[]")), 1) << "filler " << int{filler} << " at " << at;
      EXPECT_EQ(Text(scanned), want) << "filler " << int{filler} << " at " << at;
    }
  }

  RkString chars(RK_WTEXT("a-b-c"));
  EXPECT_EQ(chars.Replace(RK_WTEXT('-'), RK_WTEXT('+')), 2);
  EXPECT_EQ(Text(chars), RK_WTEXT("a+b+c"));
  EXPECT_EQ(chars.Replace(RK_WTEXT('+'), RK_WTEXT('+')), 0);
}

TEST(RkStringOps, RemoveAndCase) {
  RkString s(RK_WTEXT(" a b "));
  EXPECT_EQ(s.Remove(RK_WTEXT(' ')), 3);
  EXPECT_EQ(Text(s), RK_WTEXT("ab"));
  s = RK_WTEXT("MiXeD 1\u00C9");
  s.MakeUpper();
  EXPECT_EQ(Text(s), RK_WTEXT("MIXED 1\u00C9"));
  s.MakeLower();
  EXPECT_EQ(Text(s), RK_WTEXT("mixed 1\u00C9"));
  s = RK_WTEXT("abc");
  RkString shared(s);
  s.MakeReverse();
  EXPECT_EQ(Text(s), RK_WTEXT("cba"));
  EXPECT_EQ(Text(shared), RK_WTEXT("abc"));
}

TEST(RkStringOps, Trimming) {
  const struct {
    const RkWChar* text;
    void (*trim)(RkString&);
    const RkWChar* result;
  } rows[] = {
      {RK_WTEXT("   "), [](RkString& s) { s.Trim(); }, RK_WTEXT("")},
      {RK_WTEXT(" \t\r\nab c\v\f "), [](RkString& s) { s.Trim(); }, RK_WTEXT("ab c")},
      {RK_WTEXT("  ab  "), [](RkString& s) { s.TrimLeft(); }, RK_WTEXT("ab  ")},
      {RK_WTEXT("  ab  "), [](RkString& s) { s.TrimRight(); }, RK_WTEXT("  ab")},
      {RK_WTEXT("xxabxx"), [](RkString& s) { s.Trim(RK_WTEXT('x')); }, RK_WTEXT("ab")},
      {RK_WTEXT("xxabxx"), [](RkString& s) { s.TrimLeft(RK_WTEXT('x')); }, RK_WTEXT("abxx")},
      {RK_WTEXT("abc"), [](RkString& s) { s.Trim(RK_WTEXT('\0')); }, RK_WTEXT("abc")},
      {RK_WTEXT("-=ab=-"), [](RkString& s) { s.Trim(RK_WTEXT("=-")); }, RK_WTEXT("ab")},
      {RK_WTEXT("-=ab=-"), [](RkString& s) { s.TrimRight(RK_WTEXT("-")); }, RK_WTEXT("-=ab=")},
      {RK_WTEXT(" ab "), [](RkString& s) { s.TrimLeft(RK_WTEXT("")); }, RK_WTEXT(" ab ")},
      {RK_WTEXT(" ab "), [](RkString& s) { s.TrimRight(RK_WTEXT("")); }, RK_WTEXT(" ab ")},
      {RK_WTEXT(" ab "), [](RkString& s) { s.Trim(static_cast<const RkWChar*>(nullptr)); }, RK_WTEXT(" ab ")},
  };
  for (const auto& row : rows) {
    RkString s(row.text);
    row.trim(s);
    EXPECT_EQ(Text(s), row.result) << "from \"" << Text(RkString(row.text)).size() << "\"";
    EXPECT_EQ(s.GetLength(), static_cast<int>(RkText(row.result).size()));
  }
  RkString blanks(RK_WTEXT("  "));
  blanks.Trim();
  EXPECT_EQ(blanks.GetLength(), 0);
}

TEST(RkStringOps, Tokenize) {
  const struct {
    const RkWChar* text;
    const RkWChar* delimiter;
    std::vector<RkText> pieces;
  } rows[] = {
      {RK_WTEXT("a,b,,c,"), RK_WTEXT(","), {RK_WTEXT("a"), RK_WTEXT("b"), RK_WTEXT(""), RK_WTEXT("c")}},
      {RK_WTEXT(",a"), RK_WTEXT(","), {RK_WTEXT("a")}},
      {RK_WTEXT(",,a"), RK_WTEXT(","), {RK_WTEXT(""), RK_WTEXT("a")}},
      {RK_WTEXT("abc"), RK_WTEXT(","), {RK_WTEXT("abc")}},
      {RK_WTEXT(""), RK_WTEXT(","), {}},
      {RK_WTEXT("a::b"), RK_WTEXT("::"), {RK_WTEXT("a"), RK_WTEXT(":b")}},
      {RK_WTEXT("ab"), RK_WTEXT(""), {RK_WTEXT(""), RK_WTEXT("")}},
  };
  for (const auto& row : rows) {
    RkOSAL::RkStringList list{RkString(RK_WTEXT("stale"))};
    EXPECT_TRUE(RkString(row.text).Tokenize(row.delimiter, list));
    std::vector<RkText> got;
    for (const RkString& piece : list) got.push_back(Text(piece));
    EXPECT_EQ(got, row.pieces) << "text of " << RkText(row.text).size() << " units";
  }
  // A text without delimiter comes back as the string itself, shared.
  const RkString whole(RK_WTEXT("whole"));
  RkOSAL::RkStringList list;
  whole.Tokenize(RK_WTEXT(","), list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().c_str(), whole.c_str());

  // Refilling a used list: pieces held elsewhere, locked, larger or on the
  // heap come out as fresh pieces of their own class; copies kept outside
  // the list are untouched.
  RkOSAL::RkStringList used{RkString(RK_WTEXT("kept")),   RkString(RK_WTEXT('w'), 100), RkString(RK_WTEXT("locked")),
                            RkString(RK_WTEXT('h'), 600), RkString(RK_WTEXT("x")),      RkString(RK_WTEXT("surplus"))};
  const RkString outside = used.front();
  std::next(used.begin(), 2)->LockBuffer();
  const RkText long600(600, RK_WTEXT('z'));
  const RkString text((RK_WTEXT("a,bb,ccc,dddd,") + long600).c_str());
  text.Tokenize(RK_WTEXT(","), used);
  const std::vector<RkText> want{RK_WTEXT("a"), RK_WTEXT("bb"), RK_WTEXT("ccc"), RK_WTEXT("dddd"), long600};
  ASSERT_EQ(used.size(), want.size());
  auto it = used.begin();
  for (const auto& piece : want) {
    EXPECT_EQ(Text(*it), piece);
    EXPECT_EQ(it->GetAllocLength(), piece.size() <= 64 ? 64 : static_cast<int>(piece.size()));
    const RkString copy(*it);  // never locked: copies share
    EXPECT_EQ(copy.c_str(), it->c_str());
    ++it;
  }
  EXPECT_EQ(Text(outside), RK_WTEXT("kept"));
  used.front().SetAt(0, RK_WTEXT('q'));
  EXPECT_EQ(Text(outside), RK_WTEXT("kept"));
}

TEST(RkStringOps, Comparison) {
  const RkString abc(RK_WTEXT("abc"));
  EXPECT_EQ(abc.Compare(RK_WTEXT("abc")), 0);
  EXPECT_EQ(abc.Compare(RK_WTEXT("abd")), -1);
  EXPECT_EQ(abc.Compare(RK_WTEXT("ab")), 1);
  EXPECT_EQ(RkString(RK_WTEXT("\xFFFF")).Compare(RK_WTEXT("a")), 1);  // unsigned code units
  EXPECT_EQ(abc.CompareNoCase(RK_WTEXT("ABC")), 0);
  EXPECT_LT(abc.CompareNoCase(RK_WTEXT("ABD")), 0);
  EXPECT_LT(RkString(RK_WTEXT("_")).CompareNoCase(RK_WTEXT("A")), 0);  // both sides lower-cased
  EXPECT_EQ(abc.Collate(RK_WTEXT("abc")), 0);
  EXPECT_GT(abc.CollateNoCase(RK_WTEXT("AB")), 0);

  const RkString abd(RK_WTEXT("abd"));
  EXPECT_TRUE(abc == RkString(RK_WTEXT("abc")));
  EXPECT_TRUE(abc == RK_WTEXT("abc"));
  EXPECT_TRUE(RK_WTEXT("abc") == abc);
  EXPECT_TRUE(abc != abd);
  EXPECT_TRUE(abc != RK_WTEXT("x"));
  EXPECT_TRUE(RK_WTEXT("x") != abc);
  EXPECT_TRUE(abc < abd && abc < RK_WTEXT("abd") && RK_WTEXT("abb") < abc);
  EXPECT_TRUE(abc <= abc && abc <= RK_WTEXT("abc") && RK_WTEXT("abc") <= abc);
  EXPECT_TRUE(abd > abc && abd > RK_WTEXT("abc") && RK_WTEXT("abe") > abd);
  EXPECT_TRUE(abd >= abc && abd >= RK_WTEXT("abd") && RK_WTEXT("abd") >= abd);
}

TEST(RkStringOps, NumberConversion) {
  EXPECT_EQ(RkString(RK_WTEXT("ff")).ToInt(16), 255);
  EXPECT_EQ(RkString(RK_WTEXT("12abc")).ToInt(10), 12);
  EXPECT_EQ(RkString(RK_WTEXT("99999999999")).ToInt(10), 2147483647);
  EXPECT_EQ(RkString(RK_WTEXT(" -42")).ToInt(10), -42);
  EXPECT_EQ(RkString(RK_WTEXT("0x1f")).ToInt(0), 31);
  EXPECT_EQ(RkString(RK_WTEXT("abc")).ToInt(10), 0);
  EXPECT_EQ(RkString(RK_WTEXT("-1")).ToUInt(10), 4294967295u);
  EXPECT_EQ(RkString(RK_WTEXT("-9223372036854775808")).ToInt64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(RkString(RK_WTEXT("12x3")).ToInt64(), 12);
  EXPECT_DOUBLE_EQ(RkString(RK_WTEXT("2.5e3")).ToDouble(), 2500.0);
  EXPECT_FLOAT_EQ(RkString(RK_WTEXT("0.25")).ToFloat(), 0.25f);

  RkString s;
  s.FromInt(-5);
  EXPECT_EQ(Text(s), RK_WTEXT("-5"));
  s.FromUInt(4294967295u);
  EXPECT_EQ(Text(s), RK_WTEXT("4294967295"));
  s.FromInt64(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Text(s), RK_WTEXT("-9223372036854775808"));
  EXPECT_EQ(s.GetLength(), 20);
  s.FromDouble(1.5);
  EXPECT_EQ(Text(s), RK_WTEXT("1.500000"));
  s.FromFloat(0.25f);
  EXPECT_EQ(Text(s), RK_WTEXT("0.250000"));
}

}  // namespace

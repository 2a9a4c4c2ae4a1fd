// RkString operations: searching, extraction, editing, trimming, splitting,
// comparison and numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "osal/string.h"
#include "string_probe.h"

namespace {

using gat::test::StringProbe;
using gat::test::Text;
using RkOSAL::RkString;

TEST(RkStringOps, CharacterAccess) {
  RkString s(u"abc");
  EXPECT_EQ(s.GetAt(1), u'b');
  EXPECT_EQ(s[3], u'\0');
  EXPECT_EQ(s.GetCharAt(2), 0x63u);
  EXPECT_EQ(RkString().GetCharAt(0), 0u);
  EXPECT_EQ(RkString().GetCharCount(), 0);
  RkString withNul(u"ab\0cd", 5);
  EXPECT_EQ(withNul.GetCharCount(), 2);
  s.SetAt(1, u'\0');
  EXPECT_EQ(s.GetLength(), 3);
  EXPECT_EQ(s.GetCharCount(), 1);
  s.SetAt(3, u'x');  // the terminator is never overwritten
  EXPECT_EQ(s[3], u'\0');
}

TEST(RkStringOps, Searching) {
  const RkString abc(u"abc"), empty;
  const struct {
    int got, want;
    const char* what;
  } rows[] = {
      {empty.Find(u'x'), -1, "Find(ch) on empty"},
      {abc.Find(u'\0'), 3, "Find(NUL)"},
      {empty.Find(u""), 0, "Find(\"\") on empty"},
      {abc.Find(u'b', 3), -1, "Find(ch, length)"},
      {abc.Find(u"", 3), 3, "Find(\"\", length)"},
      {abc.Find(u"c", 3), -1, "Find(text, length)"},
      {abc.Find(u"c", 4), -1, "Find(text, beyond)"},
      {abc.Find(u"bc"), 1, "Find(text)"},
      {abc.Find(u"bd"), -1, "Find(missing)"},
      {abc.Find(u'c', 1), 2, "Find(ch, start)"},
      {RkString(u"a/b/c").ReverseFind(u'/'), 3, "ReverseFind"},
      {abc.ReverseFind(u'\0'), 3, "ReverseFind(NUL)"},
      {RkString(u"a\\b/c").ReverseFindOneOf(u"/\\"), 3, "ReverseFindOneOf"},
      {abc.FindOneOf(u"xyz"), -1, "FindOneOf(missing)"},
      {abc.FindOneOf(u"xcb"), 1, "FindOneOf"},
      {RkString(u"aBc").FindNoCase(RkString(u"B")), 1, "FindNoCase"},
      {RkString(u"aBcAbC").FindNoCase(RkString(u"abc"), 1), 3, "FindNoCase(start)"},
      {abc.FindNoCase(RkString(u"a"), 4), -1, "FindNoCase(beyond)"},
      {RkString(u"ab\0ab", 5).Find(u"b", 2), -1, "Find stops at the first NUL"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want) << row.what;

  RkString searched(u"aBc");
  RkString needle(u"B");
  searched.FindNoCase(needle);
  EXPECT_EQ(Text(searched), u"aBc");
  EXPECT_EQ(Text(needle), u"B");
}

TEST(RkStringOps, StartsAndEndsWith) {
  const RkString abc(u"abc");
  EXPECT_FALSE(abc.StartsWith(u""));
  EXPECT_FALSE(abc.EndsWith(u""));
  EXPECT_FALSE(abc.StartsWith(nullptr));
  EXPECT_FALSE(abc.StartsWith(u"abcd"));
  EXPECT_FALSE(abc.EndsWith(u"BC"));
  EXPECT_TRUE(abc.StartsWith(u"ab"));
  EXPECT_TRUE(abc.EndsWith(u"bc"));
  EXPECT_TRUE(abc.EndsWith(u"abc"));
  EXPECT_FALSE(abc.StartsWith(u"b"));
}

TEST(RkStringOps, Extraction) {
  const RkString abc(u"abc");
  EXPECT_EQ(Text(abc.Mid(1, 100)), u"bc");
  EXPECT_EQ(Text(abc.Mid(5, 1)), u"");
  EXPECT_EQ(abc.Mid(-2).c_str(), abc.c_str());
  EXPECT_EQ(abc.Mid(0, 3).c_str(), abc.c_str());
  EXPECT_EQ(Text(abc.Mid(1)), u"bc");
  EXPECT_EQ(Text(abc.Left(-1)), u"");
  EXPECT_EQ(Text(abc.Left(2)), u"ab");
  EXPECT_EQ(abc.Left(3).c_str(), abc.c_str());
  EXPECT_EQ(Text(abc.Right(2)), u"bc");
  EXPECT_EQ(abc.Right(7).c_str(), abc.c_str());
  EXPECT_TRUE(StringProbe::OnNil(abc.Right(0)));
  EXPECT_EQ(Text(RkString(u"112abc").SpanIncluding(u"123")), u"112");
  EXPECT_EQ(Text(RkString(u"key=value").SpanExcluding(u"=;")), u"key");
  EXPECT_EQ(Text(abc.SpanExcluding(nullptr)), u"abc");
}

TEST(RkStringOps, InsertAndDelete) {
  RkString s(u"abc");
  EXPECT_EQ(s.Insert(10, u'x'), 4);
  EXPECT_EQ(Text(s), u"abcx");
  s = u"abc";
  EXPECT_EQ(s.Insert(-5, u"xy"), 5);
  EXPECT_EQ(Text(s), u"xyabc");
  s = u"abc";
  RkString shared(s);
  EXPECT_EQ(s.Insert(1, u""), 3);
  EXPECT_EQ(s.c_str(), shared.c_str());  // nothing changed, still shared
  EXPECT_EQ(s.Insert(1, u'-'), 4);
  EXPECT_EQ(Text(s), u"a-bc");
  EXPECT_EQ(Text(shared), u"abc");

  RkString full(u'a', 64);
  full.Insert(0, u'b');
  EXPECT_EQ(full.GetAllocLength(), 128);
  EXPECT_EQ(full[0], u'b');

  RkString own(u"abcd");
  own.Insert(2, own.c_str() + 1);  // the inserted text is the string's own
  EXPECT_EQ(Text(own), u"abbcdcd");

  s = u"abc";
  EXPECT_EQ(s.Delete(1, 1), 3);
  EXPECT_EQ(Text(s), u"ac");
  s = u"abc";
  EXPECT_EQ(s.Delete(3, 1), 3);
  EXPECT_EQ(Text(s), u"abc");
  EXPECT_EQ(s.Delete(-1, 2), 3);
  EXPECT_EQ(Text(s), u"c");
  EXPECT_EQ(s.Delete(0, 0), 1);
}

TEST(RkStringOps, Replace) {
  const struct {
    const char16_t *text, *oldText, *newText, *result;
    int count;
  } rows[] = {
      {u"aaa", u"aa", u"b", u"ba", 1},
      {u"banana", u"a", u"", u"bnn", 3},
      {u"banana", u"a", u"a", u"banana", 3},
      {u"banana", u"an", u"[an]", u"b[an][an]a", 2},
      {u"abc", u"x", u"y", u"abc", 0},
      {u"abc", u"", u"y", u"abc", 0},
      {u"abc", nullptr, u"y", u"abc", 0},
      {u"abc", u"b", nullptr, u"ac", 1},
      {u"aaaa", u"a", u"aa", u"aaaaaaaa", 4},
  };
  for (const auto& row : rows) {
    RkString s(row.text);
    EXPECT_EQ(s.Replace(row.oldText, row.newText), row.count) << Text(RkString(row.text)).size();
    EXPECT_EQ(Text(s), row.result);
  }

  // No occurrence: the buffer stays shared.
  RkString a(u"abc");
  RkString b(a);
  EXPECT_EQ(b.Replace(u"zz", u"y"), 0);
  EXPECT_EQ(b.c_str(), a.c_str());

  // Matches in every NUL-separated segment of the text.
  RkString segmented(u"ab\0ab", 5);
  EXPECT_EQ(segmented.Replace(u"b", u"xy"), 2);
  EXPECT_EQ(Text(segmented), std::u16string(u"axy\0axy", 7));

  // Growing in place, growing into a new buffer, and the string's own text.
  RkString room(u"abc");
  const char16_t* p = room.c_str();
  room.Replace(u"b", u"1234");
  EXPECT_EQ(room.c_str(), p);
  EXPECT_EQ(Text(room), u"a1234c");
  RkString grows(u'a', 60);
  EXPECT_EQ(grows.Replace(u"a", u"bb"), 60);
  EXPECT_EQ(grows.GetLength(), 120);
  EXPECT_EQ(grows.GetAllocLength(), 128);
  RkString own(u"xaxbx");
  own.Replace(u"x", own.c_str() + 1);
  EXPECT_EQ(Text(own), u"axbxaaxbxbaxbx");

  // A match at every offset within and across the units searched together,
  // among fillers with the high bit set, next to NULs and at the very end.
  for (const char16_t filler : {u'\x8000', u'\xFFFF', u'\x0001', u'\x0000'}) {
    for (int at = 0; at < 11; ++at) {
      std::u16string text(11, filler);
      text[at] = u'a';
      std::u16string want = text;
      want.replace(static_cast<std::size_t>(at), 1, u"[]");
      RkString scanned(text.c_str(), 11);
      EXPECT_EQ(scanned.Replace(u"a", u"[]"), 1) << "filler " << int{filler} << " at " << at;
      EXPECT_EQ(Text(scanned), want) << "filler " << int{filler} << " at " << at;
    }
  }

  RkString chars(u"a-b-c");
  EXPECT_EQ(chars.Replace(u'-', u'+'), 2);
  EXPECT_EQ(Text(chars), u"a+b+c");
  EXPECT_EQ(chars.Replace(u'+', u'+'), 0);
}

TEST(RkStringOps, RemoveAndCase) {
  RkString s(u" a b ");
  EXPECT_EQ(s.Remove(u' '), 3);
  EXPECT_EQ(Text(s), u"ab");
  s = u"MiXeD 1\u00C9";
  s.MakeUpper();
  EXPECT_EQ(Text(s), u"MIXED 1\u00C9");
  s.MakeLower();
  EXPECT_EQ(Text(s), u"mixed 1\u00C9");
  s = u"abc";
  RkString shared(s);
  s.MakeReverse();
  EXPECT_EQ(Text(s), u"cba");
  EXPECT_EQ(Text(shared), u"abc");
}

TEST(RkStringOps, Trimming) {
  const struct {
    const char16_t* text;
    void (*trim)(RkString&);
    const char16_t* result;
  } rows[] = {
      {u"   ", [](RkString& s) { s.Trim(); }, u""},
      {u" \t\r\nab c\v\f ", [](RkString& s) { s.Trim(); }, u"ab c"},
      {u"  ab  ", [](RkString& s) { s.TrimLeft(); }, u"ab  "},
      {u"  ab  ", [](RkString& s) { s.TrimRight(); }, u"  ab"},
      {u"xxabxx", [](RkString& s) { s.Trim(u'x'); }, u"ab"},
      {u"xxabxx", [](RkString& s) { s.TrimLeft(u'x'); }, u"abxx"},
      {u"abc", [](RkString& s) { s.Trim(u'\0'); }, u"abc"},
      {u"-=ab=-", [](RkString& s) { s.Trim(u"=-"); }, u"ab"},
      {u"-=ab=-", [](RkString& s) { s.TrimRight(u"-"); }, u"-=ab="},
      {u" ab ", [](RkString& s) { s.TrimLeft(u""); }, u" ab "},
      {u" ab ", [](RkString& s) { s.TrimRight(u""); }, u" ab "},
      {u" ab ", [](RkString& s) { s.Trim(static_cast<const char16_t*>(nullptr)); }, u" ab "},
  };
  for (const auto& row : rows) {
    RkString s(row.text);
    row.trim(s);
    EXPECT_EQ(Text(s), row.result) << "from \"" << Text(RkString(row.text)).size() << "\"";
    EXPECT_EQ(s.GetLength(), static_cast<int>(std::u16string(row.result).size()));
  }
  RkString blanks(u"  ");
  blanks.Trim();
  EXPECT_EQ(blanks.GetLength(), 0);
}

TEST(RkStringOps, Tokenize) {
  const struct {
    const char16_t* text;
    const char16_t* delimiter;
    std::vector<std::u16string> pieces;
  } rows[] = {
      {u"a,b,,c,", u",", {u"a", u"b", u"", u"c"}},
      {u",a", u",", {u"a"}},
      {u",,a", u",", {u"", u"a"}},
      {u"abc", u",", {u"abc"}},
      {u"", u",", {}},
      {u"a::b", u"::", {u"a", u":b"}},
      {u"ab", u"", {u"", u""}},
  };
  for (const auto& row : rows) {
    RkOSAL::RkStringList list{RkString(u"stale")};
    EXPECT_TRUE(RkString(row.text).Tokenize(row.delimiter, list));
    std::vector<std::u16string> got;
    for (const RkString& piece : list) got.push_back(Text(piece));
    EXPECT_EQ(got, row.pieces) << "text of " << std::u16string(row.text).size() << " units";
  }
  // A text without delimiter comes back as the string itself, shared.
  const RkString whole(u"whole");
  RkOSAL::RkStringList list;
  whole.Tokenize(u",", list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().c_str(), whole.c_str());

  // Refilling a used list: pieces held elsewhere, locked, larger or on the
  // heap come out as fresh pieces of their own class; copies kept outside
  // the list are untouched.
  RkOSAL::RkStringList used{RkString(u"kept"), RkString(u'w', 100), RkString(u"locked"), RkString(u'h', 600),
                            RkString(u"x"), RkString(u"surplus")};
  const RkString outside = used.front();
  std::next(used.begin(), 2)->LockBuffer();
  const std::u16string long600(600, u'z');
  const RkString text((u"a,bb,ccc,dddd," + long600).c_str());
  text.Tokenize(u",", used);
  const std::vector<std::u16string> want{u"a", u"bb", u"ccc", u"dddd", long600};
  ASSERT_EQ(used.size(), want.size());
  auto it = used.begin();
  for (const auto& piece : want) {
    EXPECT_EQ(Text(*it), piece);
    EXPECT_EQ(it->GetAllocLength(), piece.size() <= 64 ? 64 : static_cast<int>(piece.size()));
    const RkString copy(*it);  // never locked: copies share
    EXPECT_EQ(copy.c_str(), it->c_str());
    ++it;
  }
  EXPECT_EQ(Text(outside), u"kept");
  used.front().SetAt(0, u'q');
  EXPECT_EQ(Text(outside), u"kept");
}

TEST(RkStringOps, Comparison) {
  const RkString abc(u"abc");
  EXPECT_EQ(abc.Compare(u"abc"), 0);
  EXPECT_EQ(abc.Compare(u"abd"), -1);
  EXPECT_EQ(abc.Compare(u"ab"), 1);
  EXPECT_EQ(RkString(u"\xFFFF").Compare(u"a"), 1);  // unsigned code units
  EXPECT_EQ(abc.CompareNoCase(u"ABC"), 0);
  EXPECT_LT(abc.CompareNoCase(u"ABD"), 0);
  EXPECT_LT(RkString(u"_").CompareNoCase(u"A"), 0);  // both sides lower-cased
  EXPECT_EQ(abc.Collate(u"abc"), 0);
  EXPECT_GT(abc.CollateNoCase(u"AB"), 0);

  const RkString abd(u"abd");
  EXPECT_TRUE(abc == RkString(u"abc"));
  EXPECT_TRUE(abc == u"abc");
  EXPECT_TRUE(u"abc" == abc);
  EXPECT_TRUE(abc != abd);
  EXPECT_TRUE(abc != u"x");
  EXPECT_TRUE(u"x" != abc);
  EXPECT_TRUE(abc < abd && abc < u"abd" && u"abb" < abc);
  EXPECT_TRUE(abc <= abc && abc <= u"abc" && u"abc" <= abc);
  EXPECT_TRUE(abd > abc && abd > u"abc" && u"abe" > abd);
  EXPECT_TRUE(abd >= abc && abd >= u"abd" && u"abd" >= abd);
}

TEST(RkStringOps, NumberConversion) {
  EXPECT_EQ(RkString(u"ff").ToInt(16), 255);
  EXPECT_EQ(RkString(u"12abc").ToInt(10), 12);
  EXPECT_EQ(RkString(u"99999999999").ToInt(10), 2147483647);
  EXPECT_EQ(RkString(u" -42").ToInt(10), -42);
  EXPECT_EQ(RkString(u"0x1f").ToInt(0), 31);
  EXPECT_EQ(RkString(u"abc").ToInt(10), 0);
  EXPECT_EQ(RkString(u"-1").ToUInt(10), 4294967295u);
  EXPECT_EQ(RkString(u"-9223372036854775808").ToInt64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(RkString(u"12x3").ToInt64(), 12);
  EXPECT_DOUBLE_EQ(RkString(u"2.5e3").ToDouble(), 2500.0);
  EXPECT_FLOAT_EQ(RkString(u"0.25").ToFloat(), 0.25f);

  RkString s;
  s.FromInt(-5);
  EXPECT_EQ(Text(s), u"-5");
  s.FromUInt(4294967295u);
  EXPECT_EQ(Text(s), u"4294967295");
  s.FromInt64(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Text(s), u"-9223372036854775808");
  EXPECT_EQ(s.GetLength(), 20);
  s.FromDouble(1.5);
  EXPECT_EQ(Text(s), u"1.500000");
  s.FromFloat(0.25f);
  EXPECT_EQ(Text(s), u"0.250000");
}

}  // namespace

// RkString lengths at and past the limit with real texts of a gigabyte and
// more (about 4 GiB of memory per case): the "heavy" label, outside the
// normal test run.
#include <gtest/gtest.h>

#include <climits>
#include <new>

#include "osal/string.h"

namespace {

using RkOSAL::RkString;

constexpr int kMaxLength = INT_MAX - 1;
constexpr int kHalf = 1 << 30;  // two of them are one past the limit

TEST(RkStringHeavy, TwoHalvesDoNotFit) {
  RkString a(u'a', kHalf);
  const RkString b(u'b', kHalf);
  EXPECT_THROW(a += b, std::bad_alloc);
  EXPECT_THROW(a += b.c_str(), std::bad_alloc);
  EXPECT_THROW(a + b, std::bad_alloc);
  EXPECT_THROW(a.Insert(7, b.c_str()), std::bad_alloc);
  ASSERT_EQ(a.GetLength(), kHalf);
  EXPECT_EQ(a[kHalf - 1], u'a');
  EXPECT_EQ(a.Find(u'b'), -1);
}

TEST(RkStringHeavy, ReplaceUpToTheLimitExactly) {
  // 65534 + 65536 * 32767 = INT_MAX - 1 characters.
  RkString s = RkString(u'a', 65536) + RkString(u'x', 65534);
  const RkString piece(u'b', 32767);
  EXPECT_EQ(s.Replace(u"a", piece.c_str()), 65536);
  ASSERT_EQ(s.GetLength(), kMaxLength);
  EXPECT_EQ(s[0], u'b');
  EXPECT_EQ(s[kMaxLength - 65535], u'b');
  EXPECT_EQ(s[kMaxLength - 65534], u'x');
  EXPECT_EQ(s.c_str()[kMaxLength], u'\0');
  EXPECT_THROW(s += u'y', std::bad_alloc);
  EXPECT_THROW(s.Insert(0, u'y'), std::bad_alloc);
  EXPECT_EQ(s.GetLength(), kMaxLength);
}

}  // namespace

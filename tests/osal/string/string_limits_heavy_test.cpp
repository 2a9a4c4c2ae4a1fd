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
  RkString a(RK_WTEXT('a'), kHalf);
  const RkString b(RK_WTEXT('b'), kHalf);
  EXPECT_THROW(a += b, std::bad_alloc);
  EXPECT_THROW(a += b.c_str(), std::bad_alloc);
  EXPECT_THROW(a + b, std::bad_alloc);
  EXPECT_THROW(a.Insert(7, b.c_str()), std::bad_alloc);
  ASSERT_EQ(a.GetLength(), kHalf);
  EXPECT_EQ(a[kHalf - 1], RK_WTEXT('a'));
  EXPECT_EQ(a.Find(RK_WTEXT('b')), -1);
}

TEST(RkStringHeavy, ReplaceUpToTheLimitExactly) {
  // 65534 + 65536 * 32767 = INT_MAX - 1 characters.
  RkString s = RkString(RK_WTEXT('a'), 65536) + RkString(RK_WTEXT('x'), 65534);
  const RkString piece(RK_WTEXT('b'), 32767);
  EXPECT_EQ(s.Replace(RK_WTEXT("a"), piece.c_str()), 65536);
  ASSERT_EQ(s.GetLength(), kMaxLength);
  EXPECT_EQ(s[0], RK_WTEXT('b'));
  EXPECT_EQ(s[kMaxLength - 65535], RK_WTEXT('b'));
  EXPECT_EQ(s[kMaxLength - 65534], RK_WTEXT('x'));
  EXPECT_EQ(s.c_str()[kMaxLength], RK_WTEXT('\0'));
  EXPECT_THROW(s += RK_WTEXT('y'), std::bad_alloc);
  EXPECT_THROW(s.Insert(0, RK_WTEXT('y')), std::bad_alloc);
  EXPECT_EQ(s.GetLength(), kMaxLength);
}

}  // namespace

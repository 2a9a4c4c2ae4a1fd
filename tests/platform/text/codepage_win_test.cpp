// The Win32 code pages: the contract's flags on the system's conversions.
#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace gat::platform {
namespace {

// Each call passes an explicit length, so no terminating NUL is converted or counted, and a return
// of 0 means failure.
TEST(CodePageWin, FlagsFollowTheContract) {
  char16_t wide[16];
  char narrow[16];
  EXPECT_EQ(MultiByteToUtf16(1252, 0, "caf\xE9", 4, wide, 16), 4);
  EXPECT_EQ(wide[3], u'\u00e9');
  // U+0101 has no byte in page 1252, so the lenient call writes '?' and the strict one below
  // returns 0.
  EXPECT_EQ(Utf16ToMultiByte(1252, 0, u"\u0101", 1, narrow, 16), 1);
  EXPECT_EQ(narrow[0], '?') << "no look-alike (best fit) for a missing character";
  EXPECT_EQ(Utf16ToMultiByte(1252, kCodePageFailOnInvalid, u"\u0101", 1, narrow, 16), 0);
  EXPECT_EQ(Utf16ToMultiByte(1252, kCodePageFailOnInvalid, u"?\u00e9", 2, narrow, 16), 2) << "a real '?' is fine";
  EXPECT_EQ(MultiByteToUtf16(932, kCodePageFailOnInvalid, "\x82", 1, wide, 16), 0);
  EXPECT_EQ(Utf16ToMultiByte(65001, kCodePageFailOnInvalid, u"a\xD800", 2, narrow, 16), 0);
  // Page 65002 replaces the byte 0xE9 with '?', not with U+FFFD.
  EXPECT_EQ(MultiByteToUtf16(65002, 0, "a\xE9", 2, wide, 16), 2);
  EXPECT_EQ(wide[1], u'?');
  // A null buffer makes this a size query even though the capacity passed is 5.
  EXPECT_EQ(MultiByteToUtf16(1252, 0, "abc", 3, nullptr, 5), 3) << "no buffer: the size";
  EXPECT_EQ(MultiByteToUtf16(1252, 0, "abc", 3, wide, 2), 0) << "too small";
  EXPECT_TRUE(IsCodePageAvailable(0));
  EXPECT_TRUE(IsCodePageAvailable(65002));
  EXPECT_FALSE(IsCodePageAvailable(12345));
}

}  // namespace
}  // namespace gat::platform

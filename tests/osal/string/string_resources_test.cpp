// String resources through RkString: LoadStringW, the identifier forms of the
// constructor, StartsWith, Format and FormatMessageW; and the system's error
// texts.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "osal/rk_text.h"
#include "osal/string.h"
#include "string_probe.h"
#include "text/string_resources.h"

namespace {

using gat::test::StringProbe;
using gat::test::Text;
using RkOSAL::RkString;

// The number itself becomes the pointer value, so the result must not be dereferenced; RkString
// takes it as a resource identifier, not as the address of a text.
const RkWChar* ResourceId(unsigned id) { return reinterpret_cast<const RkWChar*>(static_cast<std::uintptr_t>(id)); }

// The resource table outlives a single test, so it is cleared on both sides; the tests for
// identifiers 99, 0x11 and 5 rely on those entries being absent.
class RkStringResources : public ::testing::Test {
 protected:
  void SetUp() override { gat::platform::ClearStringResources(); }
  void TearDown() override { gat::platform::ClearStringResources(); }
};

TEST_F(RkStringResources, LoadStringCapacities) {
  // These steps differ from construction by length: 254 fits 256 but 255 already moves to 512,
  // where the constructor would stay at 256.
  const struct {
    int length, capacity;
  } rows[] = {{5, 64}, {254, 256}, {255, 512}, {300, 512}, {510, 512}, {511, 767}, {1000, 1023}};
  for (const auto& row : rows) {
    const RkText text(static_cast<std::size_t>(row.length), RK_WTEXT('r'));
    gat::platform::SetStringResource(7, Utf16(text));
    RkString s(RK_WTEXT("previous"));
    EXPECT_NE(s.LoadStringW(7), 0);
    EXPECT_EQ(Text(s), text);
    EXPECT_EQ(s.GetAllocLength(), row.capacity) << "length " << row.length;
  }
}

TEST_F(RkStringResources, MissingResourceGivesAnEmptyString) {
  RkString s(RK_WTEXT("previous"));
  EXPECT_EQ(s.LoadStringW(99), 0);
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_TRUE(StringProbe::OnNil(RkString(ResourceId(99))));
}

TEST_F(RkStringResources, IdentifierPointers) {
  gat::platform::SetStringResource(0x1234, u"from the table");
  EXPECT_EQ(Text(RkString(ResourceId(0x1234))), RK_WTEXT("from the table"));
  gat::platform::SetStringResource(0x10, u"pre");
  EXPECT_TRUE(RkString(RK_WTEXT("prefix")).StartsWith(ResourceId(0x10)));
  EXPECT_TRUE(RkString(RK_WTEXT("a pre")).EndsWith(ResourceId(0x10)));
  // An absent resource must not act as an empty prefix, which would match any string.
  EXPECT_FALSE(RkString(RK_WTEXT("prefix")).StartsWith(ResourceId(0x11)));
}

TEST_F(RkStringResources, FormatFromAResource) {
  gat::platform::SetStringResource(3, u"%s=%d");
  gat::platform::SetStringResource(4, u"%1 of %2!d!");
  RkString s;
  s.Format(3u, RK_WTEXT("x"), 9);
  EXPECT_EQ(Text(s), RK_WTEXT("x=9"));
  // Identifier 5 has no entry: Format empties the string, while FormatMessageW below throws and
  // keeps "one of 2".
  s.Format(5u, 1);
  EXPECT_EQ(s.GetLength(), 0);
  s.FormatMessageW(4u, RK_WTEXT("one"), 2);
  EXPECT_EQ(Text(s), RK_WTEXT("one of 2"));
  EXPECT_THROW(s.FormatMessageW(5u), std::bad_alloc);
  EXPECT_EQ(Text(s), RK_WTEXT("one of 2"));
}

TEST(RkStringMessages, Inserts) {
  RkString s;
  // %2 gives "text", %1!d! gives 5, %n a line break and %% a percent sign; %0 ends the message, so
  // "ignored" is dropped.
  s.FormatMessageW(RK_WTEXT("%2 before %1!d!%n%%%0ignored"), 5, RK_WTEXT("text"));
  EXPECT_EQ(Text(s), RK_WTEXT("text before 5\r\n%"));
  s.FormatMessageW(RK_WTEXT("%1!-4s!|%1"), RK_WTEXT("ab"));
  EXPECT_EQ(Text(s), RK_WTEXT("ab  |ab"));
}

TEST(RkStringMessages, NoTextOrMalformedThrowsAndKeepsTheString) {
  RkString s(RK_WTEXT("kept"));
  // Three ways to fail: no text at all, %0 ending the message before any text, and a format
  // without its closing exclamation mark.
  EXPECT_THROW(s.FormatMessageW(RK_WTEXT("")), std::bad_alloc);
  EXPECT_THROW(s.FormatMessageW(RK_WTEXT("%0")), std::bad_alloc);
  EXPECT_THROW(s.FormatMessageW(RK_WTEXT("%1!d"), 3), std::bad_alloc);
  EXPECT_EQ(Text(s), RK_WTEXT("kept"));
}

TEST(RkStringMessages, SystemErrorTexts) {
  RkString s(RK_WTEXT("kept"));
  for (std::uint32_t code : {0u, 2u, 5u, 87u, 12029u}) {
    ASSERT_TRUE(s.FormatErrorCode(code)) << code;
    EXPECT_GT(s.GetLength(), 2);
    EXPECT_TRUE(s.EndsWith(RK_WTEXT("\r\n"))) << code;
  }
  // Reset first, so the last check compares with a known text and not with the message of code
  // 12029.
  s = RK_WTEXT("kept");
  EXPECT_FALSE(s.FormatErrorCode(0xDEADBEEFu));
  EXPECT_EQ(Text(s), RK_WTEXT("kept"));
}

}  // namespace

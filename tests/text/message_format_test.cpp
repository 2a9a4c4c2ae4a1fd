#include "text/message_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text/utf16.h"

namespace gat::platform {
namespace {

struct Row {
  const char* name;
  std::u16string expected;
  bool ok;
  std::u16string actual;
};

// Arguments travel as C variadics, so each must already have the type its conversion reads:
// INT64_MIN for I64d, a narrow literal for S, an int before the text for a star width.
Row Make(const char* name, std::u16string expected, const char16_t* message, ...) {
  va_list ap;
  va_start(ap, message);
  // The preset text tells a refused call that left the output alone from one that cleared it.
  std::u16string out = u"<unchanged>";
  bool ok = FormatMessageV(message, ap, out);
  va_end(ap);
  return Row{name, std::move(expected), ok, std::move(out)};
}

TEST(MessageFormat, Syntax) {
  const Row rows[] = {
      Make("plain", u"hello", u"hello"),
      Make("default insert is a wide text", u"a=x", u"a=%1", u"x"),
      Make("printf insert", u"n=42", u"n=%1!d!", 42),
      Make("out of order and repeated", u"b a b", u"%2 %1 %2", u"a", u"b"),
      Make("mixed types", u"x 5 2.50 ff", u"%1 %2!d! %3!.2f! %4!x!", u"x", 5, 2.5, 255u),
      Make("64-bit", u"-9223372036854775808", u"%1!I64d!", INT64_MIN),
      Make("L reads a double", u"1.500000 2.5 7", u"%1!Lf! %2!Lg! %3!d!", 1.5, 2.5, 7),
      Make("%% conversion is a percent sign", u"%", u"%1!%!"),
      Make("%% conversion before an insert", u"a%b 5", u"a%1!%!b %2!d!", std::intptr_t{0}, 5),
      Make("narrow text", u"narrow", u"%1!S!", "narrow"),
      Make("width", u"[ab   ]", u"[%1!-5s!]", u"ab"),
      Make("star width", u"[   ab]", u"[%1!*s!]", 5, u"ab"),
      Make("star width and precision", u"[  abc]", u"[%1!*.*s!]", 5, 3, u"abcdef"),
      Make("line break", u"a\r\nb", u"a%nb"),
      Make("percent", u"100%", u"100%%"),
      Make("percent, point, bang", u"a%.!", u"a%%%.%!"),
      Make("space escape", u"a b", u"a% b"),
      Make("cr and tab", u"\r\t", u"%r%t"),
      Make("other letter", u"q", u"%q"),
      Make("%0 ends the message", u"abc", u"abc%0def%n"),
      Make("%0 alone", u"", u"%0"),
      Make("two-digit insert", u"j", u"%10", u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j"),
      Make("three digits read as two", u"j0", u"%100", u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j"),
      Make("unused arguments in between", u"7", u"%3!d!", 1, 2, 7),
      Make("line breaks kept", u"a\nb\r\n", u"a\nb\r\n"),
      Make("trailing percent", u"a%", u"a%"),
      Make("null wide text", u"(null)", u"%1", static_cast<const char16_t*>(nullptr)),
      Make("long insert", std::u16string(400, u'w'), u"%1", std::u16string(400, u'w').c_str()),
      // Malformed messages leave the output unchanged.
      Make("unclosed conversion", u"<unchanged>", u"%1!d", 5),
      Make("unknown conversion", u"<unchanged>", u"%1!y!", 5),
      Make("percent inside conversion", u"<unchanged>", u"%1!%d!", 5),
      Make("two conversions", u"<unchanged>", u"%1!dd!", 5),
  };
  for (const auto& r : rows) {
    const bool expect_ok = r.expected != u"<unchanged>";
    EXPECT_EQ(r.ok, expect_ok) << r.name;
    EXPECT_EQ(Utf16ToUtf8(r.actual), Utf16ToUtf8(r.expected)) << r.name;
  }
  std::u16string out = u"kept";
  EXPECT_FALSE(FormatMessage(out, nullptr));
  EXPECT_EQ(out, u"kept");
  EXPECT_TRUE(FormatMessage(out, u"%1!s!-%2!u!", u"v", 3u));
  EXPECT_EQ(out, u"v-3");
}

TEST(MessageFormat, SystemErrorTexts) {
  const std::uint32_t required[] = {0,     1,     2,     3,     4,     5,     6,     8,     13,    32,    80,    87,
                                    112,   122,   183,   1223,  12001, 12002, 12004, 12005, 12006, 12007, 12009, 12015,
                                    12017, 12019, 12029, 12030, 12031, 12150, 12152, 12153, 12157, 12163, 12175};
  for (std::uint32_t code : required) {
    const char16_t* text = SystemErrorText(code);
    ASSERT_NE(text, nullptr) << code;
    std::u16string s(text);
    ASSERT_GT(s.size(), 3u) << code;
    EXPECT_EQ(s.substr(s.size() - 2), u"\r\n") << code;
    EXPECT_EQ(s.find(u'%'), std::u16string::npos) << code;  // no inserts
  }
  EXPECT_NE(std::u16string(SystemErrorText(2)).find(u"file"), std::u16string::npos);
  EXPECT_EQ(SystemErrorText(99999), nullptr);
  EXPECT_EQ(SystemErrorText(12000), nullptr);
  EXPECT_EQ(SystemErrorText(0xFFFFFFFFu), nullptr);
}

}  // namespace
}  // namespace gat::platform

// Code pages on POSIX: the charset names behind the conversions, and the
// default code page of the C library's locale.
#include "platform/posix/codepage_posix.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace gat::platform {
namespace {

std::u16string ToUtf16(std::uint32_t codepage, const std::string& bytes) {
  const int need = MultiByteToUtf16(codepage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(need), u'\0');
  MultiByteToUtf16(codepage, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), need);
  return out;
}

std::string FromUtf16(std::uint32_t codepage, const std::u16string& text) {
  const int need = Utf16ToMultiByte(codepage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::string out(static_cast<std::size_t>(need), '\0');
  Utf16ToMultiByte(codepage, 0, text.data(), static_cast<int>(text.size()), out.data(), need);
  return out;
}

TEST(CodePage, CharsetNamesOfTheTable) {
  EXPECT_STREQ(CodePageCharset(65001), "UTF-8");
  EXPECT_STREQ(CodePageCharset(65002), "ASCII");
  EXPECT_EQ(CodePageCharset(12345), nullptr);
}

TEST(CodePage, DefaultIsTheLocaleCharsetOrUtf8) {
  // This process runs in the "C" locale: the default code page is UTF-8.
  EXPECT_STREQ(CodePageCharset(0), "UTF-8");
  EXPECT_EQ(ToUtf16(0, "\xC3\xA9"), u"\u00E9");
  EXPECT_EQ(FromUtf16(0, u"\u20AC"), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace gat::platform

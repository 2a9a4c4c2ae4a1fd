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

// iconv has every page of the table.
TEST(CodePage, EveryPageOfTheTableIsAvailable) {
  for (std::uint32_t cp :
       {437u,   850u,   866u,   874u,   932u,   936u,   949u,   950u,   1250u,  1251u,  1252u,  1253u,  1254u,
        1255u,  1256u,  1257u,  1258u,  10000u, 20127u, 20866u, 21866u, 28591u, 28592u, 28593u, 28594u, 28595u,
        28596u, 28597u, 28598u, 28599u, 28600u, 28601u, 28603u, 28604u, 28605u, 51932u, 51949u, 54936u})
    EXPECT_TRUE(IsCodePageAvailable(cp)) << cp;
}

// iconv's CP949 consumes this pair before it reports it as invalid; the
// replacement stands for the pair and no neighbour is lost.
TEST(CodePage, Cp949InvalidPairKeepsItsNeighbours) {
  EXPECT_EQ(ToUtf16(949, "\xA2\xE8xyz"), u"\uFFFDxyz");
  EXPECT_EQ(ToUtf16(949, "ab\xA2\xE8"), u"ab\uFFFD");
  EXPECT_EQ(ToUtf16(949, "ab\xA2\xE8yz"), u"ab\uFFFDyz");
  EXPECT_EQ(ToUtf16(949, "\xA2\xE8\xA2\xE8"), u"\uFFFD\uFFFD");
}

}  // namespace
}  // namespace gat::platform

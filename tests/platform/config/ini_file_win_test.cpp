// Initialization files on Windows against the profile API itself: each
// reads what the other wrote (ANSI, UTF-16 with its mark, ASCII), ours also
// reads UTF-8, an ANSI file keeps its bytes and refuses what it cannot hold,
// a read-only file is not replaced and stale temporary copies go.
#include "ini_file_test_fixture.h"

#include "platform/win/windows_api.h"
// <windows.h> maps these names to its own functions; the tests mean ours.
#undef GetPrivateProfileString
#undef GetPrivateProfileInt
#undef WritePrivateProfileString

namespace gat::testing {
namespace {

std::wstring W(const fs::path& p) { return p.wstring(); }

std::u16string Theirs(const fs::path& file, const wchar_t* section, const wchar_t* key) {
  wchar_t buffer[256];
  const DWORD n = ::GetPrivateProfileStringW(section, key, L"<default>", buffer, 256, W(file).c_str());
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), n);
}

class IniFileWinTest : public IniFileTest {
 protected:
  void SetUp() override {
    IniFileTest::SetUp();
    if (::GetACP() != 1252) GTEST_SKIP() << "the ANSI rows are written for code page 1252";
  }
};

TEST_F(IniFileWinTest, ReadsWhatTheProfileApiWrites) {
  ASSERT_TRUE(::WritePrivateProfileStringW(L"UA", L"Ansi", L"caf\u00e9", W(File()).c_str()));
  ASSERT_TRUE(::WritePrivateProfileStringW(L"UA", L"Plain", L"x", W(File()).c_str()));
  EXPECT_NE(ReadFile(File()).find("caf\xE9"), std::string::npos) << "the profile API writes ANSI";
  EXPECT_EQ(Read(u"ua", u"ANSI"), u"caf\u00e9");
  EXPECT_EQ(Read(u"UA", u"Plain"), u"x");

  WriteFile(File(), Utf16File(u"[UA]\r\nId=\u65e5\u672c\r\n"));
  ASSERT_TRUE(::WritePrivateProfileStringW(L"UA", L"More", L"\u00fc", W(File()).c_str()));
  EXPECT_EQ(Read(u"UA", u"Id"), u"\u65e5\u672c");
  EXPECT_EQ(Read(u"UA", u"More"), u"\u00fc");
}

TEST_F(IniFileWinTest, TheProfileApiReadsWhatWeWrite) {
  ASSERT_TRUE(WritePrivateProfileString(u"UA", u"Id", u"plain", U(File())));
  EXPECT_EQ(ReadFile(File()), "[UA]\nId=plain\n") << "an ASCII file is plain";
  EXPECT_EQ(Theirs(File(), L"UA", L"Id"), u"plain");

  const fs::path wide = Root() / "wide.ini";
  ASSERT_TRUE(WritePrivateProfileString(u"UA", u"Id", u"caf\u00e9 \u65e5\u672c", U(wide)));
  ASSERT_TRUE(WritePrivateProfileString(u"UA", u"Two", u"2", U(wide)));
  EXPECT_EQ(ReadFile(wide).substr(0, 2), "\xFF\xFE") << "a new file with other text is UTF-16";
  EXPECT_EQ(Theirs(wide, L"UA", L"Id"), u"caf\u00e9 \u65e5\u672c");
  EXPECT_EQ(Theirs(wide, L"UA", L"Two"), u"2");

  // UTF-8 without a mark: ours reads it as UTF-8; the profile API would take
  // it for ANSI.
  WriteFile(File(), "[UA]\r\nId=caf\xC3\xA9\r\n");
  EXPECT_EQ(Read(u"UA", u"Id"), u"caf\u00e9");
}

TEST_F(IniFileWinTest, AnAnsiFileKeepsItsBytesAndRefusesWhatItCannotHold) {
  const std::string before = "; caf\xE9\r\n[UA]\r\nId=old\r\nOther=\xE9t\xE9\r\n";
  WriteFile(File(), before);
  EXPECT_EQ(Read(u"UA", u"Other"), u"\u00e9t\u00e9");
  ASSERT_TRUE(WritePrivateProfileString(u"UA", u"Id", u"n\u00e9w", U(File())));
  const std::string after = "; caf\xE9\r\n[UA]\r\nId=n\xE9w\r\nOther=\xE9t\xE9\r\n";
  EXPECT_EQ(ReadFile(File()), after);
  EXPECT_EQ(Theirs(File(), L"UA", L"Id"), u"n\u00e9w");
  EXPECT_FALSE(WritePrivateProfileString(u"UA", u"Id", u"\u65e5", U(File()))) << "not in code page 1252";
  EXPECT_EQ(ReadFile(File()), after) << "left as it was";
}

// Run with the ANSI code page 932 (its own CTest entry sets the locale):
// a lead byte without its trail byte is one U+FFFD, the space after it kept,
// and such a file is not rewritten (the byte would not come back).
TEST_F(IniFileTest, AnUndecodableAnsiByteIsOneReplacementCharacter) {
  if (::GetACP() != 932) GTEST_SKIP() << "needs the ANSI code page 932";
  WriteFile(File(), "[UA]\r\nName=\x93\xfa\x96\x7b\x81 Z\r\n");
  EXPECT_EQ(Read(u"UA", u"Name"), u"\u65e5\u672c\ufffd Z");
  EXPECT_FALSE(WritePrivateProfileString(u"UA", u"Id", u"x", U(File())));
}

TEST_F(IniFileWinTest, AReadOnlyFileIsNotReplacedAndStaleCopiesGo) {
  WriteFile(File(), "[UA]\r\nId=v\r\n");
  ASSERT_TRUE(::SetFileAttributesW(W(File()).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(WritePrivateProfileString(u"UA", u"Id", u"w", U(File())));
  EXPECT_EQ(Read(u"UA", u"Id"), u"v");
  ::SetFileAttributesW(W(File()).c_str(), FILE_ATTRIBUTE_NORMAL);

  const fs::path stale = Root() / ".settings.ini.tmp99.1.2";
  const fs::path other = Root() / ".other.ini.tmp1";
  WriteFile(stale, "left by a writer that died");
  WriteFile(other, "another file's");
  ASSERT_TRUE(WritePrivateProfileString(u"UA", u"Id", u"w", U(File())));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace gat::testing

// The initialization-file contract, for every backend.
#include "platform/ini_file.h"

#include "ini_file_test_fixture.h"

namespace gat::testing {
namespace {

TEST_F(IniFileTest, ReadsValuesAsThePrivateProfileFunctionsDo) {
  struct Case {
    const char* name;
    std::string file;
    const char16_t* section;
    const char16_t* key;
    const char16_t* expected;
  };
  const Case cases[] = {
      {"plain", "[UA]\nId=UA-1\n", u"UA", u"Id", u"UA-1"},
      {"names ignore case", "[ua]\nID=UA-1\n", u"Ua", u"iD", u"UA-1"},
      {"blanks trimmed", "  [ UA ]  \n\t Id \t=  UA 1 \t\n", u"UA", u"Id", u"UA 1"},
      {"double quotes removed", "[UA]\nId=\" spaced \"\n", u"UA", u"Id", u" spaced "},
      {"single quotes removed", "[UA]\nId='x'\n", u"UA", u"Id", u"x"},
      {"one pair only", "[UA]\nId=\"\"x\"\"\n", u"UA", u"Id", u"\"x\""},
      {"unmatched quotes kept", "[UA]\nId=\"x'\n", u"UA", u"Id", u"\"x'"},
      {"comment ignored", "[UA]\n;Id=commented\nId=real\n", u"UA", u"Id", u"real"},
      {"first duplicate wins", "[UA]\nId=first\nId=second\n", u"UA", u"Id", u"first"},
      {"first across repeated sections", "[UA]\nId=first\n[UA]\nId=second\n", u"UA", u"Id", u"first"},
      {"later repeated section", "[UA]\nX=1\n[other]\n[UA]\nId=late\n", u"UA", u"Id", u"late"},
      {"CRLF", "[UA]\r\nId=crlf\r\nNext=1\r\n", u"UA", u"Id", u"crlf"},
      {"UTF-8 BOM", "\xEF\xBB\xBF[UA]\nId=bom\n", u"UA", u"Id", u"bom"},
      {"UTF-8 text", "[UA]\nId=caf\xC3\xA9\n", u"UA", u"Id", u"caf\u00e9"},
      {"equals in value", "[UA]\nURL=https://h/p?a=b\n", u"UA", u"URL", u"https://h/p?a=b"},
      {"empty value", "[UA]\nId=\n", u"UA", u"Id", u""},
      {"no final line end", "[UA]\nId=end", u"UA", u"Id", u"end"},
      {"section with junk after ]", "[UA] ; note\nId=j\n", u"UA", u"Id", u"j"},
      {"unterminated section", "[UA\nId=u\n", u"UA", u"Id", u"u"},
      {"line without equals", "[UA]\nId\n", u"UA", u"Id", u"<default>"},
      {"key before any section", "Id=orphan\n[UA]\n", u"UA", u"Id", u"<default>"},
      {"other section", "[install]\nId=x\n", u"UA", u"Id", u"<default>"},
      {"key only in a later, other section", "[UA]\nX=1\n[install]\nId=x\n", u"UA", u"Id", u"<default>"},
      {"a later section's own key", "[UA]\nId=ua\n[install]\nId=x\n", u"install", u"Id", u"x"},
      {"one double quote", "[UA]\nId=\"\n", u"UA", u"Id", u"\""},
      {"one single quote", "[UA]\nId= ' \n", u"UA", u"Id", u"'"},
      {"a ; line is a comment, not a key", "[UA]\n;Id=c\n", u"UA", u";Id", u"<default>"},
      {"a # line is a key", "[UA]\n#Id=h\n", u"UA", u"#Id", u"h"},
      {"missing key", "[UA]\nURL=x\n", u"UA", u"Id", u"<default>"},
      {"empty file", "", u"UA", u"Id", u"<default>"},
      {"UTF-16LE", Utf16File(u"; c\r\n[ua]\r\n Id = \"caf\u00e9 \U0001F600\" \r\n"), u"UA", u"Id",
       u"caf\u00e9 \U0001F600"},
      {"UTF-16LE, LF, no final line end", Utf16File(u"[UA]\nX=1\nId=le"), u"UA", u"Id", u"le"},
      {"UTF-16LE, lone surrogate kept", Utf16File(u"[UA]\nId=a\xD800z\n"), u"UA", u"Id", u"a\xD800z"},
      {"UTF-16LE, stray odd last byte", Utf16File(u"[UA]\nId=odd\n") + "\x41", u"UA", u"Id", u"odd"},
      {"UTF-16BE", Utf16File(u"[UA]\r\nId=big\u00e9\r\n", true), u"UA", u"Id", u"big\u00e9"},
      {"UTF-16 mark only", Utf16File(u""), u"UA", u"Id", u"<default>"},
      {"UTF-16 without a mark is not UTF-16", Utf16File(u"[UA]\nId=w\n").substr(2), u"UA", u"Id", u"<default>"},
  };
  for (const Case& c : cases) {
    WriteFile(File(), c.file);
    EXPECT_EQ(Read(c.section, c.key), c.expected) << c.name;
  }
  WriteFile(File(), std::string("\0\x01[\xFE]\0=\n[UA]\0\nId\0=\0\n", 20));
  EXPECT_EQ(Read(u"UA", u"Id"), u"<default>") << "binary";
  fs::remove(File());
  EXPECT_EQ(Read(u"UA", u"Id"), u"<default>") << "missing file";
  EXPECT_EQ(Read(u"UA", u"Id", nullptr), u"") << "null default";
}

TEST_F(IniFileTest, CutsAtTheBufferAndReportsSizeLessOne) {
  WriteFile(File(), "[s]\nk=0123456789\n");
  struct Case {
    std::uint32_t size;
    std::uint32_t count;
    const char16_t* text;
  };
  for (const Case& c : {Case{5, 4, u"0123"}, Case{10, 9, u"012345678"}, Case{11, 10, u"0123456789"},
                        Case{64, 10, u"0123456789"}, Case{1, 0, u""}}) {
    std::vector<char16_t> buffer(c.size, u'#');
    ASSERT_EQ(GetPrivateProfileString(u"s", u"k", u"", buffer.data(), c.size, U(File())), c.count) << c.size;
    EXPECT_EQ(std::u16string(buffer.data()), c.text) << c.size;
  }
  char16_t untouched = u'#';
  EXPECT_EQ(GetPrivateProfileString(u"s", u"k", u"", &untouched, 0, U(File())), 0u);
  EXPECT_EQ(untouched, u'#');
  char16_t small[4];
  EXPECT_EQ(GetPrivateProfileString(u"s", u"none", u"defaultvalue", small, 4, U(File())), 3u);
  EXPECT_EQ(std::u16string(small), u"def");
}

TEST_F(IniFileTest, ReadsIntegersAsNonNegativeDecimalPrefixes) {
  struct Case {
    const char* line;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"v=1", 1},
      {"v=01", 1},
      {"v=2", 2},
      {"v=yes", 0},
      {"v=true", 0},
      {"v= 42 ", 42},
      {"v=42abc", 42},
      {"v=-5", 0},
      {"v=+3", 0},
      {"v=\"7\"", 7},
      {"v=4294967295", 4294967295u},
      {"v=99999999999", 0xFFFFFFFFu},
      {"v=", 77},
      {"w=1", 77},
  };
  for (const Case& c : cases) {
    WriteFile(File(), std::string("[s]\n") + c.line + "\n");
    EXPECT_EQ(GetPrivateProfileInt(u"s", u"v", 77, U(File())), c.expected) << c.line;
  }
  fs::remove(File());
  EXPECT_EQ(GetPrivateProfileInt(u"s", u"v", 300000, U(File())), 300000u);
}

TEST_F(IniFileTest, WritesKeepEveryOtherByteAndTheLineEndStyle) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file yet
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    std::string after;
  };
  const Case cases[] = {
      {"replace in place, CRLF", "; top\r\n[UA]\r\nId=x\r\nEnabled = 0 \r\n\r\n[install]\r\nphash=p\r\n", u"UA",
       u"enabled", u"1", "; top\r\n[UA]\r\nId=x\r\nEnabled=1\r\n\r\n[install]\r\nphash=p\r\n"},
      {"indent kept", "[UA]\n  Enabled=0\n", u"UA", u"Enabled", u"1", "[UA]\n  Enabled=1\n"},
      {"tab indent kept", "[UA]\n\t \tEnabled=0\n", u"UA", u"Enabled", u"1", "[UA]\n\t \tEnabled=1\n"},
      {"key added to the first of repeated sections", "[UA]\nId=x\n[install]\np=1\n[UA]\nN=2\n", u"UA", u"Enabled",
       u"1", "[UA]\nId=x\nEnabled=1\n[install]\np=1\n[UA]\nN=2\n"},
      {"key added before trailing blank lines", "[UA]\nId=x\n\n\n", u"UA", u"Enabled", u"1",
       "[UA]\nId=x\nEnabled=1\n\n\n"},
      {"key added where a later, other section has it", "[UA]\nX=1\n[install]\nId=y\n", u"UA", u"Id", u"z",
       "[UA]\nX=1\nId=z\n[install]\nId=y\n"},
      {"key of a later section replaced there", "[UA]\nId=x\n[install]\nId=y\n", u"install", u"Id", u"z",
       "[UA]\nId=x\n[install]\nId=z\n"},
      {"first duplicate replaced", "[UA]\nEnabled=0\nEnabled=5\n", u"UA", u"Enabled", u"1",
       "[UA]\nEnabled=1\nEnabled=5\n"},
      {"key added after the section's last line", "[UA]\nId=x\n\n; next\n[install]\nphash=p\n", u"UA", u"Enabled", u"1",
       "[UA]\nId=x\n\n; next\nEnabled=1\n[install]\nphash=p\n"},
      {"key added to an empty section", "[install]\n[UA]\nId=x\n", u"install", u"tracking", u"0",
       "[install]\ntracking=0\n[UA]\nId=x\n"},
      {"key added at the end without LF", "[UA]\r\nId=x", u"UA", u"Enabled", u"1", "[UA]\r\nId=x\r\nEnabled=1\r\n"},
      {"section added, CRLF kept", "[UA]\r\nId=x\r\n", u"install", u"tracking", u"1",
       "[UA]\r\nId=x\r\n[install]\r\ntracking=1\r\n"},
      {"section added after a last line without LF", "[UA]\nId=x", u"install", u"tracking", u"1",
       "[UA]\nId=x\n[install]\ntracking=1\n"},
      {"BOM kept", "\xEF\xBB\xBF[UA]\nEnabled=0\n", u"UA", u"Enabled", u"1", "\xEF\xBB\xBF[UA]\nEnabled=1\n"},
      {"blank-edged value quoted", "[UA]\nId=x\n", u"UA", u"Id", u" a b ", "[UA]\nId=\" a b \"\n"},
      {"quoted-looking value quoted", "[UA]\n", u"UA", u"Id", u"\"q\"", "[UA]\nId=\"\"q\"\"\n"},
      {"new file", std::nullopt, u"UA", u"Enabled", u"1", "[UA]\nEnabled=1\n"},
      {"UTF-16LE replaced in place, CRLF", Utf16File(u"; \u00e9\r\n[UA]\r\n  Enabled = 0\r\nId=x\r\n"), u"UA",
       u"Enabled", u"1\u00e9", Utf16File(u"; \u00e9\r\n[UA]\r\n  Enabled=1\u00e9\r\nId=x\r\n")},
      {"UTF-16LE key added", Utf16File(u"[UA]\r\nId=x\r\n[install]\r\n"), u"UA", u"Enabled", u"1",
       Utf16File(u"[UA]\r\nId=x\r\nEnabled=1\r\n[install]\r\n")},
      {"UTF-16LE section added after a last line without LF", Utf16File(u"[UA]\nId=x"), u"install", u"tracking", u"0",
       Utf16File(u"[UA]\nId=x\n[install]\ntracking=0\n")},
      {"UTF-16LE lone surrogate elsewhere kept", Utf16File(u"[UA]\nN=\xDC00\nEnabled=0\n"), u"UA", u"Enabled", u"1",
       Utf16File(u"[UA]\nN=\xDC00\nEnabled=1\n")},
      {"UTF-16LE stray odd byte stays last", Utf16File(u"[UA]\n") + "\x41", u"install", u"tracking", u"1",
       Utf16File(u"[UA]\n[install]\ntracking=1\n") + "\x41"},
      {"UTF-16BE", Utf16File(u"[UA]\r\nEnabled=0\r\n", true), u"install", u"tracking", u"1",
       Utf16File(u"[UA]\r\nEnabled=0\r\n[install]\r\ntracking=1\r\n", true)},
  };
  for (const Case& c : cases) {
    fs::remove(File());
    if (c.before) WriteFile(File(), *c.before);
    ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, U(File()))) << c.name;
    EXPECT_EQ(ReadFile(File()), c.after) << c.name;
    char16_t buffer[64];
    const std::uint32_t n = GetPrivateProfileString(c.section, c.key, u"", buffer, 64, U(File()));
    EXPECT_EQ(std::u16string(buffer, n), c.value) << c.name << ": reads back";
  }
  for (const std::string& name : DirectoryEntries()) EXPECT_NE(name[0], '.') << "temporary file left: " << name;
}

TEST_F(IniFileTest, RefusesWritesThatCannotBeMadeSafely) {
  WriteFile(File(), "[UA]\nId=x\n");
  struct Case {
    const char* name;
    std::u16string section, key, value;
  };
  const Case cases[] = {
      {"empty section", u"", u"k", u"v"},
      {"empty key", u"UA", u"", u"v"},
      {"LF in value", u"UA", u"k", u"a\nId=evil"},
      {"CR in value", u"UA", u"k", u"a\rb"},
      {"NUL in value", u"UA", u"k", std::u16string(u"a\0b", 3)},
      {"] in section", u"U]A", u"k", u"v"},
      {"LF in section", u"U\nA", u"k", u"v"},
      {"= in key", u"UA", u"k=x", u"v"},
      {"[ starts key", u"UA", u"[k", u"v"},
      {"; starts key", u"UA", u";k", u"v"},
  };
  for (const Case& c : cases) EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, U(File()))) << c.name;
  EXPECT_EQ(ReadFile(File()), "[UA]\nId=x\n");

  WriteFile(Root() / "blocker", "x");
  EXPECT_FALSE(WritePrivateProfileString(u"UA", u"k", u"v", U(Root() / "blocker/install.cfg"))) << "no directory";
  EXPECT_FALSE(WritePrivateProfileString(u"UA", u"k", u"v", U(Root() / "missing/install.cfg"))) << "no directory";
  EXPECT_FALSE(WritePrivateProfileString(u"UA", u"k", u"v", U(AppDir()))) << "a directory";
  EXPECT_FALSE(WritePrivateProfileString(u"UA", u"k", u"v", u"")) << "empty path";
}

}  // namespace
}  // namespace gat::testing

#pragma once
// The cases whose Windows answers tests/data/windows_answers.tsv records, in
// one list shared by the recorder (windows_answers_record_win.cpp, run under
// Windows or Wine) and the test that checks the library's answers against
// the record in both trees (windows_answers_test.cpp).
//
// A line of the record: group, case, answer, separated by tabs. The case is
// space-separated tokens whose texts are hexadecimal: UTF-16 units as four
// digits each, bytes as two, "-" for the empty text. Groups and cases:
//   codepage  mb CP STRICT BYTES        -> UNITS | fail
//             wc CP STRICT UNITS        -> BYTES | fail
//   number    wcstod TEXT               -> VALUE(%a) END
//             wcstol BASE TEXT          -> VALUE END
//   format    i|q|f|s FORMAT ARG        -> UNITS (ARG: decimal, %a, text)
//   message   SIGNATURE MESSAGE ARGS... -> UNITS | fail (SIGNATURE: the
//             argument kinds, s text, i int, p pointer-sized, "-" none)
//   path      rel FROMDIR TODIR FROM TO -> UNITS | fail
//             canon PATH                -> UNITS | fail
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gat::testing::oracle {

inline std::string Hex(const std::u16string& s) {
  if (s.empty()) return "-";
  std::string out;
  char b[8];
  for (char16_t c : s) {
    std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(c));
    out += b;
  }
  return out;
}

inline std::string HexBytes(const std::string& s) {
  if (s.empty()) return "-";
  std::string out;
  char b[4];
  for (char c : s) {
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(c));
    out += b;
  }
  return out;
}

inline std::u16string Unhex(const std::string& h) {
  std::u16string out;
  if (h == "-") return out;
  for (std::size_t i = 0; i + 4 <= h.size(); i += 4)
    out.push_back(static_cast<char16_t>(std::stoul(h.substr(i, 4), nullptr, 16)));
  return out;
}

inline std::string UnhexBytes(const std::string& h) {
  std::string out;
  if (h == "-") return out;
  for (std::size_t i = 0; i + 2 <= h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::vector<std::string> Split(const std::string& s, char by) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(by, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

inline std::string DoubleText(double d) {
  char b[40];
  std::snprintf(b, sizeof b, "%a", d);
  return b;
}

struct Case {
  std::string group;
  std::string text;  // the case tokens, space-separated
};

// Every case, generated the same way on every run.
inline std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto add = [&](const char* group, std::string text) { cases.push_back({group, std::move(text)}); };

  // Code pages: every high byte of the pages that differ most, both ways.
  const unsigned pages[] = {874, 932, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
  for (unsigned cp : pages) {
    for (int strict = 0; strict < 2; ++strict) {
      for (unsigned b = 0x80; b <= 0xFF; ++b)
        add("codepage", "mb " + std::to_string(cp) + " " + std::to_string(strict) + " " +
                            HexBytes(std::string(1, static_cast<char>(b))));
      for (unsigned u = 0x80; u <= 0x9F; ++u)
        add("codepage", "wc " + std::to_string(cp) + " " + std::to_string(strict) + " " +
                            Hex(std::u16string(1, static_cast<char16_t>(u))));
    }
  }
  for (const char* bytes : {"\x80\x81\x8D\x8F\x90\x9D", "caf\xE9 \x80"})
    add("codepage", "mb 1252 0 " + HexBytes(bytes));
  add("codepage", "mb 1251 0 " + HexBytes("\xC0\x98"));
  for (int strict = 0; strict < 2; ++strict)
    add("codepage", "wc 1255 " + std::to_string(strict) + " " + Hex(u"\u05BA"));
  add("codepage", "mb 932 0 " + HexBytes("\x80\x82\xA0\x93\xFA"));

  // Numbers.
  for (const char16_t* t : {u"1.5",
                            u"  -2.25e2xyz",
                            u"+.5",
                            u"5.",
                            u"1e",
                            u"1e+",
                            u"1E-2",
                            u"1d2",
                            u"1D-2",
                            u"2.5d+3",
                            u"1d",
                            u"-3d1x",
                            u"0x1.8p1",
                            u"0X10",
                            u"0x1d2",
                            u"0x",
                            u"inf",
                            u"-Infinity",
                            u"nan",
                            u"1e400",
                            u"1e-400",
                            u"4.9e-324",
                            u"0.1",
                            u"1,5",
                            u"",
                            u".",
                            u"e5",
                            u"-0",
                            u"12345678901234567890.5e-10",
                            u"1.7976931348623157e308"})
    add("number", "wcstod " + Hex(t));
  for (int base : {0, 10, 16})
    for (const char16_t* t : {u"42", u"-42", u"+7", u"  12abc", u"0x1F", u"017", u"08", u"2147483647", u"2147483648",
                              u"-2147483649", u"zz", u"", u"0x", u"- 1"})
      add("number", "wcstol " + std::to_string(base) + " " + Hex(t));

  // The formatter.
  for (const char16_t* f :
       {u"%d", u"%5d", u"%-5d|", u"%05d", u"%+d", u"% d", u"%x", u"%#X", u"%o", u"%u", u"%ld", u"%hd"})
    for (int v : {0, 42, -42, 65535}) add("format", "i " + Hex(f) + " " + std::to_string(v));
  for (const char16_t* f : {u"%I64d", u"%lld", u"%I64x"})
    for (long long v : {0LL, -1LL, 1234567890123456789LL}) add("format", "q " + Hex(f) + " " + std::to_string(v));
  for (const char16_t* f : {u"%f", u"%.2f", u"%e", u"%g", u"%G", u"%10.3f", u"%-8.1e|", u"%Lf", u"%Lg", u"%Le", u"%a"})
    for (double v : {0.0, 1.5, -0.25, 123456.789, 1e-5, 1e21, 0.1}) add("format", "f " + Hex(f) + " " + DoubleText(v));
  for (const char16_t* f : {u"%s", u"%10s|", u"%-10s|", u"%.3s", u"%ls", u"%ws"})
    for (const char16_t* v : {u"", u"abc", u"wide text"}) add("format", "s " + Hex(f) + " " + Hex(v));

  // Messages.
  add("message", "- " + Hex(u"hello"));
  add("message", "- " + Hex(u"%1!%!"));
  add("message", "- " + Hex(u"100%% a%.%!% b%n%r%t%q"));
  add("message", "- " + Hex(u"abc%0def"));
  add("message", "s " + Hex(u"a=%1") + " " + Hex(u"x"));
  add("message", "s " + Hex(u"[%1!-5s!]") + " " + Hex(u"ab"));
  add("message", "ss " + Hex(u"%2 %1 %2") + " " + Hex(u"a") + " " + Hex(u"b"));
  add("message", "i " + Hex(u"n=%1!d! x=%1!x!") + " 255");
  add("message", "i " + Hex(u"%1!5d!|") + " -42");
  add("message", "pi " + Hex(u"a%1!%!b %2!d!") + " 0 5");

  // Paths: a relative path between every two of a set of folders and files,
  // every way round; canonical forms of common shapes.
  const char16_t* places[] = {u"C:\\",
                              u"C:\\a\\",
                              u"C:\\a\\b\\",
                              u"C:\\a\\b",
                              u"C:\\a\\c\\f.txt",
                              u"C:\\A\\B\\",
                              u"D:\\a\\",
                              u"\\\\srv\\share\\a\\",
                              u"\\\\srv\\share\\b\\f",
                              u"a\\b\\",
                              u"a\\c"};
  for (const char16_t* from : places)
    for (const char16_t* to : places)
      for (int fromDir = 0; fromDir < 2; ++fromDir)
        for (int toDir = 0; toDir < 2; ++toDir)
          add("path", "rel " + std::to_string(fromDir) + " " + std::to_string(toDir) + " " + Hex(from) + " " + Hex(to));
  for (const char16_t* p :
       {u"C:\\a\\.\\b\\..\\c", u"C:\\a\\b\\..", u"C:\\a\\b\\.", u"C:\\..\\a", u"\\\\srv\\share\\..\\x", u"C:\\a\\\\b",
        u"C:\\a\\...\\b", u"C:\\", u"", u"C:\\Program Files\\Vendor\\..\\Tool\\"})
    add("path", "canon " + Hex(p));
  return cases;
}

}  // namespace gat::testing::oracle

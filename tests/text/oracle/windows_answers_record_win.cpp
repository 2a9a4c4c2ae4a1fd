// Records the Windows answers of the shared case list (windows_answers.h)
// into the file named by its argument: the system's MultiByteToWideChar,
// WideCharToMultiByte, ucrtbase's wcstod, wcstol and wide formatter,
// FormatMessageW and shlwapi's path functions. Run it under Windows (or Wine)
// to renew tests/data/windows_answers.tsv:
//   build/win/wine-run.sh build/win/gat-record-windows-answers.exe Z:\path\to\windows_answers.tsv
#include <windows.h>
#include <shlwapi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>

#include "text/oracle/windows_answers.h"

namespace {

using namespace gat::testing::oracle;

// Works because wchar_t is 16 bits wide on Windows. The pointer is borrowed from s: a call such as
// W(Unhex(...)) is good only until the full expression ends, so a result that is needed later must
// come from a named string.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
// The explicit length keeps NUL units inside an answer. The one-argument form stops at the first
// NUL and serves the path functions, which report no length.
std::u16string U(const wchar_t* s, std::size_t n) { return std::u16string(reinterpret_cast<const char16_t*>(s), n); }
std::u16string U(const wchar_t* s) { return U(s, std::wcslen(s)); }

using UcrtFormat = int(__cdecl*)(unsigned long long, wchar_t*, size_t, const wchar_t*, void*, va_list);
using Wcstod = double(__cdecl*)(const wchar_t*, wchar_t**);
using Wcstol = long(__cdecl*)(const wchar_t*, wchar_t**, int);
// Loaded once and never freed, so the function pointers that callers keep in static variables stay
// valid for the whole run.
HMODULE Ucrtbase() {
  static HMODULE m = ::LoadLibraryW(L"ucrtbase.dll");
  return m;
}
// F has to match the export's real signature and calling convention; the casts switch off every
// compile-time check of that.
template <typename F>
F Find(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(Ucrtbase(), name)));
}

// The argument after the format is read by the conversion in the format alone, so Answer converts
// the token to int, long long, double or text before calling. A negative count becomes "fail".
std::string Format(const std::u16string& format, ...) {
  static const UcrtFormat f = Find<UcrtFormat>("__stdio_common_vswprintf");
  wchar_t buf[512];
  va_list args;
  va_start(args, format);
  // _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR | _LEGACY_WIDE_SPECIFIERS
  const int n = f(0x2 | 0x4, buf, std::size(buf), W(format), nullptr, args);
  va_end(args);
  return n < 0 ? "fail" : Hex(U(buf, static_cast<std::size_t>(n)));
}

std::string Message(const std::u16string& message, ...) {
  wchar_t buf[512];
  va_list args;
  va_start(args, message);
  // Without FORMAT_MESSAGE_ARGUMENT_ARRAY the inserts are read from the va_list. The call returns
  // 0 for failure, so a count of 0 is recorded as "fail", not as "-".
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_STRING, W(message), 0, 0, buf, 512, &args);
  va_end(args);
  return n == 0 ? "fail" : Hex(U(buf, n));
}

// The first token picks the call, except in the format and message groups: both use "i" and "s" as
// first tokens, so they are told apart by c.group.
std::string Answer(const Case& c) {
  const std::vector<std::string> t = Split(c.text, ' ');
  if (t[0] == "mb") {
    const std::string bytes = UnhexBytes(t[3]);
    wchar_t out[64];
    // The length is passed explicitly, so no terminator is converted or counted in n.
    const int n = ::MultiByteToWideChar(std::stoul(t[1]), t[2] == "1" ? MB_ERR_INVALID_CHARS : 0, bytes.data(),
                                        static_cast<int>(bytes.size()), out, 64);
    return n == 0 ? "fail" : Hex(U(out, static_cast<std::size_t>(n)));
  }
  if (t[0] == "wc") {
    // The library's contract: no look-alikes; strict fails where the
    // default character was used.
    const std::u16string units = Unhex(t[3]);
    char out[64];
    BOOL used = FALSE;
    const int n = ::WideCharToMultiByte(std::stoul(t[1]), WC_NO_BEST_FIT_CHARS, W(units),
                                        static_cast<int>(units.size()), out, 64, "?", &used);
    if (n == 0 || (t[2] == "1" && used)) return "fail";
    return HexBytes(std::string(out, static_cast<std::size_t>(n)));
  }
  if (t[0] == "wcstod") {
    static const Wcstod f = Find<Wcstod>("wcstod");
    const std::u16string text = Unhex(t[1]);
    wchar_t* end = nullptr;
    const double v = f(W(text), &end);
    // The end is stored as a count of units, since a pointer means nothing in the record: "
    // -2.25e2xyz" gives -225 and 9, two spaces plus seven units.
    return DoubleText(v) + " " + std::to_string(end - W(text));
  }
  if (t[0] == "wcstol") {
    static const Wcstol f = Find<Wcstol>("wcstol");
    const std::u16string text = Unhex(t[2]);
    wchar_t* end = nullptr;
    // long has 32 bits here, so "2147483648" in base 10 is clamped to 2147483647 while the end
    // still moves past all 10 digits.
    const long v = f(W(text), &end, std::stoi(t[1]));
    return std::to_string(v) + " " + std::to_string(end - W(text));
  }
  if (c.group == "format") {
    const std::u16string format = Unhex(t[1]);
    if (t[0] == "i") return Format(format, std::stoi(t[2]));
    if (t[0] == "q") return Format(format, std::stoll(t[2]));
    if (t[0] == "f") return Format(format, std::strtod(t[2].c_str(), nullptr));
    return Format(format, W(Unhex(t[2])));
  }
  if (c.group == "message") {
    const std::u16string message = Unhex(t[1]);
    if (t[0] == "-") return Message(message);
    if (t[0] == "s") return Message(message, W(Unhex(t[2])));
    if (t[0] == "ss") return Message(message, W(Unhex(t[2])), W(Unhex(t[3])));
    if (t[0] == "i") return Message(message, std::stoi(t[2]));
    // The cast gives the first argument full pointer width in the variable argument list; the
    // second stays an int.
    if (t[0] == "pi") return Message(message, static_cast<INT_PTR>(std::stoll(t[2])), std::stoi(t[3]));
  }
  if (t[0] == "rel") {
    wchar_t out[MAX_PATH + 1] = {};
    const BOOL ok = ::PathRelativePathToW(out, W(Unhex(t[3])), t[1] == "1" ? FILE_ATTRIBUTE_DIRECTORY : 0,
                                          W(Unhex(t[4])), t[2] == "1" ? FILE_ATTRIBUTE_DIRECTORY : 0);
    return ok ? Hex(U(out)) : "fail";
  }
  if (t[0] == "canon") {
    wchar_t out[MAX_PATH + 1] = {};
    return ::PathCanonicalizeW(out, W(Unhex(t[1]))) ? Hex(U(out)) : "fail";
  }
  std::fprintf(stderr, "unknown case: %s\n", c.text.c_str());
  // Stops the run, so that a case nobody answers never gets a line in the record.
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.tsv\n", argv[0]);
    return 2;
  }
  // Binary mode keeps each line end a lone '\n'. The test splits lines with getline in binary mode
  // too, and a '\r' would stick to the answer and break the comparison.
  std::ofstream out(argv[1], std::ios::binary);
  out << "# Windows answers of the cases of tests/text/oracle/windows_answers.h, recorded by\n"
         "# windows_answers_record_win.cpp (here under Wine). group<TAB>case<TAB>answer\n";
  int count = 0;
  for (const Case& c : Cases()) {
    out << c.group << '\t' << c.text << '\t' << Answer(c) << '\n';
    ++count;
  }
  std::printf("%d answers recorded\n", count);
  return out ? 0 : 1;
}

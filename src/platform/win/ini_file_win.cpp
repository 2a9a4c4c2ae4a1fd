// Initialization files on Windows: the portable INI document over the Win32
// file calls, not the profile API. The profile API reads a UTF-8 file without
// a byte-order mark as the ANSI code page and writes characters outside that
// code page as '?'; this reader and writer agree with it on every file it
// writes and never lose a character. The encodings, as read:
//   - a byte-order mark (UTF-8, UTF-16 LE or BE) decides;
//   - without one, text that is valid UTF-8 is UTF-8 (ASCII is both);
//   - other text is in the ANSI code page, as installers and the profile
//     API write it (unless the ANSI code page is UTF-8 itself).
// Writes keep the file's encoding. An ANSI file takes a new value only when
// every character of the file survives the way back into the code page;
// otherwise the write fails and the file stays as it was. A new file is
// UTF-8 without a mark while its text is ASCII (which the profile API reads
// alike) and UTF-16 LE with a mark otherwise.

#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "platform/win/windows_api.h"
#include "text/ini_document.h"

namespace gat::platform {
namespace {

constexpr char kUtf16LeMark[] = "\xFF\xFE";

bool HasMark(std::string_view bytes) noexcept {
  return bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

bool IsUtf8(std::string_view bytes) noexcept {
  return bytes.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                                static_cast<int>(bytes.size()), nullptr, 0) != 0;
}

// True for text without a mark that is not UTF-8: the ANSI code page's.
bool IsAnsi(std::string_view bytes) noexcept { return !HasMark(bytes) && ::GetACP() != CP_UTF8 && !IsUtf8(bytes); }

// ANSI text as the document of a UTF-16 LE file (mark included), by the
// library's code-page rule: a sequence the code page cannot decode is one
// U+FFFD and the byte after it is read again (the system's flags-0
// conversion writes U+30FB at code page 932 and takes the next byte with it).
std::string AnsiToUtf16Document(std::string_view bytes) {
  std::string document(kUtf16LeMark, 2);
  if (bytes.empty()) return document;
  const int length = static_cast<int>(bytes.size());
  const int units = MultiByteToUtf16(kCodePageDefault, 0, bytes.data(), length, nullptr, 0);
  if (units <= 0) return document;
  std::u16string text(static_cast<std::size_t>(units), u'\0');
  MultiByteToUtf16(kCodePageDefault, 0, bytes.data(), length, text.data(), units);
  document.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  return document;
}

// The UTF-16 LE document back in the ANSI code page; false when a character
// has no form there.
bool Utf16DocumentToAnsi(std::string_view document, std::string* out) {
  out->clear();
  document.remove_prefix(2);
  if (document.size() < sizeof(wchar_t)) return true;
  std::wstring text(document.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), document.data(), text.size() * sizeof(wchar_t));
  BOOL usedDefault = FALSE;
  const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), nullptr,
                                      0, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return false;
  out->assign(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), out->data(), n,
                        nullptr, &usedDefault);
  return !usedDefault;
}

bool IsAscii(std::u16string_view text) noexcept {
  for (char16_t c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

IniDocument ini_backend::Document(std::string_view bytes) {
  return IsAnsi(bytes) ? IniDocument(AnsiToUtf16Document(bytes)) : IniDocument(bytes);
}

bool ini_backend::Updated(const std::string* bytes, std::u16string_view section, std::u16string_view key,
                          std::u16string_view value, std::string* out) {
  if (!bytes) {
    const bool ascii = IsAscii(section) && IsAscii(key) && IsAscii(value);
    *out = IniDocument(ascii ? std::string() : std::string(kUtf16LeMark, 2)).WithValue(section, key, value);
    return true;
  }
  if (!IsAnsi(*bytes)) {
    *out = IniDocument(*bytes).WithValue(section, key, value);
    return true;
  }
  // Only a file whose every byte comes back unchanged from UTF-16 is edited
  // through it (a broken double-byte sequence would not).
  const std::string document = AnsiToUtf16Document(*bytes);
  std::string back;
  if (!Utf16DocumentToAnsi(document, &back) || back != *bytes) return false;
  return Utf16DocumentToAnsi(IniDocument(document).WithValue(section, key, value), out);
}

}  // namespace gat::platform

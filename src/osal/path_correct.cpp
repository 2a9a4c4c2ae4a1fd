// RkPath: static checks and repairs of path texts.
#include "osal/path.h"
#include "osal/path_text.h"
#include "text/shell_path.h"
#include "text/wchar_class.h"

namespace RkOSAL {

using gat::osal::IsSeparator;
using gat::osal::View;

namespace {

// What the file-system table does with a character below U+0100: 0 drops
// it, any other value is what is written (itself when kept).
constexpr RkWChar FileSystemCharacter(RkWChar c) noexcept {
  if (c < 0x20 || c == RK_WTEXT('?') || c == 0x7F) return 0;
  switch (c) {
    case RK_WTEXT('"'):
      return RK_WTEXT('\'');
    case RK_WTEXT('*'):
      return RK_WTEXT('-');
    case RK_WTEXT('/'):
      return RK_WTEXT('-');
    case RK_WTEXT(':'):
      return RK_WTEXT(';');
    case RK_WTEXT('<'):
      return RK_WTEXT('(');
    case RK_WTEXT('>'):
      return RK_WTEXT(')');
    case RK_WTEXT('|'):
      return RK_WTEXT('!');
    default:
      return c;
  }
}

// Length up to the first NUL.
int TerminatedLength(const RkString& s) noexcept {
  const std::u16string_view v = View(s);
  const std::size_t nul = v.find(RK_WTEXT('\0'));
  return static_cast<int>(nul == std::u16string_view::npos ? v.size() : nul);
}

}  // namespace

// Filters the text in place and then trims trailing dots. The result reports substitutions only:
// "a*b" becomes "a-b" and gives true, while "a?b" becomes "ab" and gives false, as dropped
// characters and trimmed dots do not count.
bool RkPath::CorrectPathForFileSystem(RkString& path) {
  if (path.IsEmpty()) return false;
  const int length = path.GetLength();
  RkWChar* buffer = path.GetBuffer(length + 1);
  // A colon in second place is taken as a drive prefix and skipped with the character before it;
  // otherwise "C:\x" would come out as "C;\x".
  int read = (buffer[0] != 0 && buffer[1] == RK_WTEXT(':')) ? 2 : 0;
  int written = read;
  bool replaced = false;
  while (buffer[read] != 0) {
    const RkWChar c = buffer[read++];
    if (c >= 0x100) {
      buffer[written++] = c;
      continue;
    }
    const RkWChar mapped = FileSystemCharacter(c);
    // Dropping only advances the read position, so writing never overtakes reading and one buffer
    // is enough.
    if (mapped == 0) continue;
    if (mapped != c) replaced = true;
    buffer[written++] = mapped;
  }
  buffer[written] = 0;
  path.ReleaseBuffer(-1);
  TrimTrailingDots(path);
  return replaced;
}

bool RkPath::CorrectPathForFileSystem(RkPath& path) {
  if (path.IsUNC() || path.IsURL()) return false;
  RkString text = path.ToString();
  const bool replaced = CorrectPathForFileSystem(text);
  path = text;
  return replaced;
}

bool RkPath::CorrectPathComponentForFileSystem(RkString& name) {
  const RkString original(name);
  name.TrimRight();
  // These replacements come before the general pass, which would keep a backslash and would take
  // the colon of "a:b" for a drive prefix. Here "a:b" becomes "a b".
  name.Replace(RK_WTEXT(':'), RK_WTEXT(' '));
  name.Replace(RK_WTEXT('\\'), RK_WTEXT('-'));
  name.Replace(RK_WTEXT('/'), RK_WTEXT('-'));
  // Compared before the general pass, so the result covers only the trimming and the three
  // replacements above.
  const bool changed = View(name) != View(original);
  CorrectPathForFileSystem(name);
  return changed;
}

bool RkPath::CheckAndRepairLocalPath(RkString& path) {
  const std::u16string_view text = View(path);
  std::u16string repaired;
  repaired.reserve(text.size());
  for (RkWChar c : text) {
    // Slashes are converted first so that mixed runs collapse too: "C:/a/\b" becomes "C:\a\b". A
    // leading double backslash also shrinks to one, so a UNC path does not keep its form.
    if (c == RK_WTEXT('/')) c = RK_WTEXT('\\');
    if (c == RK_WTEXT('\\') && !repaired.empty() && repaired.back() == RK_WTEXT('\\')) continue;
    repaired.push_back(c);
  }
  if (repaired == text) return false;
  path = gat::osal::MakeString(repaired);
  return true;
}

bool RkPath::ConvertFromAlternativePathSeparator(RkString& path) {
  return path.Replace(RK_WTEXT('/'), RK_WTEXT('\\')) > 0;
}

void RkPath::VerifyTrailingPathSeparator(RkString& text) {
  // Empty text stays empty, so a missing directory does not turn into the root directory.
  if (!text.IsEmpty() && !IsSeparator(text[text.GetLength() - 1])) text += PathSeparator;
}

void RkPath::VerifyLeadingPathSeparator(RkString& text) {
  if (!text.IsEmpty() && !IsSeparator(text[0])) text.Insert(0, PathSeparator);
}

void RkPath::VerifyTrailingBackSlash(RkString& text) { VerifyTrailingPathSeparator(text); }

void RkPath::VerifyLeadingBackSlash(RkString& text) { VerifyLeadingPathSeparator(text); }

void RkPath::VerifyLeadingPeriod(RkString& text) {
  if (!text.IsEmpty() && text[0] != RK_WTEXT('.')) text.Insert(0, RK_WTEXT('.'));
}

void RkPath::VerifyRootColon(RkString& root) {
  if (root.IsEmpty()) return;
  const std::u16string_view text = View(root);
  if (gat::platform::PathIsUNC(text) || gat::platform::PathIsURL(text)) return;
  int n = root.GetLength();
  while (n > 0 && IsSeparator(root[n - 1])) --n;
  // "C:\" is cut to "C:" and needs no colon; a lone separator ends up empty and gets none.
  if (n < root.GetLength()) root = root.Left(n);
  if (root.IsEmpty()) return;
  const int colon = root.Find(RK_WTEXT(':'));
  if (colon < 0 || colon != root.GetLength() - 1) root += m_sRootColon;
}

void RkPath::RemoveTrailingPathSeparator(RkString& text) {
  int n = text.GetLength();
  while (n > 0 && text[n - 1] == RK_WTEXT('\\')) --n;
  if (n < text.GetLength()) text = text.Left(n);
}

void RkPath::TrimTrailingDots(RkString& text) {
  int n = text.GetLength();
  // One final backslash is set aside and put back later, so "dir..\" becomes "dir\".
  const bool separator = n > 0 && text[n - 1] == RK_WTEXT('\\');
  if (separator) --n;
  while (n > 0 && text[n - 1] == RK_WTEXT('.')) --n;
  if (n == text.GetLength() - (separator ? 1 : 0)) return;  // no dot removed
  RkString trimmed = text.Left(n);
  if (separator) trimmed += PathSeparator;
  text = trimmed;
}

void RkPath::TrimTrailingSpaces(RkString& text) {
  int n = TerminatedLength(text);
  if (n > 0 && text[n - 1] == RK_WTEXT('\\')) {
    while (n > 0 && text[n - 1] == RK_WTEXT('\\')) --n;
  }
  while (n > 0 && gat::platform::AsciiIsSpace(text[n - 1])) --n;
  if (n < text.GetLength()) text = text.Left(n);
}

}  // namespace RkOSAL

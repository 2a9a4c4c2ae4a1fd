// RkPath: questions about one path and relations between two.
#include <string>

#include "osal/osal_text.h"
#include "osal/path.h"
#include "osal/path_text.h"
#include "text/shell_path.h"

namespace RkOSAL {

using gat::osal::MakeString;
using gat::osal::View;

namespace {

// The text, without its trailing backslashes when the directory is "\"
// (so "\\srv\" and "\\srv\share\" read as server and server-share texts).
std::u16string_view UNCTestText(std::u16string_view text, const RkString& dir) {
  if (dir == RkPath::PathSeparator) {
    while (!text.empty() && text.back() == RK_WTEXT('\\')) text.remove_suffix(1);
  }
  return text;
}

bool EqualNoCase(const RkString& a, const RkString& b) { return a.CompareNoCase(b.c_str()) == 0; }

}  // namespace

// --- kind --------------------------------------------------------------------

bool RkPath::IsUNC() const { return gat::platform::PathIsUNC(View(m_sFullPath)); }
bool RkPath::IsURL() const { return gat::platform::PathIsURL(View(m_sFullPath)); }
bool RkPath::IsNetwork() const { return IsURL() || IsUNC(); }

bool RkPath::IsUNCServer() const { return gat::platform::PathIsUNCServer(UNCTestText(View(m_sFullPath), DirRef())); }

bool RkPath::IsUNCServerShare() const {
  return gat::platform::PathIsUNCServerShare(UNCTestText(View(m_sFullPath), DirRef()));
}

EPathType RkPath::GetPathType() const {
  if (IsUNC()) return ePathTypeUNC;
  if (IsURL()) return ePathTypeURL;
  const RkString& root = RootRef();
  if (root.IsEmpty()) return ePathTypeRelative;
  return GetDriveNumberFromRoot(root) != eDriveInvalid ? ePathTypeLocal : ePathTypeInvalid;
}

// --- shape -------------------------------------------------------------------

bool RkPath::IsRelative() const { return RootRef().IsEmpty() != 0; }

bool RkPath::IsRelative(const RkString& text) { return RkPath(text).IsRelative(); }

bool RkPath::IsRoot() const {
  if (gat::platform::PathIsRoot(View(m_sFullPath))) return true;
  return !RootRef().IsEmpty() && DirRef().IsEmpty() && FileNameRef().IsEmpty() && ExtRef().IsEmpty();
}

bool RkPath::IsDirectory() const {
  return !m_sFullPath.IsEmpty() && !DirRef().IsEmpty() && FileNameRef().IsEmpty() && ExtRef().IsEmpty();
}

bool RkPath::IsFile() const { return !FileNameRef().IsEmpty() || !ExtRef().IsEmpty(); }

bool RkPath::IsFullPath() const { return !RootRef().IsEmpty() && !DirRef().IsEmpty() && !FileNameRef().IsEmpty(); }

bool RkPath::IsCanonicalized() const {
  // "\.\" (sPathIgnore) and "\..\" (sPathParent) both contain ".\"
  // (sPathLeading), so one search answers for all three.
  return View(m_sFullPath).find(gat::osal::AsUtf16(sPathLeading)) == std::u16string_view::npos;
}

// --- relations ---------------------------------------------------------------

bool RkPath::operator==(const RkPath& other) const {
  if (IsCanonicalized() && other.IsCanonicalized()) return EqualNoCase(m_sFullPath, other.m_sFullPath);
  RkPath a(*this);
  RkPath b(other);
  a.Canonicalize();
  b.Canonicalize();
  return EqualNoCase(a.m_sFullPath, b.m_sFullPath);
}

bool RkPath::operator==(const RkString& text) const { return operator==(RkPath(text)); }
bool RkPath::operator==(const RkWChar* text) const { return operator==(RkPath(text)); }
bool RkPath::operator!=(const RkPath& other) const { return !operator==(other); }
bool RkPath::operator!=(const RkString& text) const { return !operator==(RkPath(text)); }
bool RkPath::operator!=(const RkWChar* text) const { return !operator==(RkPath(text)); }

bool RkPath::IsSameRoot(const RkPath& other) const {
  if (!DirRef().IsEmpty()) {
    if (!other.DirRef().IsEmpty()) {
      return gat::platform::PathIsSameRoot(View(m_sFullPath), View(other.m_sFullPath));
    }
    RkPath rooted(other);
    rooted.AppendDir(PathSeparator);
    return gat::platform::PathIsSameRoot(View(m_sFullPath), View(rooted.m_sFullPath));
  }
  RkPath rooted(*this);
  rooted.AppendDir(PathSeparator);
  return gat::platform::PathIsSameRoot(View(rooted.m_sFullPath), View(other.m_sFullPath));
}

bool RkPath::IsSameRoot(const RkString& text) const { return IsSameRoot(RkPath(text)); }
bool RkPath::IsSameRoot(const RkWChar* text) const { return IsSameRoot(RkPath(text)); }

bool RkPath::IsDirectSubDir(const RkPath& parent) const {
  RkPath copy(*this);
  return copy.GotoParent() && copy == parent;
}

bool RkPath::IsSubPath(const RkPath& ancestor) const {
  if (*this == ancestor) return false;
  return RkPath(GetCommonPath(ancestor)) == ancestor;
}

RkString RkPath::GetCommonPath(const RkPath& other) const {
  RkPath a(*this);
  RkPath b(other);
  a.Canonicalize();
  b.Canonicalize();
  const std::u16string_view text = View(a.m_sFullPath);
  const std::size_t common = gat::platform::PathCommonPrefix(text, View(b.m_sFullPath));
  if (common == 0) return RkString();
  RkString c = MakeString(text.substr(0, common));
  // The common part is this path's own file only when it is the whole text
  // and that text names a file; otherwise it is a directory.
  const bool own_file = common == text.size() && a.IsFile();
  if (!own_file) VerifyTrailingPathSeparator(c);
  return c;
}

RkString RkPath::GetCommonPath(const RkString& text) const { return GetCommonPath(RkPath(text)); }
RkString RkPath::GetCommonPath(const RkWChar* text) const { return GetCommonPath(RkPath(text)); }

RkPath RkPath::GetCommonPath(const RkString& first, const RkString& second) {
  return RkPath(RkPath(first).GetCommonPath(RkPath(second)));
}

bool RkPath::RelativePathTo(const RkPath& target, RkPath& result) const {
  std::u16string relative;
  const bool ok = gat::platform::PathRelativePathTo(View(m_sFullPath), !IsFile(), View(target.m_sFullPath),
                                                    !target.IsFile(), relative);
  result = ok ? MakeString(relative) : RkString();
  return ok;
}

bool RkPath::RelativePathTo(const RkString& target, RkString& result) const {
  RkPath relative;
  if (!RelativePathTo(RkPath(target), relative)) return false;
  result = relative.ToString();
  return true;
}

bool RkPath::RelativePathTo(const RkWChar* target, RkString& result) const {
  return RelativePathTo(RkString(target), result);
}

}  // namespace RkOSAL

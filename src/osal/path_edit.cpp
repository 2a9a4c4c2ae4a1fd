// RkPath: making paths from components, setters, directory steps,
// canonicalisation and combination.
#include "osal/osal_text.h"
#include "osal/path.h"
#include "osal/path_internals.h"
#include "osal/path_text.h"
#include "text/shell_path.h"

namespace RkOSAL {

using gat::osal::EndsWithSeparator;
using gat::osal::IsSeparator;
using gat::osal::View;

namespace {

using gat::osal::PathInternals;
using gat::osal::PathParts;

// MakePath with the current components, some of them replaced by `change`.
template <typename Change>
bool ReplaceParts(RkPath& path, Change change) {
  // The parts are views, so scratch has to live as long as they do, and the new text is composed
  // in full before path is overwritten.
  PathParts parts;
  std::u16string scratch;
  PathInternals::CurrentParts(path, parts, scratch);
  change(parts);
  bool complete = true;
  const RkString text = PathInternals::Compose(parts.root, parts.dir, parts.name, parts.ext, complete);
  path = text;
  // The path has taken the new text even when this is false.
  return complete;
}

// The platform canonicalisation of a directory text.
bool CanonicalizeDirectory(const RkString& dir, RkString& out) {
  std::u16string result;
  if (!gat::platform::PathCanonicalize(View(dir), result)) return false;
  out = gat::osal::MakeString(result);
  return true;
}

RkString DriveRoot(EDriveNumber drive) {
  // Drives count from A, so 2 gives "C:"; a number outside the range gives an empty root.
  if (drive < eDriveA || drive > eDriveZ) return RkString();
  RkString root(static_cast<RkWChar>(RK_WTEXT('A') + drive), 1);
  root += RK_WTEXT(':');
  return root;
}

}  // namespace

bool RkPath::MakePath(const RkString& root, const RkString& dir, const RkString& fileName, const RkString& ext) {
  bool complete = true;
  const RkString text = PathInternals::Compose(View(root), View(dir), View(fileName), View(ext), complete);
  operator=(text);
  return complete;
}

bool RkPath::MakePath(const RkWChar* root, const RkWChar* dir, const RkWChar* fileName, const RkWChar* ext) {
  return MakePath(RkString(root), RkString(dir), RkString(fileName), RkString(ext));
}

bool RkPath::MakePath(EDriveNumber drive, const RkWChar* dir, const RkWChar* fileName, const RkWChar* ext) {
  return MakePath(DriveRoot(drive), RkString(dir), RkString(fileName), RkString(ext));
}

bool RkPath::MakePath(RkPath& path, const RkString& root, const RkString& dir, const RkString& fileName,
                      const RkString& ext) {
  return path.MakePath(root, dir, fileName, ext);
}

// The setters compose from the current components, read in one split.
bool RkPath::SetRoot(const RkString& root) {
  return ReplaceParts(*this, [&](PathParts& parts) { parts.root = View(root); });
}

bool RkPath::SetDir(const RkString& dir) {
  return ReplaceParts(*this, [&](PathParts& parts) { parts.dir = View(dir); });
}

bool RkPath::SetFileName(const RkString& fileName) {
  return ReplaceParts(*this, [&](PathParts& parts) {
    parts.name = View(fileName);
    // Without a name the old extension goes too, so that it is not left standing alone.
    if (fileName.IsEmpty()) parts.ext = {};
  });
}

bool RkPath::SetExt(const RkString& ext) {
  return ReplaceParts(*this, [&](PathParts& parts) { parts.ext = View(ext); });
}

bool RkPath::SetFileNameAndExt(const RkString& text) {
  const std::u16string_view t = View(text);
  // The last dot decides and stays with the extension: "a.tar.gz" gives "a.tar" and ".gz". Text
  // without a dot is all name and clears the extension.
  const std::size_t dot = t.rfind(RK_WTEXT('.'));
  return ReplaceParts(*this, [&](PathParts& parts) {
    parts.name = t.substr(0, dot);
    parts.ext = dot == std::u16string_view::npos ? std::u16string_view{} : t.substr(dot);
  });
}

bool RkPath::SetRootAndDir(const RkString& text) {
  RkString t(text);
  // The separator keeps the last directory apart from the file name: "C:\a" with "b" and ".txt"
  // gives "C:\a\b.txt".
  VerifyTrailingPathSeparator(t);
  t += FileNameRef();
  t += ExtRef();
  operator=(t);
  return true;
}

RkString RkPath::GetDirLastComponent() const {
  RkString d = DirRef();
  RemoveTrailingPathSeparator(d);
  const int last = d.ReverseFind(RK_WTEXT('\\'));
  // "\a\b\" gives "b". A directory without a backslash before its last component, such as "a\",
  // gives an empty text.
  if (last < 0 || last + 1 >= d.GetLength()) return RkString();
  return d.Mid(last + 1);
}

bool RkPath::SetDirLastComponent(const RkString& name) {
  const RkString d = GetDir();
  RkString n(name);
  VerifyTrailingPathSeparator(n);
  if (d.IsEmpty()) return SetDir(n);
  VerifyLeadingPathSeparator(n);
  // The old component is cancelled by a parent step: "\a\b\" with "c" becomes "\a\b\..\c\", which
  // Canonicalize() reduces to "\a\c\". This relies on the directory ending in a separator.
  RkString parent = d + RK_WTEXT("..");
  parent += n;
  if (!SetDir(parent)) return false;
  return Canonicalize();
}

bool RkPath::AppendDir(const RkPath& sub) {
  // Only a pure directory can be appended; a root, file name or extension in sub is refused and
  // this path stays unchanged.
  if (sub.HasRoot() || sub.HasFilename() || sub.HasExtension()) return false;
  RkString s = sub.GetDir();
  VerifyLeadingPathSeparator(s);
  // The dot fits between the two separators, so "\a\" and "\b\" join as "\a\.\b\" and canonicalise
  // to "\a\b\" without a doubled separator.
  RkString joint = DirRef() + RK_WTEXT(".");
  joint += s;
  char16_t dir[gat::platform::kMaxPath + 1];
  const std::size_t length = gat::platform::PathCanonicalize(View(joint), dir);
  if (length == std::u16string_view::npos) return false;
  return ReplaceParts(*this, [&](PathParts& parts) { parts.dir = {dir, length}; });
}

bool RkPath::AppendDir(const RkString& text) {
  RkPath sub;
  sub.SetDir(text);
  return AppendDir(sub);
}

bool RkPath::AppendDir(const RkWChar* text) { return AppendDir(RkString(text)); }

bool RkPath::GotoParent() {
  // The components become authoritative; the text is left as it is until
  // the directory actually changes.
  SplitAllAuthoritative();
  // An empty directory and the root directory have no parent to go to.
  if (m_sDir.IsEmpty() || m_sDir == PathSeparator) return false;
  RkString d(m_sDir);
  VerifyTrailingPathSeparator(d);
  d += RK_WTEXT("..");
  RkString parent;
  if (!CanonicalizeDirectory(d, parent)) return false;
  // Canonicalising "\a\b\.." leaves "\a", so the closing separator is added again. The member
  // changes only after the step has succeeded.
  VerifyTrailingPathSeparator(parent);
  m_sDir = parent;
  RebuildFullPath();
  return true;
}

bool RkPath::Canonicalize() {
  const RkString& d = DirRef();
  // False also means that there was nothing to do, so callers cannot read it as a failure alone.
  if (d.IsEmpty() || d == PathSeparator || IsCanonicalized()) return false;
  char16_t dir[gat::platform::kMaxPath + 1];
  std::size_t length = gat::platform::PathCanonicalize(View(d), dir);
  if (length == std::u16string_view::npos) return false;
  // This may overwrite the terminator, which is why the length is passed on explicitly below.
  if (length > 0 && !IsSeparator(dir[length - 1])) dir[length++] = u'\\';
  // Root, file name and extension as the accessors give them, in one split.
  PathInternals::CacheComponents(*this);
  // Stored after the components are cached, so that caching cannot put the old directory back.
  m_sDir = RkString(gat::osal::AsRkText(dir), static_cast<int>(length));
  m_bDirValid = true;
  RebuildFullPath();
  return true;
}

void RkPath::MakePretty() {
  // The result is ignored because lower-casing applies whether or not the directory changed.
  Canonicalize();
  m_sFullPath.MakeLower();
  if (m_bComponentsValid) {
    // Authoritative components follow the text into lower case.
    m_sRoot.MakeLower();
    m_sDir.MakeLower();
    m_sFileName.MakeLower();
    m_sExt.MakeLower();
  } else {
    Reset();
  }
}

bool RkPath::CombinePath(const RkPath& first, const RkPath& second, RkPath& result) {
  const bool first_rooted = first.HasRoot();
  const bool second_rooted = second.HasRoot();
  if (first_rooted && second_rooted) {
    // Two roots cannot be joined, so the result is emptied as well as refused.
    result = RkString();
    return false;
  }
  if (first_rooted || second_rooted) {
    const RkPath& rooted = first_rooted ? first : second;
    const RkPath& unrooted = first_rooted ? second : first;
    // The rooted path leads whatever the argument order, and its own file name is dropped. "C:\a\"
    // and "\b\c.txt" join as "\a\\b\", which the replacement reduces to "\a\b\", giving
    // "C:\a\b\c.txt".
    RkString dir = rooted.GetDir() + unrooted.GetDir();
    dir.Replace(RK_WTEXT("\\\\"), RK_WTEXT("\\"));
    // The pieces are held in locals before result is written, so result may be the same object as
    // first or second.
    const RkString root = rooted.GetRoot();
    const RkString name = unrooted.GetFileName();
    const RkString ext = unrooted.GetExt();
    return result.MakePath(root, dir, name, ext);
  }
  // With no root on either side the argument order decides, and doubled separators are not reduced
  // here.
  const RkString dir = first.GetDir() + second.GetDir();
  const RkString root = first.GetRoot();
  const RkString name = second.GetFileName();
  const RkString ext = second.GetExt();
  return result.MakePath(root, dir, name, ext);
}

}  // namespace RkOSAL

// RkPath: state, assignment, on-demand splitting and component accessors.
#include "osal/path.h"

#include "osal/path_split.h"
#include "osal/path_text.h"
#include "text/shell_path.h"

namespace RkOSAL {

using gat::osal::MakeString;
using gat::osal::View;

const RkWChar* const RkPath::PathSeparator = RK_WTEXT("\\");
const RkWChar* const RkPath::UPnPProtocol = RK_WTEXT("upnp://");
const RkWChar* const RkPath::m_sSeparatorAlternative = RK_WTEXT("/");
const RkWChar* const RkPath::m_sRootColon = RK_WTEXT(":");
const RkWChar* const RkPath::sPathParent = RK_WTEXT("\\..\\");
const RkWChar* const RkPath::sPathLeading = RK_WTEXT(".\\");
const RkWChar* const RkPath::sPathIgnore = RK_WTEXT("\\.\\");
const ESplitMethod RkPath::m_eSplitMethod = eSplitMethodOnDemand;

RkPath::RkPath()
    : m_bComponentsValid(false), m_bDirValid(false), m_bFileNameValid(false), m_bExtValid(false), m_bRootValid(false) {}

RkPath::RkPath(const RkWChar* text) : RkPath() { RkPath::operator=(text); }

RkPath::RkPath(const RkString& text) : RkPath() { RkPath::operator=(text); }

RkPath::RkPath(const RkPath& other) : RkPath() { RkPath::operator=(other); }

RkPath::~RkPath() = default;

RkPath& RkPath::operator=(const RkPath& other) {
  m_bComponentsValid = other.m_bComponentsValid;
  m_bDirValid = other.m_bDirValid;
  m_bFileNameValid = other.m_bFileNameValid;
  m_bExtValid = other.m_bExtValid;
  m_bRootValid = other.m_bRootValid;
  m_sRoot = other.m_sRoot;
  m_sDir = other.m_sDir;
  m_sFileName = other.m_sFileName;
  m_sExt = other.m_sExt;
  m_sFullPath = other.m_sFullPath;
  return *this;
}

RkPath& RkPath::operator=(const RkString& text) {
  const RkString copy(text);  // `text` may be one of our own components
  Reset();
  m_sFullPath = copy;
  if (PathIsValidDriveLetter(m_sFullPath)) m_sFullPath += PathSeparator;
  return *this;
}

RkPath& RkPath::operator=(const RkWChar* text) { return operator=(RkString(text)); }

bool RkPath::PathIsValidDriveLetter(const RkString& text) {
  if (text.GetLength() != 2 || text[1] != RK_WTEXT(':')) return false;
  const RkWChar c = text[0];
  return (c >= RK_WTEXT('A') && c <= RK_WTEXT('Z')) || (c >= RK_WTEXT('a') && c <= RK_WTEXT('z'));
}

// --- splitting ---------------------------------------------------------------

void RkPath::SplitFullPathIntoComponents(const RkString& path, RkString* root, RkString* dir, RkString* fileName,
                                         RkString* ext) const {
  unsigned want = 0;
  if (root) want |= gat::osal::kWantRoot;
  if (dir) want |= gat::osal::kWantDir;
  if (fileName || ext) want |= gat::osal::kWantNameAndExt;
  std::u16string scratch;
  gat::osal::PathParts parts;
  gat::osal::SplitPathText(View(path), want, scratch, parts);
  if (root) *root = MakeString(parts.root);
  if (dir) *dir = MakeString(parts.dir);
  if (fileName) *fileName = MakeString(parts.name);
  if (ext) *ext = MakeString(parts.ext);
}

void RkPath::SplitLocalPath(const RkString& path, RkString* root, RkString* dir, RkString* fileName,
                            RkString* ext) const {
  unsigned want = 0;
  if (root) want |= gat::osal::kWantRoot;
  if (dir) want |= gat::osal::kWantDir;
  std::u16string scratch;
  gat::osal::PathParts parts;
  gat::osal::SplitLocalText(View(path), want, scratch, parts);
  if (root) *root = MakeString(parts.root);
  if (dir) *dir = MakeString(parts.dir);
  if (fileName) *fileName = MakeString(parts.name);
  if (ext) *ext = MakeString(parts.ext);
}

void RkPath::SplitUNCPath(const RkString& path) {
  gat::osal::PathParts parts;
  gat::osal::SplitUNCText(View(path), parts);
  m_sRoot = MakeString(parts.root);
  m_sDir = MakeString(parts.dir);
  m_sFileName = MakeString(parts.name);
  m_sExt = MakeString(parts.ext);
}

void RkPath::SplitURLPath(const RkString& path) {
  gat::osal::PathParts parts;
  gat::osal::SplitURLText(View(path), parts);
  m_sRoot = MakeString(parts.root);
  m_sDir = MakeString(parts.dir);
  m_sFileName = MakeString(parts.name);
  m_sExt = MakeString(parts.ext);
}

void RkPath::SplitAllAuthoritative() const {
  SplitFullPathIntoComponents(m_sFullPath, &m_sRoot, &m_sDir, &m_sFileName, &m_sExt);
  m_bComponentsValid = m_bRootValid = m_bDirValid = m_bFileNameValid = m_bExtValid = true;
}

void RkPath::AssignAndSplit(const RkString& path) {
  const RkString copy(path);
  SplitFullPathIntoComponents(copy, &m_sRoot, &m_sDir, &m_sFileName, &m_sExt);
  m_bComponentsValid = m_bRootValid = m_bDirValid = m_bFileNameValid = m_bExtValid = true;
  RebuildFullPath();
}

void RkPath::RebuildFullPath() {
  m_sFullPath = gat::osal::Concat(View(RootRef()), View(DirRef()), View(FileNameRef()), View(ExtRef()));
}

void RkPath::Reset() {
  ResetFlags();
  m_sRoot.Empty();
  m_sDir.Empty();
  m_sFileName.Empty();
  m_sExt.Empty();
}

void RkPath::ResetFlags() { m_bComponentsValid = m_bDirValid = m_bFileNameValid = m_bExtValid = m_bRootValid = false; }

// --- accessors ---------------------------------------------------------------

const RkString& RkPath::RootRef() const {
  if (!m_bComponentsValid && !m_bRootValid) {
    SplitFullPathIntoComponents(m_sFullPath, &m_sRoot, nullptr, nullptr, nullptr);
    m_bRootValid = true;
  }
  return m_sRoot;
}

const RkString& RkPath::DirRef() const {
  if (!m_bComponentsValid && !m_bDirValid) {
    SplitFullPathIntoComponents(m_sFullPath, nullptr, &m_sDir, nullptr, nullptr);
    m_bDirValid = true;
  }
  return m_sDir;
}

const RkString& RkPath::FileNameRef() const {
  if (!m_bComponentsValid && !m_bFileNameValid) {
    SplitFullPathIntoComponents(m_sFullPath, nullptr, nullptr, &m_sFileName, &m_sExt);
    m_bFileNameValid = m_bExtValid = true;
  }
  return m_sFileName;
}

const RkString& RkPath::ExtRef() const {
  if (!m_bComponentsValid && !m_bExtValid) {
    SplitFullPathIntoComponents(m_sFullPath, nullptr, nullptr, &m_sFileName, &m_sExt);
    m_bFileNameValid = m_bExtValid = true;
  }
  return m_sExt;
}

RkString RkPath::GetRoot() const { return RootRef(); }
RkString RkPath::GetDir() const { return DirRef(); }
RkString RkPath::GetFileName() const { return FileNameRef(); }
RkString RkPath::GetExt() const { return ExtRef(); }

bool RkPath::HasRoot() const { return !RootRef().IsEmpty(); }
bool RkPath::HasDirectory() const { return !DirRef().IsEmpty(); }
bool RkPath::HasFilename() const { return !FileNameRef().IsEmpty(); }
bool RkPath::HasExtension() const { return !ExtRef().IsEmpty(); }

RkString RkPath::GetRootAndDir() const {
  const RkString& root = RootRef();
  const RkString& dir = DirRef();
  if (!root.IsEmpty() && dir.IsEmpty()) return root + PathSeparator;
  return root + dir;
}

RkString RkPath::GetFileNameAndExt() const { return FileNameRef() + ExtRef(); }

RkString RkPath::GetPathWithoutExtension() const {
  RkString text = RootRef() + DirRef();
  text += FileNameRef();
  return text;
}

RkString RkPath::GetPathWithoutRoot() const {
  RkString text = DirRef() + FileNameRef();
  text += ExtRef();
  return text;
}

bool RkPath::SplitPath(RkString& root, RkString& dir, RkString& fileName, RkString& ext) const {
  root = RootRef();
  dir = DirRef();
  fileName = FileNameRef();
  ext = ExtRef();
  return true;
}

bool RkPath::SplitPath(const RkPath& path, RkString& root, RkString& dir, RkString& fileName, RkString& ext) {
  return path.SplitPath(root, dir, fileName, ext);
}

}  // namespace RkOSAL

#pragma once
// RkPath: a path text presented as four components (root, directory, file
// name, extension), with editing, composition, queries, relations, special
// folders, drive numbers and text correction.
//
// Syntax. Paths are written the Windows way on every platform: "\" is the
// separator ("/" is accepted where a leading or trailing separator is
// tested, and local paths have "/" turned into "\" before they are split),
// "X:" is a drive root, "\\server\share" a UNC root and "scheme://host" a
// URL root. Everything is text: no operation touches the file system, except
// the special-folder constructor, which asks the platform where a folder is.
//
// Splitting is on demand: assigning a text stores it as it is and marks every
// component "not split"; an accessor splits only what it returns and caches
// it. A path that is only assigned and passed on is never split.
//
// Threads: an RkPath is not synchronised. Even the const accessors fill the
// component caches, so one object must not be used by two threads at once,
// not even for reading. Different objects may be used on different threads.
//
// Failures are results: operations answer false or an empty text; nothing is
// thrown except std::bad_alloc when memory runs out.
#include <cstdint>

#include "osal/export.h"
#include "osal/string.h"

namespace gat::osal {
struct PathInternals;
}

namespace RkOSAL {

// A drive number: 0 to 25 name the letters A to Z.
enum EDriveNumber : std::int32_t {
  eDriveInvalid = -1,
  eDriveA = 0,
  eDriveB,
  eDriveC,
  eDriveD,
  eDriveE,
  eDriveF,
  eDriveG,
  eDriveH,
  eDriveI,
  eDriveJ,
  eDriveK,
  eDriveL,
  eDriveM,
  eDriveN,
  eDriveO,
  eDriveP,
  eDriveQ,
  eDriveR,
  eDriveS,
  eDriveT,
  eDriveU,
  eDriveV,
  eDriveW,
  eDriveX,
  eDriveY,
  eDriveZ = 25,
  eDriveUNC = 100,
};

// The kind of a path, as GetPathType answers it.
enum EPathType : std::int32_t {
  ePathTypeInvalid = 0,   // a root that is not a drive letter, such as "1:"
  ePathTypeRelative = 1,  // no root
  ePathTypeLocal = 2,     // a drive root "A:" to "Z:"
  ePathTypeUNC = 3,       // \\server\share...
  ePathTypeURL = 4,       // scheme:...
};

// How a path is split. The class always splits on demand (the value of
// RkPath's m_eSplitMethod); the other values are kept for callers.
enum ESplitMethod : std::int32_t {
  eSplitMethodPlatform = 0,
  eSplitMethodEager = 1,
  eSplitMethodOnDemand = 2,
};

// A known-folder identifier (a GUID in its four-field layout).
struct RkKnownFolderID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

class RKOSAL_API RkPath {
 public:
  // The well-known folders of the user and the system. Values outside 0..46
  // name the desktop.
  enum ESpecialFolders : std::int32_t {
    eAppData = 0,
    eCommonAppData = 1,
    eCommonDocuments = 2,
    eCommonPrograms = 3,
    eCommonStartMenu = 4,
    eCommonStartup = 5,
    eCommonTemplates = 6,
    eTemp = 7,
    eCookies = 8,
    eDesktop = 9,
    eDesktopDirectory = 10,
    eMyComputer = 11,
    eFavorites = 12,
    eFonts = 13,
    eInternetCache = 14,
    eLocalAppData = 15,
    eMyMusic = 16,
    eMyPictures = 17,
    ePersonal = 18,
    eProfile = 19,
    eTemplates = 20,
    eProgramFiles = 21,
    eProgramFilesCommon = 22,
    eSystem = 23,
    eWindows = 24,
    eNetwork = 25,
    eNetHood = 26,
    eCommonAdminTools = 27,
    eCommonMusic = 28,
    eCommonOEMLinks = 29,
    eCommonPictures = 30,
    eCommonVideo = 31,
    eComputersNearMe = 32,
    eConnections = 33,
    eMyDocuments = 34,
    eMyVideo = 35,
    eVSTPlugins = 36,
    eProgramFilesX86 = 37,
    eProgramFilesCommonX86 = 38,
    eResources = 39,
    eResourcesLocalized = 40,
    eSystemX86 = 41,
    eApplicationDirectory = 42,
    eApplicationFile = 43,
    eHistory = 44,
    eAdminTools = 45,
    eCDBurnArea = 46,
  };

  // "\": the separator appended, inserted and tested throughout.
  static const RkWChar* const PathSeparator;
  // "upnp://", for callers; no operation of the class uses it.
  static const RkWChar* const UPnPProtocol;
  static const RkWChar* GetPathSeparator() noexcept { return PathSeparator; }

  // --- construction and assignment ------------------------------------------
  RkPath();
  // A text below 0x10000 is a string-resource identifier (as RkString).
  RkPath(const RkWChar* text);
  RkPath(const RkString& text);
  RkPath(const RkPath& other);
  // The folder's path in the platform's own syntax, ending in its separator
  // ("/" on Linux; none for eApplicationFile), with `subFolder` (written in
  // the library's syntax) appended as directory when given and the lookup
  // succeeded; the empty path when the platform has no such folder. Reads the
  // environment and the file system; the locations are listed in the docs.
  explicit RkPath(ESpecialFolders folder, const RkWChar* subFolder = nullptr);
  // "X:\" for 0 to 25, else the empty path.
  explicit RkPath(EDriveNumber drive);
  virtual ~RkPath();

  // Copies the text, the components and their flags.
  virtual RkPath& operator=(const RkPath& other);
  // Stores `text` unchanged (a bare drive "X:" gains "\") and marks every
  // component not split. Every operation that replaces the whole text goes
  // through this assignment.
  virtual RkPath& operator=(const RkString& text);
  // RkString(text), then the text assignment.
  virtual RkPath& operator=(const RkWChar* text);

  RkString ToString() const { return m_sFullPath; }
  operator const RkWChar*() const noexcept { return m_sFullPath.c_str(); }
  bool IsEmpty() const noexcept { return m_sFullPath.IsEmpty() != 0; }

  // --- components (split on demand) -----------------------------------------
  RkString GetRoot() const;
  RkString GetDir() const;
  RkString GetFileName() const;
  RkString GetExt() const;
  bool HasRoot() const;
  bool HasDirectory() const;
  bool HasFilename() const;
  bool HasExtension() const;
  // Root and directory; a rooted path without directory gives root + "\".
  RkString GetRootAndDir() const;
  RkString GetFileNameAndExt() const;
  RkString GetPathWithoutExtension() const;
  RkString GetPathWithoutRoot() const;
  // Copies the four components out; always true.
  bool SplitPath(RkString& root, RkString& dir, RkString& fileName, RkString& ext) const;
  static bool SplitPath(const RkPath& path, RkString& root, RkString& dir, RkString& fileName, RkString& ext);

  // --- editing and composition ----------------------------------------------
  // Builds the text root + dir + fileName + ext with separators, the root
  // colon and the extension's period added where missing. False when the last
  // name part ended in a space (it is trimmed; the path is made all the same).
  bool MakePath(const RkString& root, const RkString& dir, const RkString& fileName, const RkString& ext);
  bool MakePath(const RkWChar* root, const RkWChar* dir, const RkWChar* fileName, const RkWChar* ext);
  // Root "A:" + drive for 0 to 25, else no root.
  bool MakePath(EDriveNumber drive, const RkWChar* dir, const RkWChar* fileName, const RkWChar* ext);
  static bool MakePath(RkPath& path, const RkString& root, const RkString& dir, const RkString& fileName,
                       const RkString& ext);
  bool SetRoot(const RkString& root);
  bool SetDir(const RkString& dir);
  // An empty file name also empties the extension.
  bool SetFileName(const RkString& fileName);
  bool SetExt(const RkString& ext);
  // Cut at the last '.': file name before it, extension from it.
  bool SetFileNameAndExt(const RkString& text);
  // Replaces root and directory by `text` (a separator appended when
  // missing), keeping file name and extension; always true.
  bool SetRootAndDir(const RkString& text);
  // The last step of the directory; empty for a one-step relative directory.
  RkString GetDirLastComponent() const;
  // Replaces the last step of the directory; an empty name removes it.
  bool SetDirLastComponent(const RkString& name);
  // Appends `sub`'s directory to the directory, resolving "." and "..";
  // false (nothing changes) when `sub` has a root, file name or extension, or
  // when the result cannot be resolved.
  bool AppendDir(const RkPath& sub);
  bool AppendDir(const RkString& text);
  bool AppendDir(const RkWChar* text);
  // Moves the directory one step up, keeping file name and extension; false
  // when the directory is empty or "\", or cannot be resolved.
  bool GotoParent();
  // Resolves "." and ".." steps of the directory; false when there is
  // nothing to do or the directory cannot be resolved.
  bool Canonicalize();
  // Canonicalize, then the whole text in lower case.
  void MakePretty();
  // Joins a rooted and an unrooted path, or two unrooted ones; two rooted
  // paths give the empty result and false.
  static bool CombinePath(const RkPath& first, const RkPath& second, RkPath& result);

  // --- queries ----------------------------------------------------------------
  bool IsUNC() const;
  bool IsURL() const;
  bool IsNetwork() const;
  bool IsUNCServer() const;
  bool IsUNCServerShare() const;
  EPathType GetPathType() const;
  bool IsRelative() const;
  static bool IsRelative(const RkString& text);
  bool IsRoot() const;
  bool IsDirectory() const;
  bool IsFile() const;
  bool IsFullPath() const;
  // The text contains none of "\.\", "\..\" and ".\".
  bool IsCanonicalized() const;

  // --- relations --------------------------------------------------------------
  // Case-insensitive comparison of the canonical texts; separators are not
  // normalised ("C:\a" differs from "C:\a\" and from "C:/a").
  bool operator==(const RkPath& other) const;
  bool operator==(const RkString& text) const;
  bool operator==(const RkWChar* text) const;
  bool operator!=(const RkPath& other) const;
  bool operator!=(const RkString& text) const;
  bool operator!=(const RkWChar* text) const;
  bool IsSameRoot(const RkPath& other) const;
  bool IsSameRoot(const RkString& text) const;
  bool IsSameRoot(const RkWChar* text) const;
  bool IsDirectSubDir(const RkPath& parent) const;
  bool IsSubPath(const RkPath& ancestor) const;
  // The common leading directory (ending in "\"), or this path itself when
  // both name the same file; empty when nothing is common.
  RkString GetCommonPath(const RkPath& other) const;
  RkString GetCommonPath(const RkString& text) const;
  RkString GetCommonPath(const RkWChar* text) const;
  static RkPath GetCommonPath(const RkString& first, const RkString& second);
  // The relative path from this path (its folder when it names a file) to
  // `target`. On failure `result` becomes empty (path form) or stays as it
  // was (text forms), and the answer is false.
  bool RelativePathTo(const RkPath& target, RkPath& result) const;
  bool RelativePathTo(const RkString& target, RkString& result) const;
  bool RelativePathTo(const RkWChar* target, RkString& result) const;

  // --- special folders and drives ---------------------------------------------
  bool IsSpecialFolder(ESpecialFolders folder) const;
  static bool IsSpecialFolder(const RkPath& path, ESpecialFolders folder);
  bool IsSpecialFolder() const;
  static bool IsSpecialFolder(const RkPath& path);
  // eDriveUNC for a UNC path, else the drive of the root (eDriveInvalid).
  EDriveNumber GetDriveNumber() const;
  static EDriveNumber GetDriveNumberFromRoot(const RkString& root);
  // "X:" for 0 to 25, else empty.
  static RkString GetRootFromDriveNumber(EDriveNumber drive);

  // --- text correction (all change the string in place) ------------------------
  // Drops control characters, '?' and U+007F, replaces " * / : < > | and
  // trims trailing dots; a drive "X:" at the front is kept. True when a
  // character was replaced.
  static bool CorrectPathForFileSystem(RkString& path);
  // The string form on the text of a local path; UNC and URL paths: false.
  static bool CorrectPathForFileSystem(RkPath& path);
  // One name: ':' becomes ' ', '\' and '/' become '-', then the path rules.
  static bool CorrectPathComponentForFileSystem(RkString& name);
  // "/" becomes "\", then runs of "\" become one; true when anything changed.
  static bool CheckAndRepairLocalPath(RkString& path);
  // "/" becomes "\"; true when any was replaced.
  static bool ConvertFromAlternativePathSeparator(RkString& path);
  static void VerifyTrailingPathSeparator(RkString& text);
  static void VerifyLeadingPathSeparator(RkString& text);
  // Inserts "." unless the text is empty or starts with it.
  static void VerifyLeadingPeriod(RkString& text);
  // Removes every trailing "\" ("/" stays).
  static void RemoveTrailingPathSeparator(RkString& text);

 private:
  friend class RkPathTestPeer;
  friend struct gat::osal::PathInternals;

  static const RkWChar* const m_sSeparatorAlternative;  // "/"
  static const RkWChar* const m_sRootColon;             // ":"
  static const RkWChar* const sPathParent;              // "\..\"
  static const RkWChar* const sPathLeading;             // ".\"
  static const RkWChar* const sPathIgnore;              // "\.\"
  static const ESplitMethod m_eSplitMethod;             // eSplitMethodOnDemand

  // Delivers the wanted components of `path` (null pointers are not wanted
  // and left untouched) by the UNC, URL or local rule.
  void SplitFullPathIntoComponents(const RkString& path, RkString* root, RkString* dir, RkString* fileName,
                                   RkString* ext) const;
  void SplitLocalPath(const RkString& path, RkString* root, RkString* dir, RkString* fileName, RkString* ext) const;
  // Split `path` by the UNC or URL rule into the four component members
  // (flags unchanged).
  void SplitUNCPath(const RkString& path);
  void SplitURLPath(const RkString& path);
  // Full split of `path` into authoritative components, then RebuildFullPath.
  void AssignAndSplit(const RkString& path);
  void RebuildFullPath();
  void Reset();
  void ResetFlags();
  static bool PathIsValidDriveLetter(const RkString& text);
  static const RkKnownFolderID* GetKnownFolderIDFromCSIDL(int csidl);

  static void VerifyTrailingBackSlash(RkString& text);
  static void VerifyLeadingBackSlash(RkString& text);
  static void VerifyRootColon(RkString& root);
  static void TrimTrailingDots(RkString& text);
  static void TrimTrailingSpaces(RkString& text);

  // Splits all four components into the members and marks them authoritative.
  void SplitAllAuthoritative() const;
  // The cached components, split on demand (what the Get* accessors return).
  const RkString& RootRef() const;
  const RkString& DirRef() const;
  const RkString& FileNameRef() const;
  const RkString& ExtRef() const;

  mutable bool m_bComponentsValid;
  mutable bool m_bDirValid;
  mutable bool m_bFileNameValid;
  mutable bool m_bExtValid;
  mutable bool m_bRootValid;
  mutable RkString m_sRoot;
  mutable RkString m_sDir;
  mutable RkString m_sFileName;
  mutable RkString m_sExt;
  RkString m_sFullPath;
};

}  // namespace RkOSAL

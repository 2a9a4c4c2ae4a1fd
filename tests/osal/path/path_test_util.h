#pragma once
// Shared helpers of the RkPath tests: readable texts in failure messages and
// a peer that reads the split flags and calls the private text helpers.
#include <ostream>
#include <string>

#include "osal/path.h"
#include "osal/rk_text.h"
#include "text/utf16.h"

namespace RkOSAL {

inline std::string U8(const RkString& s) {
  return gat::platform::Utf16ToUtf8(Utf16(RkTextView(s.c_str(), static_cast<std::size_t>(s.GetLength()))));
}
inline std::string U8(const RkWChar* s) { return gat::platform::Utf16ToUtf8(Utf16(s ? s : RK_WTEXT(""))); }

// gtest prints RkString and RkPath values as UTF-8.
inline void PrintTo(const RkString& s, std::ostream* os) { *os << '"' << U8(s) << '"'; }
inline void PrintTo(const RkPath& p, std::ostream* os) { *os << '"' << U8(p.ToString()) << '"'; }

class RkPathTestPeer {
 public:
  struct Flags {
    bool all, root, dir, name, ext;
    bool any() const { return all || root || dir || name || ext; }
  };
  static Flags GetFlags(const RkPath& p) {
    return {p.m_bComponentsValid, p.m_bRootValid, p.m_bDirValid, p.m_bFileNameValid, p.m_bExtValid};
  }
  static bool PathIsValidDriveLetter(const RkString& s) { return RkPath::PathIsValidDriveLetter(s); }
  static void VerifyRootColon(RkString& s) { RkPath::VerifyRootColon(s); }
  static void TrimTrailingDots(RkString& s) { RkPath::TrimTrailingDots(s); }
  static void TrimTrailingSpaces(RkString& s) { RkPath::TrimTrailingSpaces(s); }
  static void VerifyTrailingBackSlash(RkString& s) { RkPath::VerifyTrailingBackSlash(s); }
  static void VerifyLeadingBackSlash(RkString& s) { RkPath::VerifyLeadingBackSlash(s); }
  static void AssignAndSplit(RkPath& p, const RkString& s) { p.AssignAndSplit(s); }
  static const RkKnownFolderID* KnownFolder(int csidl) { return RkPath::GetKnownFolderIDFromCSIDL(csidl); }
  static const RkWChar* Constant(int which) {
    switch (which) {
      case 0:
        return RkPath::m_sSeparatorAlternative;
      case 1:
        return RkPath::m_sRootColon;
      case 2:
        return RkPath::sPathParent;
      case 3:
        return RkPath::sPathLeading;
      default:
        return RkPath::sPathIgnore;
    }
  }
  static ESplitMethod SplitMethod() { return RkPath::m_eSplitMethod; }
};

}  // namespace RkOSAL

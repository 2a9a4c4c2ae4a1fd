// RkPath: special folders, known-folder identifiers and drive numbers.
#include <string>

#include "osal/path.h"
#include "osal/path_text.h"
#include "platform/special_folders.h"
#include "text/shell_path.h"

namespace RkOSAL {

using gat::osal::MakeString;
using gat::osal::View;

namespace {

// The shell folder number (CSIDL) behind each special folder; -1 for the
// folders that have their own source (temporary folder, the executable).
constexpr int kFolderCsidl[] = {
    0x1A,  // eAppData
    0x23,  // eCommonAppData
    0x2E,  // eCommonDocuments
    0x17,  // eCommonPrograms
    0x16,  // eCommonStartMenu
    0x18,  // eCommonStartup
    0x2D,  // eCommonTemplates
    -1,    // eTemp
    0x21,  // eCookies
    0x00,  // eDesktop
    0x10,  // eDesktopDirectory
    0x11,  // eMyComputer
    0x06,  // eFavorites
    0x14,  // eFonts
    0x20,  // eInternetCache
    0x1C,  // eLocalAppData
    0x0D,  // eMyMusic
    0x27,  // eMyPictures
    0x05,  // ePersonal
    0x28,  // eProfile
    0x15,  // eTemplates
    0x26,  // eProgramFiles
    0x2B,  // eProgramFilesCommon
    0x25,  // eSystem
    0x24,  // eWindows
    0x12,  // eNetwork
    0x13,  // eNetHood
    0x2F,  // eCommonAdminTools
    0x35,  // eCommonMusic
    0x3A,  // eCommonOEMLinks
    0x36,  // eCommonPictures
    0x37,  // eCommonVideo
    0x3D,  // eComputersNearMe
    0x31,  // eConnections
    0x05,  // eMyDocuments
    0x0E,  // eMyVideo
    -1,    // eVSTPlugins
    0x2A,  // eProgramFilesX86
    0x2C,  // eProgramFilesCommonX86
    0x38,  // eResources
    0x39,  // eResourcesLocalized
    0x29,  // eSystemX86
    -1,    // eApplicationDirectory
    -1,    // eApplicationFile
    0x22,  // eHistory
    0x30,  // eAdminTools
    0x3B,  // eCDBurnArea
};
static_assert(std::size(kFolderCsidl) == RkPath::eCDBurnArea + 1);

// Known-folder identifiers.
constexpr RkKnownFolderID kInternetFolder{0x4D9F7874, 0x4E0C, 0x4904, {0x96, 0x7B, 0x40, 0xB0, 0xD2, 0x0C, 0x3E, 0x4B}};
constexpr RkKnownFolderID kPrograms{0xA77F5D77, 0x2E2B, 0x44C3, {0xA6, 0xA2, 0xAB, 0xA6, 0x01, 0x05, 0x4A, 0x51}};
constexpr RkKnownFolderID kControlPanelFolder{
    0x82A74AEB, 0xAEB4, 0x465C, {0xA0, 0x14, 0xD0, 0x97, 0xEE, 0x34, 0x6D, 0x63}};
constexpr RkKnownFolderID kPrintersFolder{0x76FC4E2D, 0xD6AD, 0x4519, {0xA6, 0x63, 0x37, 0xBD, 0x56, 0x06, 0x81, 0x85}};
constexpr RkKnownFolderID kDocuments{0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
constexpr RkKnownFolderID kFavorites{0x1777F761, 0x68AD, 0x4D8A, {0x87, 0xBD, 0x30, 0xB7, 0x59, 0xFA, 0x33, 0xDD}};
constexpr RkKnownFolderID kStartup{0xB97D20BB, 0xF46A, 0x4C97, {0xBA, 0x10, 0x5E, 0x36, 0x08, 0x43, 0x08, 0x54}};
constexpr RkKnownFolderID kRecent{0xAE50C081, 0xEBD2, 0x438A, {0x86, 0x55, 0x8A, 0x09, 0x2E, 0x34, 0x98, 0x7A}};
constexpr RkKnownFolderID kSendTo{0x8983036C, 0x27C0, 0x404B, {0x8F, 0x08, 0x10, 0x2D, 0x10, 0xDC, 0xFD, 0x74}};
constexpr RkKnownFolderID kRecycleBinFolder{
    0xB7534046, 0x3ECB, 0x4C18, {0xBE, 0x4E, 0x64, 0xCD, 0x4C, 0xB7, 0xD6, 0xAC}};
constexpr RkKnownFolderID kStartMenu{0x625B53C3, 0xAB48, 0x4EC1, {0xBA, 0x1F, 0xA1, 0xEF, 0x41, 0x46, 0xFC, 0x19}};
constexpr RkKnownFolderID kMusic{0x4BD8D571, 0x6D19, 0x48D3, {0xBE, 0x97, 0x42, 0x22, 0x20, 0x08, 0x0E, 0x43}};
constexpr RkKnownFolderID kVideos{0x18989B1D, 0x99B5, 0x455B, {0x84, 0x1C, 0xAB, 0x7C, 0x74, 0xE4, 0xDD, 0xFC}};
constexpr RkKnownFolderID kDesktop{0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
constexpr RkKnownFolderID kComputerFolder{0x0AC0837C, 0xBBF8, 0x452A, {0x85, 0x0D, 0x79, 0xD0, 0x8E, 0x66, 0x7C, 0xA7}};
constexpr RkKnownFolderID kNetworkFolder{0xD20BEEC4, 0x5CA8, 0x4905, {0xAE, 0x3B, 0xBF, 0x25, 0x1E, 0xA0, 0x9B, 0x53}};
constexpr RkKnownFolderID kNetHood{0xC5ABBF53, 0xE17F, 0x4121, {0x89, 0x00, 0x86, 0x62, 0x6F, 0xC2, 0xC9, 0x73}};
constexpr RkKnownFolderID kFonts{0xFD228CB7, 0xAE11, 0x4AE3, {0x86, 0x4C, 0x16, 0xF3, 0x91, 0x0A, 0xB8, 0xFE}};
constexpr RkKnownFolderID kTemplates{0xA63293E8, 0x664E, 0x48DB, {0xA0, 0x79, 0xDF, 0x75, 0x9E, 0x05, 0x09, 0xF7}};
constexpr RkKnownFolderID kCommonStartMenu{
    0xA4115719, 0xD62E, 0x491D, {0xAA, 0x7C, 0xE7, 0x4B, 0x8B, 0xE3, 0xB0, 0x67}};
constexpr RkKnownFolderID kCommonPrograms{0x0139D44E, 0x6AFE, 0x49F2, {0x86, 0x90, 0x3D, 0xAF, 0xCA, 0xE6, 0xFF, 0xB8}};
constexpr RkKnownFolderID kCommonStartup{0x82A5EA35, 0xD9CD, 0x47C5, {0x96, 0x29, 0xE1, 0x5D, 0x2F, 0x71, 0x4E, 0x6E}};
constexpr RkKnownFolderID kPublicDesktop{0xC4AA340D, 0xF20F, 0x4863, {0xAF, 0xEF, 0xF8, 0x7E, 0xF2, 0xE6, 0xBA, 0x25}};
constexpr RkKnownFolderID kRoamingAppData{0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
constexpr RkKnownFolderID kPrintHood{0x9274BD8D, 0xCFD1, 0x41C3, {0xB3, 0x5E, 0xB1, 0x3F, 0x55, 0xA7, 0x58, 0xF4}};
constexpr RkKnownFolderID kLocalAppData{0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
constexpr RkKnownFolderID kInternetCache{0x352481E8, 0x33BE, 0x4251, {0xBA, 0x85, 0x60, 0x07, 0xCA, 0xED, 0xCF, 0x9D}};
constexpr RkKnownFolderID kCookies{0x2B0F765D, 0xC0E9, 0x4171, {0x90, 0x8E, 0x08, 0xA6, 0x11, 0xB8, 0x4F, 0xF6}};
constexpr RkKnownFolderID kHistory{0xD9DC8A3B, 0xB784, 0x432E, {0xA7, 0x81, 0x5A, 0x11, 0x30, 0xA7, 0x59, 0x63}};
constexpr RkKnownFolderID kProgramData{0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
constexpr RkKnownFolderID kWindows{0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
constexpr RkKnownFolderID kSystem{0x1AC14E77, 0x02E7, 0x4E5D, {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};
constexpr RkKnownFolderID kProgramFiles{0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
constexpr RkKnownFolderID kPictures{0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};
constexpr RkKnownFolderID kProfile{0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
constexpr RkKnownFolderID kSystemX86{0xD65231B0, 0xB2F1, 0x4857, {0xA4, 0xCE, 0xA8, 0xE7, 0xC6, 0xEA, 0x7D, 0x27}};
constexpr RkKnownFolderID kProgramFilesX86{
    0x7C5A40EF, 0xA0FB, 0x4BFC, {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}};
constexpr RkKnownFolderID kProgramFilesCommon{
    0xF7F1ED05, 0x9F6D, 0x47A2, {0xAA, 0xAE, 0x29, 0xD3, 0x17, 0xC6, 0xF0, 0x66}};
constexpr RkKnownFolderID kProgramFilesCommonX86{
    0xDE974D24, 0xD9C6, 0x4D3E, {0xBF, 0x91, 0xF4, 0x45, 0x51, 0x20, 0xB9, 0x17}};
constexpr RkKnownFolderID kCommonTemplates{
    0xB94237E7, 0x57AC, 0x4347, {0x91, 0x51, 0xB0, 0x8C, 0x6C, 0x32, 0xD1, 0xF7}};
constexpr RkKnownFolderID kPublicDocuments{
    0xED4824AF, 0xDCE4, 0x45A8, {0x81, 0xE2, 0xFC, 0x79, 0x65, 0x08, 0x36, 0x34}};
constexpr RkKnownFolderID kCommonAdminTools{
    0xD0384E7D, 0xBAC3, 0x4797, {0x8F, 0x14, 0xCB, 0xA2, 0x29, 0xB3, 0x92, 0xB5}};
constexpr RkKnownFolderID kAdminTools{0x724EF170, 0xA42D, 0x4FEF, {0x9F, 0x26, 0xB6, 0x0E, 0x84, 0x6F, 0xBA, 0x4F}};
constexpr RkKnownFolderID kConnectionsFolder{
    0x6F0CD92B, 0x2E97, 0x45D1, {0x88, 0xFF, 0xB0, 0xD1, 0x86, 0xB8, 0xDE, 0xDD}};
constexpr RkKnownFolderID kPublicMusic{0x3214FAB5, 0x9757, 0x4298, {0xBB, 0x61, 0x92, 0xA9, 0xDE, 0xAA, 0x44, 0xFF}};
constexpr RkKnownFolderID kPublicPictures{0xB6EBFB86, 0x6907, 0x413C, {0x9A, 0xF7, 0x4F, 0xC2, 0xAB, 0xF0, 0x7C, 0xC5}};
constexpr RkKnownFolderID kPublicVideos{0x2400183A, 0x6185, 0x49FB, {0xA2, 0xD8, 0x4A, 0x39, 0x2A, 0x60, 0x2B, 0xA3}};
constexpr RkKnownFolderID kResourceDir{0x8AD10C31, 0x2ADB, 0x4296, {0xA8, 0xF7, 0xE4, 0x70, 0x12, 0x32, 0xC9, 0x72}};
constexpr RkKnownFolderID kLocalizedResourcesDir{
    0x2A00375E, 0x224C, 0x49DE, {0xB8, 0xD1, 0x44, 0x0D, 0xF7, 0xEF, 0x3D, 0xDC}};
constexpr RkKnownFolderID kCommonOEMLinks{0xC1BAE2D0, 0x10DF, 0x4334, {0xBE, 0xDD, 0x7A, 0xA2, 0x0B, 0x22, 0x7A, 0x9D}};
constexpr RkKnownFolderID kCDBurning{0x9E52AB10, 0xF80D, 0x49DF, {0xAC, 0xB8, 0x43, 0x30, 0xF5, 0x68, 0x78, 0x55}};

// Indexed by CSIDL 0x00 to 0x3D; null where no known folder corresponds.
constexpr const RkKnownFolderID* kKnownFolderByCsidl[] = {
    &kDesktop,                // 0x00 desktop
    &kInternetFolder,         // 0x01 internet
    &kPrograms,               // 0x02 programs
    &kControlPanelFolder,     // 0x03 controls
    &kPrintersFolder,         // 0x04 printers
    &kDocuments,              // 0x05 personal
    &kFavorites,              // 0x06 favorites
    &kStartup,                // 0x07 startup
    &kRecent,                 // 0x08 recent
    &kSendTo,                 // 0x09 send to
    &kRecycleBinFolder,       // 0x0A recycle bin
    &kStartMenu,              // 0x0B start menu
    nullptr,                  // 0x0C
    &kMusic,                  // 0x0D my music
    &kVideos,                 // 0x0E my video
    nullptr,                  // 0x0F
    &kDesktop,                // 0x10 desktop directory
    &kComputerFolder,         // 0x11 drives
    &kNetworkFolder,          // 0x12 network
    &kNetHood,                // 0x13 nethood
    &kFonts,                  // 0x14 fonts
    &kTemplates,              // 0x15 templates
    &kCommonStartMenu,        // 0x16 common start menu
    &kCommonPrograms,         // 0x17 common programs
    &kCommonStartup,          // 0x18 common startup
    &kPublicDesktop,          // 0x19 common desktop directory
    &kRoamingAppData,         // 0x1A application data
    &kPrintHood,              // 0x1B printhood
    &kLocalAppData,           // 0x1C local application data
    &kStartup,                // 0x1D alternate startup
    &kCommonStartup,          // 0x1E common alternate startup
    &kFavorites,              // 0x1F common favorites
    &kInternetCache,          // 0x20 internet cache
    &kCookies,                // 0x21 cookies
    &kHistory,                // 0x22 history
    &kProgramData,            // 0x23 common application data
    &kWindows,                // 0x24 windows
    &kSystem,                 // 0x25 system
    &kProgramFiles,           // 0x26 program files
    &kPictures,               // 0x27 my pictures
    &kProfile,                // 0x28 profile
    &kSystemX86,              // 0x29 system x86
    &kProgramFilesX86,        // 0x2A program files x86
    &kProgramFilesCommon,     // 0x2B program files common
    &kProgramFilesCommonX86,  // 0x2C program files common x86
    &kCommonTemplates,        // 0x2D common templates
    &kPublicDocuments,        // 0x2E common documents
    &kCommonAdminTools,       // 0x2F common admin tools
    &kAdminTools,             // 0x30 admin tools
    &kConnectionsFolder,      // 0x31 connections
    nullptr,                  // 0x32
    nullptr,                  // 0x33
    nullptr,                  // 0x34
    &kPublicMusic,            // 0x35 common music
    &kPublicPictures,         // 0x36 common pictures
    &kPublicVideos,           // 0x37 common video
    &kResourceDir,            // 0x38 resources
    &kLocalizedResourcesDir,  // 0x39 localized resources
    &kCommonOEMLinks,         // 0x3A common OEM links
    &kCDBurning,              // 0x3B CD burn area
    nullptr,                  // 0x3C
    &kNetworkFolder,          // 0x3D computers near me
};
static_assert(std::size(kKnownFolderByCsidl) == 0x3E);

// The platform folder for a CSIDL, with the known-folder lookup as fallback
// when the platform has one.
bool LookupFolder(int csidl, const RkKnownFolderID* known, std::u16string& text) {
  const bool ok = gat::platform::GetSpecialFolderPath(csidl, text);
  if (!text.empty()) return ok;
  const gat::platform::KnownFolderPathFunction lookup = gat::platform::FindKnownFolderPathFunction();
  if (lookup == nullptr || known == nullptr) return ok;
  gat::platform::KnownFolderId id{known->Data1, known->Data2, known->Data3, {}};
  for (int i = 0; i < 8; ++i) id.data4[i] = known->Data4[i];
  return lookup(id, text);
}

}  // namespace

const RkKnownFolderID* RkPath::GetKnownFolderIDFromCSIDL(int csidl) {
  if (csidl < 0 || csidl >= static_cast<int>(std::size(kKnownFolderByCsidl))) return nullptr;
  return kKnownFolderByCsidl[csidl];
}

RkPath::RkPath(ESpecialFolders folder, const RkWChar* subFolder) : RkPath() {
  if (folder < eAppData || folder > eCDBurnArea) folder = eDesktop;
  std::u16string text;
  bool success = false;
  switch (folder) {
    case eTemp:
      success = gat::platform::GetTempFolderPath(text);
      break;
    case eVSTPlugins:
      text = View(RkPath(eProgramFiles, RK_WTEXT("VSTPlugins\\")).m_sFullPath);
      // Without a program-files folder there is no plug-in folder either.
      success = !text.empty();
      break;
    case eApplicationDirectory:
    case eApplicationFile:
      success = gat::platform::GetModuleFilePath(text);
      if (success && folder == eApplicationDirectory) {
        RkPath file(MakeString(text));
        file.SetFileNameAndExt(RkString());
        text = gat::platform::ToNativeFolderSyntax(View(file.m_sFullPath));
      }
      break;
    default: {
      const int csidl = kFolderCsidl[folder];
      success = LookupFolder(csidl, GetKnownFolderIDFromCSIDL(csidl), text);
      break;
    }
  }
  if (!success) text.clear();
  if (folder != eApplicationFile && !text.empty() && text.back() != RK_WTEXT('\\') && text.back() != RK_WTEXT('/')) {
    text.push_back(RK_WTEXT('\\'));
  }
  RkPath::operator=(MakeString(text));
  if (success && subFolder != nullptr && AppendDir(subFolder)) {
    // The sub-folder joins in the library's syntax; the platform's own
    // separators come back afterwards.
    RkPath::operator=(MakeString(gat::platform::ToNativeFolderSyntax(View(m_sFullPath))));
  }
}

bool RkPath::IsSpecialFolder(ESpecialFolders folder) const { return IsSpecialFolder(*this, folder); }

bool RkPath::IsSpecialFolder(const RkPath& path, ESpecialFolders folder) {
  // A folder the platform cannot name is empty and matches nothing.
  const RkPath special(folder);
  return !special.IsEmpty() && path == special;
}

bool RkPath::IsSpecialFolder() const { return IsSpecialFolder(*this); }

bool RkPath::IsSpecialFolder(const RkPath& path) {
  for (int folder = eAppData; folder <= eCDBurnArea; ++folder) {
    if (IsSpecialFolder(path, static_cast<ESpecialFolders>(folder))) return true;
  }
  return false;
}

RkPath::RkPath(EDriveNumber drive) : RkPath() {
  if (drive >= eDriveA && drive <= eDriveZ) {
    RkString root(static_cast<RkWChar>(RK_WTEXT('A') + drive), 1);
    root += RK_WTEXT(':');
    SetRoot(root);
  } else {
    SetRoot(RkString());
  }
}

EDriveNumber RkPath::GetDriveNumber() const {
  if (IsUNC()) return eDriveUNC;
  return GetDriveNumberFromRoot(RootRef());
}

EDriveNumber RkPath::GetDriveNumberFromRoot(const RkString& root) {
  const int n = root.GetLength();
  if (n != 1 && n != 2) return eDriveInvalid;
  if (n == 2 && root[0] == RK_WTEXT('\\') && root[1] == RK_WTEXT('\\')) return eDriveInvalid;
  const RkWChar c = root[0];
  if (c >= RK_WTEXT('A') && c <= RK_WTEXT('Z')) return static_cast<EDriveNumber>(c - RK_WTEXT('A'));
  if (c >= RK_WTEXT('a') && c <= RK_WTEXT('z')) return static_cast<EDriveNumber>(c - RK_WTEXT('a'));
  return eDriveInvalid;
}

RkString RkPath::GetRootFromDriveNumber(EDriveNumber drive) {
  if (drive < eDriveA || drive > eDriveZ) return RkString();
  RkString root(static_cast<RkWChar>(RK_WTEXT('A') + drive), 1);
  root += RK_WTEXT(':');
  return root;
}

}  // namespace RkOSAL

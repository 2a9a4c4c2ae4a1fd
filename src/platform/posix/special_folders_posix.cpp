// Linux special folders: XDG base directories, XDG user directories
// (user-dirs.dirs), the temporary folder, /proc/self/exe and a few system
// folders. See docs/osal-paths.md for the table. File names are taken as
// UTF-8 (invalid bytes become U+FFFD); paths end in "/", and the native
// folder syntax replaces every "\" by "/". There is no known-folder lookup:
// GetSpecialFolderPath already answers every folder this backend knows.
#include "platform/special_folders.h"

#include "platform/module_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "text/utf16.h"

namespace gat::platform {
namespace {

// An environment value that names an absolute path, else empty. The XDG
// rules ignore relative values.
std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::string HomeDirectory() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] == '/') {
    return result->pw_dir;
  }
  return {};
}

// $VAR when absolute, else $HOME/<fallback>; empty without a home.
std::string XdgBaseDir(const char* variable, const char* home_relative) {
  std::string dir = AbsoluteEnv(variable);
  if (!dir.empty()) return dir;
  const std::string home = HomeDirectory();
  if (home.empty()) return {};
  return home + "/" + home_relative;
}

// The first absolute entry of a colon-separated XDG list, or the default.
std::string XdgFirstDir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr) {
    std::string list = value;
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start && list[start] == '/') return list.substr(start, end - start);
      start = end + 1;
    }
  }
  return fallback;
}

// One XDG user directory: the XDG_<key>_DIR line of user-dirs.dirs, whose
// value is "$HOME/..." or an absolute path in double quotes, else the
// documented default $HOME/<fallback>.
std::string XdgUserDir(const char* key, const char* fallback) {
  const std::string home = HomeDirectory();
  const std::string config = XdgBaseDir("XDG_CONFIG_HOME", ".config");
  const std::string wanted = std::string("XDG_") + key + "_DIR=";
  if (!config.empty()) {
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    std::string found;
    while (std::getline(file, line)) {
      std::size_t i = line.find_first_not_of(" \t");
      if (i == std::string::npos || line[i] == '#' || line.compare(i, wanted.size(), wanted) != 0) continue;
      i += wanted.size();
      if (i >= line.size() || line[i] != '"') continue;
      ++i;
      std::string value;
      bool closed = false;
      for (; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          value.push_back(line[++i]);
        } else if (line[i] == '"') {
          closed = true;
          break;
        } else {
          value.push_back(line[i]);
        }
      }
      if (!closed) continue;
      if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
        if (home.empty()) continue;
        found = home + value.substr(5);
      } else if (!value.empty() && value[0] == '/') {
        found = value;
      }
      // The last valid line wins, as when the file is sourced by a shell.
    }
    if (!found.empty()) return found;
  }
  if (home.empty()) return {};
  return home + "/" + fallback;
}

bool Deliver(const std::string& native, std::u16string& path) {
  path.clear();
  if (native.empty()) return false;
  path = Utf8ToUtf16(native);
  if (path.back() != u'/') path.push_back(u'/');
  return true;
}

}  // namespace

bool GetSpecialFolderPath(int csidl, std::u16string& path) {
  std::string native;
  switch (csidl) {
    case 0x00:  // desktop
    case 0x10:  // desktop directory
      native = XdgUserDir("DESKTOP", "Desktop");
      break;
    case 0x05:  // documents
      native = XdgUserDir("DOCUMENTS", "Documents");
      break;
    case 0x0D:  // music
      native = XdgUserDir("MUSIC", "Music");
      break;
    case 0x0E:  // videos
      native = XdgUserDir("VIDEOS", "Videos");
      break;
    case 0x27:  // pictures
      native = XdgUserDir("PICTURES", "Pictures");
      break;
    case 0x15:  // templates
      native = XdgUserDir("TEMPLATES", "Templates");
      break;
    case 0x28:  // profile
      native = HomeDirectory();
      break;
    case 0x1A:  // roaming application data
      native = XdgBaseDir("XDG_CONFIG_HOME", ".config");
      break;
    case 0x1C:  // local application data
      native = XdgBaseDir("XDG_DATA_HOME", ".local/share");
      break;
    case 0x20:  // internet cache
      native = XdgBaseDir("XDG_CACHE_HOME", ".cache");
      break;
    case 0x22:  // history
      native = XdgBaseDir("XDG_STATE_HOME", ".local/state");
      break;
    case 0x23:  // application data shared by all users
      native = XdgFirstDir("XDG_CONFIG_DIRS", "/etc/xdg");
      break;
    case 0x18:  // startup programs of all users
      native = XdgFirstDir("XDG_CONFIG_DIRS", "/etc/xdg") + "/autostart";
      break;
    case 0x16:  // common start menu
    case 0x17:  // common programs
      native = "/usr/share/applications";
      break;
    case 0x14:  // fonts
      native = "/usr/share/fonts";
      break;
    case 0x24:  // the operating system's folder
      native = "/usr";
      break;
    case 0x25:  // system libraries and programs
      native = "/usr/lib";
      break;
    case 0x26:  // program files
      native = "/opt";
      break;
    case 0x2B:  // files shared by programs
      native = "/usr/share";
      break;
    case 0x2F:  // administrative tools of all users
      native = "/usr/sbin";
      break;
    case 0x38:  // resources (themes)
      native = "/usr/share/themes";
      break;
    case 0x39:  // localised resources
      native = "/usr/share/locale";
      break;
    default:  // no Linux counterpart
      break;
  }
  return Deliver(native, path);
}

bool GetTempFolderPath(std::u16string& path) {
  std::string dir = AbsoluteEnv("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  return Deliver(dir, path);
}

bool GetModuleFilePath(std::u16string& path) {
  path = SystemExecutablePath();
  return !path.empty();
}

KnownFolderPathFunction FindKnownFolderPathFunction() noexcept { return nullptr; }

std::u16string ToNativeFolderSyntax(std::u16string_view path) {
  std::u16string out(path);
  for (char16_t& c : out) {
    if (c == u'\\') c = u'/';
  }
  return out;
}

}  // namespace gat::platform

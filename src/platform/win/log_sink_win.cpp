// The diagnostic log on Windows: %LOCALAPPDATA%\gatracker\, a file opened
// for appending that other processes may read, append to and rename, and
// OutputDebugStringW as the console.
#include <string>

#include "platform/log_sink.h"
#include "platform/special_folders.h"
#include "platform/win/wide.h"
#include "platform/win/windows_api.h"

namespace gat::platform {
namespace {

constexpr int kLocalAppDataFolder = 0x1C;

std::u16string EnvironmentValue(const wchar_t* name) {
  wchar_t buffer[1024];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
  if (length == 0 || length >= 1024) return {};
  return win::FromWide(buffer, length);
}

// Creates the folders of path, one after the other (those that exist stay).
void MakeFolders(const std::u16string& path) {
  for (std::size_t cut = path.find_first_of(u"\\/", 3); cut != std::u16string::npos;
       cut = path.find_first_of(u"\\/", cut + 1)) {
    CreateDirectoryW(win::WideString(path.substr(0, cut)).c_str(), nullptr);
  }
}

HANDLE OpenForAppend(const std::u16string& path) {
  return CreateFileW(win::WideString(path).c_str(), FILE_APPEND_DATA,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

class WinLogFile final : public LogFile {
 public:
  WinLogFile(std::u16string path, HANDLE file) : m_path(std::move(path)), m_file(file) {}
  ~WinLogFile() override { CloseHandle(m_file); }
  bool Append(std::string_view bytes) override {
    DWORD wrote = 0;
    return WriteFile(m_file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) && wrote == bytes.size();
  }
  std::uint64_t Size() override {
    LARGE_INTEGER size{};
    return GetFileSizeEx(m_file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  }
  bool Rotate(const std::u16string& renamed) override {
    // The open handle allows the rename (FILE_SHARE_DELETE); it then writes
    // to the renamed file, so a new one is opened at once.
    MoveFileExW(win::WideString(m_path).c_str(), win::WideString(renamed).c_str(), MOVEFILE_REPLACE_EXISTING);
    HANDLE file = OpenForAppend(m_path);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(m_file);
    m_file = file;
    return true;
  }

 private:
  std::u16string m_path;
  HANDLE m_file;
};

}  // namespace

std::u16string DiagnosticLogFolder() {
  std::u16string folder = EnvironmentValue(L"LOCALAPPDATA");
  if (folder.empty() && !GetSpecialFolderPath(kLocalAppDataFolder, folder)) return {};
  if (folder.empty()) return {};
  if (folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
  return folder + u"gatracker\\";
}

bool DiagnosticSwitchInEnvironment() { return EnvironmentValue(L"GATRACKER_DEBUG") == u"1"; }

void EchoDiagnosticLine(std::u16string_view line, bool) noexcept {
  try {
    std::wstring text = win::WideString(line);
    text += L"\n";
    OutputDebugStringW(text.c_str());
  } catch (...) {
  }
}

std::unique_ptr<LogFile> LogFile::Open(const std::u16string& path) {
  MakeFolders(path);
  HANDLE file = OpenForAppend(path);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<WinLogFile>(path, file);
}

}  // namespace gat::platform

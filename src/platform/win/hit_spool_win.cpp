// The hit spool's file system on Windows: folders and the file under the
// user's profile (their ACLs are the user's), reparse points (links,
// junctions) never followed, process liveness through a process handle.
// Windows has no fork: nothing runs around one.
#include <string>

#include "platform/hit_spool_files.h"
#include "platform/win/wide.h"
#include "text/utf16.h"
#include "platform/win/windows_api.h"

namespace gat::platform::spool_files {
namespace {

std::wstring WidePath(const std::string& path) {
  std::wstring wide = win::WideString(Utf8ToUtf16(path));
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  ~Handle() {
    if (m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr) ::CloseHandle(m_handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return m_handle; }
  bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }

 private:
  HANDLE m_handle;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD Attributes(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

}  // namespace

bool MakeParentFolders(const std::string& utf8Path) {
  const std::wstring path = WidePath(utf8Path);
  const std::size_t last = path.find_last_of(L'\\');
  if (last == std::wstring::npos || last == 0) return false;
  // Past a drive ("C:\") or a share ("\\server\share\") prefix.
  std::size_t start = path.find(L'\\', 1);
  if (path.size() > 1 && path[1] == L':') start = path.find(L'\\', 3);
  for (std::size_t slash = start; slash != std::wstring::npos && slash <= last; slash = path.find(L'\\', slash + 1)) {
    const std::wstring folder = path.substr(0, slash);
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  const DWORD attributes = Attributes(path.substr(0, last));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

FileKind PrepareFile(const std::string& utf8Path, std::size_t headerBytes, std::string& header) {
  header.clear();
  const std::wstring path = WidePath(utf8Path);
  const DWORD attributes = Attributes(path);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
    return FileKind::kNotPlain;
  }
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return FileKind::kError;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return FileKind::kError;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      ::GetFileType(file.get()) != FILE_TYPE_DISK || info.nNumberOfLinks > 1) {
    return FileKind::kNotPlain;
  }
  if (info.nFileSizeHigh == 0 && info.nFileSizeLow == 0) return FileKind::kNew;
  header.resize(headerBytes);
  DWORD got = 0;
  if (!::ReadFile(file.get(), header.data(), static_cast<DWORD>(headerBytes), &got, nullptr)) return FileKind::kError;
  header.resize(got);
  return FileKind::kFile;
}

void RemoveIfNotPlain(const std::string& utf8Path) {
  const std::wstring path = WidePath(utf8Path);
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  // Removing a link removes the link, never its target.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    ::RemoveDirectoryW(path.c_str());
  } else {
    ::DeleteFileW(path.c_str());
  }
}

bool RenameAside(const std::string& from, const std::string& to) {
  const std::wstring source = WidePath(from);
  if (Attributes(source) == INVALID_FILE_ATTRIBUTES) return true;
  return ::MoveFileExW(source.c_str(), WidePath(to).c_str(), 0) != 0;
}

bool RemoveFile(const std::string& path) {
  const std::wstring file = WidePath(path);
  return ::DeleteFileW(file.c_str()) || Attributes(file) == INVALID_FILE_ATTRIBUTES;
}

bool FileExists(const std::string& path) { return Attributes(WidePath(path)) != INVALID_FILE_ATTRIBUTES; }

std::int64_t CurrentProcessId() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

bool ProcessAlive(std::int64_t pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFll) return false;
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;  // another user's process is running
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

void RunAroundFork(void (*)(), void (*)(), void (*)()) {}

}  // namespace gat::platform::spool_files

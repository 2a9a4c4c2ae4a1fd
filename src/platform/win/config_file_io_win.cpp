// The configuration file helpers on the Win32 file calls. A replacement is
// renamed over the original with MoveFileExW (MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH); a reader that holds the file open without
// FILE_SHARE_DELETE may delay the rename for a moment, so it is retried for
// about a second. The write lock is a named mutex per file, named after the
// file's full path in upper case; taking it removes the temporaries that
// writers which died before their rename left beside the file.
#include "platform/config_file_io.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/win/scoped_handle.h"
#include "platform/win/wide.h"

#include <aclapi.h>
#include "platform/win/windows_api.h"

namespace gat::platform {
namespace {

using win::HasNul;
using win::ScopedFind;
using win::ScopedHandle;
using win::WideString;

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// What a Win32 call writes into a buffer of the size it is given, for the
// calls that return the length written, the size needed when the buffer is
// too small, or 0 on failure; fallback when it fails.
template <typename Call>
std::wstring BufferText(Call call, const std::wstring& fallback) {
  std::wstring text(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = call(text.data(), static_cast<DWORD>(text.size()));
    if (n == 0) return fallback;
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.assign(n + 1, L'\0');
  }
  return fallback;
}

// The file a path names after its links are followed, in the "\\?\" form;
// the path itself when that cannot be told (for instance, no file yet).
std::wstring FinalPath(const std::wstring& path) {
  const ScopedHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return path;
  return BufferText(
      [&](wchar_t* buffer, DWORD size) {
        return ::GetFinalPathNameByHandleW(file.Get(), buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      },
      path);
}

std::wstring FullPath(const std::wstring& path) {
  return BufferText(
      [&](wchar_t* buffer, DWORD size) { return ::GetFullPathNameW(path.c_str(), size, buffer, nullptr); }, path);
}

// The owner and access rights of a file, to be given to its replacement.
class FileSecurity {
 public:
  ~FileSecurity() {
    if (m_descriptor != nullptr) ::LocalFree(m_descriptor);
  }
  bool Read(const std::wstring& path) {
    return ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                   &m_owner, nullptr, &m_dacl, nullptr, &m_descriptor) == ERROR_SUCCESS;
  }
  // Gives the open file the same owner (when it has another one now) and
  // the same access rights. False when the owner cannot be kept.
  bool ApplyTo(HANDLE file) const {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR current = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &current) != ERROR_SUCCESS)
      return false;
    const bool sameOwner = m_owner != nullptr && owner != nullptr && ::EqualSid(m_owner, owner);
    ::LocalFree(current);
    if (!sameOwner && ::SetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, m_owner, nullptr, nullptr,
                                        nullptr) != ERROR_SUCCESS)
      return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(m_descriptor, &control, &revision);
    const SECURITY_INFORMATION dacl =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                        : UNPROTECTED_DACL_SECURITY_INFORMATION);
    // The rights are kept where the system lets us; the owner decides.
    ::SetSecurityInfo(file, SE_FILE_OBJECT, dacl, nullptr, nullptr, m_dacl, nullptr);
    return true;
  }

 private:
  PSID m_owner = nullptr;
  PACL m_dacl = nullptr;
  PSECURITY_DESCRIPTOR m_descriptor = nullptr;
};

}  // namespace

FileRead ReadRegularFile(std::u16string_view path, std::size_t maxBytes, std::string* out) {
  out->clear();
  if (path.empty() || HasNul(path)) return FileRead::kMissing;
  // Readers let writers replace the file meanwhile (FILE_SHARE_DELETE).
  const ScopedHandle file(::CreateFileW(WideString(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? FileRead::kMissing : FileRead::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return FileRead::kFailed;
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > maxBytes) return FileRead::kFailed;
  out->reserve(static_cast<std::size_t>(size));
  char chunk[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.Get(), chunk, sizeof chunk, &n, nullptr)) {
      out->clear();
      return FileRead::kFailed;
    }
    if (n == 0) break;
    if (out->size() + n > maxBytes) {  // grew while being read
      out->clear();
      return FileRead::kFailed;
    }
    out->append(chunk, n);
  }
  return FileRead::kRead;
}

bool ReplaceFileAtomically(std::u16string_view path, std::string_view bytes) {
  if (path.empty() || HasNul(path)) return false;
  const std::wstring target = FinalPath(FullPath(WideString(path)));
  const std::size_t slash = target.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return false;
  const std::wstring dir = target.substr(0, slash + 1);
  const std::wstring base = target.substr(slash + 1, 200);

  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
  if (existed && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return false;
  // A file this process may not write is not replaced, although the rename
  // in a writable folder would go around its access rights.
  if (existed) {
    const ScopedHandle probe(::CreateFileW(target.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe && ::GetLastError() == ERROR_ACCESS_DENIED) return false;
  }
  const DWORD kept = existed ? (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED))
                             : 0;

  static std::atomic<unsigned> counter{0};
  std::wstring temp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp = dir + L"." + base + L".tmp" + std::to_wstring(::GetCurrentProcessId()) + L"." +
           std::to_wstring(counter.fetch_add(1, std::memory_order_relaxed)) + L"." + std::to_wstring(::GetTickCount());
    handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE | WRITE_DAC | WRITE_OWNER | READ_CONTROL, 0, nullptr, CREATE_NEW,
                           (kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL) | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The replacement keeps the original's owner and rights; a file whose
  // owner cannot be kept is not replaced.
  FileSecurity security;
  bool ok = !existed || (security.Read(target) && security.ApplyTo(handle));
  ok = ok && WriteAll(handle, bytes) && ::FlushFileBuffers(handle);
  if (!::CloseHandle(handle)) ok = false;
  if (ok) {
    ok = false;
    // A reader that has the file open without FILE_SHARE_DELETE holds up
    // the rename for as long as it reads.
    for (int attempt = 0; attempt < 200 && !ok; ++attempt) {
      ok = ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      if (ok) break;
      const DWORD err = ::GetLastError();
      if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) break;
      ::Sleep(5);
    }
  }
  if (!ok) ::DeleteFileW(temp.c_str());
  return ok;
}

namespace {

// Deletes the temporary files that ReplaceFileAtomically of path left behind
// when its process died before the rename; only while the file's write lock
// is held, when no other writer of the file is at work.
void RemoveStaleTemporaries(std::u16string_view path) {
  if (path.empty() || HasNul(path)) return;
  const std::wstring target = FinalPath(FullPath(WideString(path)));
  const std::size_t slash = target.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return;
  const std::wstring dir = target.substr(0, slash + 1);
  const std::wstring prefix = L"." + target.substr(slash + 1, 200) + L".tmp";
  WIN32_FIND_DATAW found{};
  const ScopedFind search(::FindFirstFileW((dir + prefix + L"*").c_str(), &found));
  if (!search) return;
  do {
    // The pattern also matches short (8.3) names: check the long one.
    const std::wstring_view name(found.cFileName);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && name.starts_with(prefix))
      ::DeleteFileW((dir + found.cFileName).c_str());
  } while (::FindNextFileW(search.Get(), &found));
}

}  // namespace

FileWriteLock::FileWriteLock(std::u16string_view path) {
  if (path.empty() || HasNul(path)) return;
  std::wstring full = FinalPath(FullPath(WideString(path)));
  ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  // A 64-bit FNV-1a hash of the path keeps the name within the limits of
  // object names ("\" may not appear in it).
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (wchar_t c : full) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 0x100000001b3ull;
  }
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text = L"Local\\gatracker.file-lock.";
  for (int shift = 60; shift >= 0; shift -= 4) text.push_back(kDigits[(hash >> shift) & 0xF]);
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, text.c_str());
  if (mutex == nullptr) return;
  m_native = reinterpret_cast<std::intptr_t>(mutex);
  const DWORD rc = ::WaitForSingleObject(mutex, 2000);
  // An abandoned mutex was held by a writer that died: the file was never
  // torn (writes are atomic), so the lock is simply ours now.
  m_held = rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED;
  if (m_held) RemoveStaleTemporaries(path);
}

FileWriteLock::~FileWriteLock() {
  if (m_native == -1) return;
  const auto mutex = reinterpret_cast<HANDLE>(m_native);
  if (m_held) ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

}  // namespace gat::platform

// Special folders on Windows: the shell's folder lookup by CSIDL
// (SHGetFolderPathW, current location, never creating the folder), the
// known-folder lookup SHGetKnownFolderPath (found in the loaded shell32.dll,
// default location) as the fallback, GetTempPathW and the executable's path.

#include <string>

#include "platform/module_path.h"
#include "platform/special_folders.h"
#include "platform/win/wide.h"
#include "platform/win/windows_api.h"
#include <shlobj.h>

namespace gat::platform {
namespace {

using ShGetKnownFolderPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);

ShGetKnownFolderPath KnownFolderLookup() noexcept {
  static const ShGetKnownFolderPath function = []() -> ShGetKnownFolderPath {
    const HMODULE shell = ::GetModuleHandleW(L"shell32.dll");
    if (shell == nullptr) return nullptr;
    return reinterpret_cast<ShGetKnownFolderPath>(
        reinterpret_cast<void*>(::GetProcAddress(shell, "SHGetKnownFolderPath")));
  }();
  return function;
}

bool KnownFolderPath(const KnownFolderId& id, std::u16string& path) {
  path.clear();
  const ShGetKnownFolderPath lookup = KnownFolderLookup();
  if (lookup == nullptr) return false;
  GUID guid{id.data1, id.data2, id.data3, {}};
  for (int i = 0; i < 8; ++i) guid.Data4[i] = id.data4[i];
  PWSTR text = nullptr;
  const HRESULT hr = lookup(guid, KF_FLAG_DEFAULT_PATH, nullptr, &text);
  if (hr == S_OK && text != nullptr) path = win::FromWide(text, wcslen(text));
  ::CoTaskMemFree(text);
  return hr == S_OK && !path.empty();
}

bool Deliver(const wchar_t* text, std::size_t length, std::u16string& path) {
  path.assign(win::Utf16(text), length);
  if (path.empty()) return false;
  if (path.back() != u'\\' && path.back() != u'/') path.push_back(u'\\');
  return true;
}

}  // namespace

bool GetSpecialFolderPath(int csidl, std::u16string& path) {
  path.clear();
  if (csidl < 0 || csidl > 0xFF) return false;  // the flag bits above the number are not ours to pass
  wchar_t buffer[MAX_PATH + 1] = {};
  // S_FALSE: the folder is known but does not exist; its location is still
  // the answer, as SHGetSpecialFolderPathW gives it without creating it.
  const HRESULT hr = ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
  if (FAILED(hr)) return false;
  return Deliver(buffer, wcsnlen(buffer, MAX_PATH), path);
}

bool GetTempFolderPath(std::u16string& path) {
  path.clear();
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return false;
    if (n < buffer.size()) return Deliver(buffer.data(), n, path);
    buffer.assign(n + 1, L'\0');
  }
  return false;
}

bool GetModuleFilePath(std::u16string& path) {
  path = SystemExecutablePath();
  return !path.empty();
}

KnownFolderPathFunction FindKnownFolderPathFunction() noexcept {
  return KnownFolderLookup() != nullptr ? &KnownFolderPath : nullptr;
}

std::u16string ToNativeFolderSyntax(std::u16string_view path) { return std::u16string(path); }

}  // namespace gat::platform

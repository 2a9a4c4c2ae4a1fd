#pragma once
// The registry: a persistent, hierarchical store of typed values with the
// semantics of the Win32 registry calls the library uses (RegOpenKeyExW,
// RegCreateKeyExW, RegQueryValueExW, RegSetValueExW, RegCloseKey), as a
// deliberate subset:
//   - two roots: the machine store (HKEY_CLASSES_ROOT) and the user's store
//     (HKEY_CURRENT_USER);
//   - key paths are "\"-separated; one trailing "\" is ignored; an empty
//     component or one longer than 255 units is invalid; names of keys and
//     values compare case-insensitively (ASCII folding) and keep the
//     spelling they were created with;
//   - value data are bytes with a type number, stored as given (REG_SZ data
//     are the UTF-16 units with their terminator, as RegSetValueExW takes);
//   - access masks are accepted as on Windows; any write right opens the
//     store for writing; KEY_WOW64_32KEY is always accepted.
//
// Each change is atomic, so concurrent threads and processes never tear or
// lose a value. A store that is missing reads as ERROR_FILE_NOT_FOUND; one
// that another writer keeps locked beyond the wait (RegistryWaitScope, where
// the backend waits at all) fails with ERROR_BUSY; one that cannot be read
// (damaged, not a store) reads as an error, never a crash; one that cannot
// be created or written makes RegCreateKey fail with ERROR_ACCESS_DENIED (or
// ERROR_BADDB for a store that is not one).
//
// Windows: the system registry; no call waits for another writer or
// reports ERROR_BUSY.
//
// A RegistryKey is a handle owned by its creator; a handle may be used by one
// thread at a time; different handles may be used from any threads.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error_codes.h"  // the results, as std::int32_t
#include "platform/registry_wait.h"

namespace gat::platform {

enum class RegistryRoot { kClassesRoot, kCurrentUser };

// Value types.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

// Access masks.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyWow64_32Key = 0x0200;
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;

// Dispositions reported by RegCreateKey.
inline constexpr std::uint32_t kRegCreatedNewKey = 1;
inline constexpr std::uint32_t kRegOpenedExistingKey = 2;

class RegistryKey {
 public:
  struct Impl;
  RegistryKey() noexcept;
  ~RegistryKey();
  RegistryKey(RegistryKey&&) noexcept;
  RegistryKey& operator=(RegistryKey&&) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool IsOpen() const noexcept { return m_impl != nullptr; }
  // RegCloseKey; closing a closed handle does nothing.
  void Close() noexcept;

  Impl* GetImpl() const noexcept { return m_impl.get(); }
  void Reset(std::unique_ptr<Impl> impl) noexcept;

 private:
  std::unique_ptr<Impl> m_impl;
};

// RegOpenKeyExW: opens the existing key root\subKey (empty: the root).
// kErrorSuccess with *key open, or kErrorFileNotFound (store or key
// missing), kErrorInvalidParameter, kErrorBusy (store locked), kErrorBadDb
// (store unreadable, corrupt or foreign).
std::int32_t RegOpenKey(RegistryRoot root, std::u16string_view subKey, std::uint32_t access, RegistryKey* key);

// RegCreateKeyExW: opens root\subKey, creating it and its missing parents
// (and the store) when needed. *disposition (if given) receives
// kRegCreatedNewKey or kRegOpenedExistingKey. Fails with kErrorAccessDenied
// when the store cannot be created or written, kErrorBusy when it is locked,
// kErrorBadDb when it is not a readable store of ours,
// kErrorInvalidParameter for a malformed path.
std::int32_t RegCreateKey(RegistryRoot root, std::u16string_view subKey, std::uint32_t access, RegistryKey* key,
                          std::uint32_t* disposition);

// RegQueryValueExW: *type (if given) receives the value's type. With data
// null, *byteCount receives the data size. With data given, *byteCount is
// the buffer size in bytes: the data are copied and *byteCount set to their
// size, or kErrorMoreData is returned with *byteCount set to the size
// needed. kErrorFileNotFound when the value does not exist, kErrorBusy when
// the store is locked, kErrorBadDb when it cannot be read,
// kErrorInvalidHandle for a closed key.
std::int32_t RegQueryValue(const RegistryKey& key, std::u16string_view valueName, std::uint32_t* type, void* data,
                           std::uint32_t* byteCount);

// RegSetValueExW: stores byteCount bytes of data as valueName of the given
// type, replacing any earlier value. kErrorAccessDenied for a key opened
// without kKeySetValue, kErrorBusy when the store is locked, kErrorBadDb
// when it cannot be written, kErrorFileNotFound when the key no longer
// exists.
std::int32_t RegSetValue(const RegistryKey& key, std::u16string_view valueName, std::uint32_t type, const void* data,
                         std::uint32_t byteCount);

// Stores valueName like RegSetValue, but only when the key holds no such
// value yet, in one step that no other writer (thread or process) can come
// between: of several callers racing on an absent value exactly one stores
// it, and every caller then reads back the same value. A value counts as
// absent also when it is a REG_SZ or REG_EXPAND_SZ whose text is empty (no
// data, or a NUL first unit). kErrorAlreadyExists when a value was there
// (it is left unchanged); otherwise the results of RegSetValue.
// Windows: the registry has no conditional write; RegQueryValueExW and
// RegSetValueExW run under one named mutex ("Global\" namespace) that every
// caller of this function takes.
std::int32_t RegSetValueIfAbsent(const RegistryKey& key, std::u16string_view valueName, std::uint32_t type,
                                 const void* data, std::uint32_t byteCount);

}  // namespace gat::platform

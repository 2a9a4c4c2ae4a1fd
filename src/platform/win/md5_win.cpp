// MD5 through the Windows cryptography API (BCrypt). The algorithm provider
// is opened once per process and shared: BCrypt providers may be used from
// any thread, each hash object by one. bcrypt.dll comes from the system
// folder alone (system_library_win.h).

#include <cstring>

#include "platform/md5.h"
#include "platform/win/system_library_win.h"
#include "platform/win/windows_api.h"
#include <bcrypt.h>

namespace gat::platform {
namespace {

struct BCryptApi {
  HMODULE module = win::LoadSystemLibrary(L"bcrypt.dll");
  decltype(&::BCryptOpenAlgorithmProvider) open =
      win::SystemFunction<decltype(&::BCryptOpenAlgorithmProvider)>(module, "BCryptOpenAlgorithmProvider");
  decltype(&::BCryptCreateHash) create = win::SystemFunction<decltype(&::BCryptCreateHash)>(module, "BCryptCreateHash");
  decltype(&::BCryptHashData) hash = win::SystemFunction<decltype(&::BCryptHashData)>(module, "BCryptHashData");
  decltype(&::BCryptFinishHash) finish = win::SystemFunction<decltype(&::BCryptFinishHash)>(module, "BCryptFinishHash");
  decltype(&::BCryptDestroyHash) destroy =
      win::SystemFunction<decltype(&::BCryptDestroyHash)>(module, "BCryptDestroyHash");
  bool Complete() const noexcept { return open && create && hash && finish && destroy; }
};

const BCryptApi& Api() noexcept {
  static const BCryptApi api;
  return api;
}

BCRYPT_ALG_HANDLE Md5Provider() noexcept {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!Api().Complete() || !BCRYPT_SUCCESS(Api().open(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{};
    }
    return handle;
  }();
  return provider;
}

}  // namespace

bool Md5Digest(const void* data, std::size_t size, std::uint8_t digest[kMd5DigestBytes]) noexcept {
  std::memset(digest, 0, kMd5DigestBytes);
  const BCRYPT_ALG_HANDLE provider = Md5Provider();
  if (provider == nullptr) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(Api().create(provider, &hash, nullptr, 0, nullptr, 0, 0))) return false;
  bool ok = true;
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  // BCryptHashData takes 32-bit lengths: feed larger inputs in pieces.
  while (ok && size > 0) {
    const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    ok = BCRYPT_SUCCESS(Api().hash(hash, bytes, piece, 0));
    bytes += piece;
    size -= piece;
  }
  UCHAR out[kMd5DigestBytes];
  ok = ok && BCRYPT_SUCCESS(Api().finish(hash, out, sizeof out, 0));
  Api().destroy(hash);
  if (ok) std::memcpy(digest, out, kMd5DigestBytes);
  return ok;
}

}  // namespace gat::platform

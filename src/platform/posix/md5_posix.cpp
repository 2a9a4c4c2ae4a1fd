// MD5 through OpenSSL's libcrypto (EVP).
#include <openssl/evp.h>

#include <cstring>

#include "platform/md5.h"

namespace gat::platform {

bool Md5Digest(const void* data, std::size_t size, std::uint8_t digest[kMd5DigestBytes]) noexcept {
  std::memset(digest, 0, kMd5DigestBytes);
  unsigned int length = 0;
  unsigned char out[EVP_MAX_MD_SIZE];
  if (EVP_Digest(data, size, out, &length, EVP_md5(), nullptr) != 1 || length != kMd5DigestBytes) return false;
  std::memcpy(digest, out, kMd5DigestBytes);
  return true;
}

}  // namespace gat::platform

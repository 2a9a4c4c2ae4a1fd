#pragma once
// The MD5 digest (RFC 1321) of a byte string, computed by the system's
// cryptographic library. Used for identifiers,
// not for security. Any thread may call it.
#include <cstddef>
#include <cstdint>

namespace gat::platform {

inline constexpr std::size_t kMd5DigestBytes = 16;

// Writes the 16-byte digest of data[0..size) to digest; false (digest
// zeroed) when the library cannot provide MD5.
bool Md5Digest(const void* data, std::size_t size, std::uint8_t digest[kMd5DigestBytes]) noexcept;

}  // namespace gat::platform

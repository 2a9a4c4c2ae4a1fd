#pragma once
// Internal to the libcurl backend of http_client.h; exposed for its tests.
#include <cstdint>

namespace gat::platform {

// Maps a libcurl result code (CURLcode) onto the WinINet error number that
// the Internet exception carries; 0 for success. osErrno (CURLINFO_OS_ERRNO)
// tells a reset connection from other send and receive failures.
std::uint32_t MapCurlCode(int curlCode, int osErrno) noexcept;

}  // namespace gat::platform

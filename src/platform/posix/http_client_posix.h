#pragma once
// The Internet client on POSIX (http_client_posix.cpp): libcurl. The
// session holds one multi handle and re-uses one easy handle, so that TLS
// connections to the same server are kept alive and re-used. A body of up
// to 256 KiB is gathered by Write and sent with the request head at
// EndRequest (connection failures then surface there); a larger one streams
// as it is written. Read returns response bytes as they arrive. libcurl's
// own re-send on a new connection is refused. The trust store is the
// system's, or the CA bundle named by SSL_CERT_FILE when that variable is
// set. Proxies follow libcurl's standard environment (https_proxy,
// no_proxy) for the preconfigured access type.
#include <cstdint>

namespace gat::platform {

// Maps a libcurl result code (CURLcode) onto the WinINet error number that
// the Internet exception carries; 0 for success. osErrno (CURLINFO_OS_ERRNO)
// tells a reset connection from other send and receive failures.
std::uint32_t MapCurlCode(int curlCode, int osErrno) noexcept;

}  // namespace gat::platform

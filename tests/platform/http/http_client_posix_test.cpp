// The one table from libcurl's result codes to WinINet error numbers.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/http_client.h"
#include "platform/posix/http_client_posix.h"

namespace gat::platform {
namespace {

TEST(CurlErrorMapTest, Table) {
  struct Row {
    CURLcode code;
    int osErrno;
    std::uint32_t expected;
  } rows[] = {
      {CURLE_OK, 0, 0},
      {CURLE_OPERATION_TIMEDOUT, 0, 12002},
      {CURLE_COULDNT_RESOLVE_HOST, 0, 12007},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, 12007},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, 12029},
      {CURLE_RECV_ERROR, 0, 12030},
      {CURLE_SEND_ERROR, EPIPE, 12030},
      {CURLE_RECV_ERROR, ECONNRESET, 12031},
      {CURLE_PARTIAL_FILE, 0, 12030},
      {CURLE_GOT_NOTHING, 0, 12152},
      {CURLE_WEIRD_SERVER_REPLY, 0, 12152},
      {CURLE_PEER_FAILED_VERIFICATION, 0, 12175},
      {CURLE_SSL_CONNECT_ERROR, 0, 12175},
      {CURLE_SSL_CACERT_BADFILE, 0, 12175},
      {CURLE_URL_MALFORMAT, 0, 12005},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, 12006},
      {CURLE_OUT_OF_MEMORY, 0, 8},
      {CURLE_ABORTED_BY_CALLBACK, 0, 12017},
      {CURLE_FAILED_INIT, 0, 12004},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MapCurlCode(row.code, row.osErrno), row.expected) << curl_easy_strerror(row.code);
  }
}

}  // namespace
}  // namespace gat::platform

// MD5 against the reference vectors of RFC 1321, for every backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/md5.h"

namespace gat::platform {
namespace {

// Hashes four fixed strings, from the empty one up to 80 digits, and compares each digest, written
// out as lowercase hex, with the expected text.
TEST(Md5, MatchesTheReferenceVectors) {
  struct Case {
    const char* in;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    std::uint8_t digest[kMd5DigestBytes];
    ASSERT_TRUE(Md5Digest(c.in, std::strlen(c.in), digest));
    char hex[33];
    // Each call writes two digits and a terminator, which the next call overwrites. Byte 15 fills
    // positions 30 and 31 and ends the string at 32.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(hex, c.digest) << c.in;
  }
}

}  // namespace
}  // namespace gat::platform

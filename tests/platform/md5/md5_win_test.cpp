// MD5 on Windows over a large input: the same digest twice.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/md5.h"

namespace gat::platform {
namespace {

TEST(Md5Win, ALargeInputGivesTheSameDigestTwice) {
  std::uint8_t digest[kMd5DigestBytes];
  const std::string big(3u << 20, 'a');
  ASSERT_TRUE(Md5Digest(big.data(), big.size(), digest));
  std::uint8_t again[kMd5DigestBytes];
  ASSERT_TRUE(Md5Digest(big.data(), big.size(), again));
  EXPECT_EQ(std::memcmp(digest, again, kMd5DigestBytes), 0);
}

}  // namespace
}  // namespace gat::platform

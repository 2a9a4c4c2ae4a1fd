// Environment expansion, MD5 and path existence against the real system,
// for every backend.
#include <cstring>

#include "config_test_environment.h"
#include "platform/environment.h"
#include "platform/md5.h"

namespace gat::testing {
namespace {

using namespace gat::platform;

TEST(EnvironmentExpansion, ReplacesKnownNamesAndKeepsTheRest) {
  ScopedEnv a("GAT_TEST_A", "alpha");
  // The value is UTF-8, two bytes for each accented letter, and must come out as single UTF-16
  // units.
  ScopedEnv b("GAT_TEST_B", "\xC3\xA9t\xC3\xA9");
  ScopedEnv unknown("GAT_TEST_UNSET", std::nullopt);
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  // The percent sign that closes an unknown name is used up with it and does not open the next
  // one. So in "%GAT_TEST_UNSET%GAT_TEST_A%" the known name after it is not replaced.
  const Case cases[] = {
      {u"%GAT_TEST_A%", u"alpha"},
      {u"x%GAT_TEST_A%y%GAT_TEST_B%z", u"xalphay\u00e9t\u00e9z"},
      {u"%GAT_TEST_UNSET%", u"%GAT_TEST_UNSET%"},
      {u"%GAT_TEST_UNSET%GAT_TEST_A%", u"%GAT_TEST_UNSET%GAT_TEST_A%"},
      {u"%%", u"%%"},
      {u"100%", u"100%"},
      {u"%A=B%", u"%A=B%"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandEnvironmentString(c.in), c.out) << N(c.in);

  EXPECT_EQ(ExpandEnvironmentStrings(u"[%GAT_TEST_A%]", nullptr, 0), 8u) << "units with the terminator";
  // Seven units hold "[alpha]" but not its terminator. The call returns the 8 units needed and
  // writes nothing, so the fill character is still there.
  char16_t small[7];
  std::fill(std::begin(small), std::end(small), u'#');
  EXPECT_EQ(ExpandEnvironmentStrings(u"[%GAT_TEST_A%]", small, 7), 8u);
  EXPECT_EQ(small[0], u'#') << "a short buffer is left alone";
  char16_t exact[8];
  EXPECT_EQ(ExpandEnvironmentStrings(u"[%GAT_TEST_A%]", exact, 8), 8u);
  EXPECT_EQ(std::u16string(exact), u"[alpha]");
}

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
    // Each call writes two digits and a terminator that the next call overwrites. The last one
    // starts at 30 and ends at 32, which fills the 33 characters exactly.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(hex, c.digest) << c.in;
  }
}

TEST(ModulePath, PathExistsTestsTheFileSystem) {
  EXPECT_TRUE(PathExists(SystemExecutablePath()));
  EXPECT_TRUE(PathExists(u"/"));
  EXPECT_FALSE(PathExists(u""));
  EXPECT_FALSE(PathExists(u"/no/such/path/anywhere"));
  // Cut at its NUL, this path would be "/", which exists; the embedded NUL must make the answer
  // false.
  EXPECT_FALSE(PathExists(std::u16string(u"/\0etc", 5)));
}

}  // namespace
}  // namespace gat::testing

// Environment expansion against the real environment, for every backend.
#include <algorithm>
#include <iterator>

#include "config_test_environment.h"
#include "platform/environment.h"

namespace gat::testing {
namespace {

using namespace gat::platform;

TEST(EnvironmentExpansion, ReplacesKnownNamesAndKeepsTheRest) {
  ScopedEnv a("GAT_TEST_A", "alpha");
  ScopedEnv b("GAT_TEST_B", "\xC3\xA9t\xC3\xA9");
  ScopedEnv unknown("GAT_TEST_UNSET", std::nullopt);
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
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
  char16_t small[7];
  std::fill(std::begin(small), std::end(small), u'#');
  EXPECT_EQ(ExpandEnvironmentStrings(u"[%GAT_TEST_A%]", small, 7), 8u);
  EXPECT_EQ(small[0], u'#') << "a short buffer is left alone";
  char16_t exact[8];
  EXPECT_EQ(ExpandEnvironmentStrings(u"[%GAT_TEST_A%]", exact, 8), 8u);
  EXPECT_EQ(std::u16string(exact), u"[alpha]");
}

}  // namespace
}  // namespace gat::testing

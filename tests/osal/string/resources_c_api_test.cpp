#include "text/string_resources.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "osal/resources.h"
#include "support/host_text.h"

namespace gat::platform {
namespace {

class StringResources : public ::testing::Test {
 protected:
  void SetUp() override { RkOSAL_ClearStringResources(); }
  void TearDown() override { RkOSAL_ClearStringResources(); }
};

TEST_F(StringResources, EmptyTableGivesNothing) {
  char16_t buf[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(LoadStringResource(1, buf, 4), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(StringResource(1), u"");
  EXPECT_EQ(StringResourceLength(1), 0u);
}

TEST_F(StringResources, RegisterLoadTruncateRemove) {
  ASSERT_EQ(RkOSAL_SetStringResource(0x1234, RK_WTEXT("Hello")), 1);
  ASSERT_EQ(RkOSAL_SetStringResourceUtf8(7, "caf\xC3\xA9"), 1);
  EXPECT_EQ(StringResource(0x1234), u"Hello");
  EXPECT_EQ(StringResource(7), u"caf\u00E9");

  char16_t buf[8];
  EXPECT_EQ(LoadStringResource(0x1234, buf, 8), 5);
  EXPECT_EQ(std::u16string(buf), u"Hello");
  // A text longer than the area is cut to capacity - 1 units, as the
  // growing loader of RkString expects.
  EXPECT_EQ(LoadStringResource(0x1234, buf, 3), 2);
  EXPECT_EQ(std::u16string(buf), u"He");
  EXPECT_EQ(LoadStringResource(0x1234, buf, 0), 0);
  EXPECT_EQ(LoadStringResource(0x1234, nullptr, 8), 0);

  const std::u16string long_text(300, u'r');
  ASSERT_EQ(RkOSAL_SetStringResource(9, gat::testing::HostText(long_text)), 1);
  EXPECT_EQ(StringResourceLength(9), 300u);
  std::vector<char16_t> area(256);
  EXPECT_EQ(LoadStringResource(9, area.data(), 256), 255);

  ASSERT_EQ(RkOSAL_SetStringResource(0x1234, RK_WTEXT("Replaced")), 1);
  EXPECT_EQ(StringResource(0x1234), u"Replaced");
  ASSERT_EQ(RkOSAL_SetStringResource(0x1234, nullptr), 1);
  EXPECT_EQ(StringResource(0x1234), u"");
  ASSERT_EQ(RkOSAL_SetStringResource(7, RK_WTEXT("")), 1);
  EXPECT_EQ(StringResourceLength(7), 0u);
  RkOSAL_ClearStringResources();
  EXPECT_EQ(StringResourceLength(9), 0u);
}

TEST_F(StringResources, ConcurrentReadersAndWriters) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        if (t == 0) {
          RkOSAL_SetStringResource(1, (i % 2) ? RK_WTEXT("odd text") : RK_WTEXT("even"));
        } else {
          std::u16string s = StringResource(1);
          ASSERT_TRUE(s.empty() || s == u"odd text" || s == u"even");
        }
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace gat::platform

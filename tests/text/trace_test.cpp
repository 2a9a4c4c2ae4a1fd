#include "text/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/utf16.h"

namespace gat::platform {
namespace {

std::vector<std::string> g_lines;

void Capture(int level, std::u16string_view line) noexcept {
  g_lines.push_back(std::to_string(level) + " " + Utf16ToUtf8(line));
}

TEST(Trace, GoesToTheInstalledSinkFormattedAndNowhereWithoutOne) {
  g_lines.clear();
  const TraceSink previous = SetTraceSink(&Capture);
  EXPECT_TRUE(TraceEnabled());
  Trace(kTraceError, u"Error 0x%016I64X in %s", std::uint64_t{5}, u"Start");
  Trace(kTraceInfo, u"Success ::Stop of %s", u"worker");
  EXPECT_EQ(g_lines, (std::vector<std::string>{"3 Error 0x0000000000000005 in Start", "15 Success ::Stop of worker"}));

  SetTraceSink(nullptr);
  EXPECT_FALSE(TraceEnabled());
  testing::internal::CaptureStderr();
  Trace(kTraceError, u"nobody hears %s", u"this");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_lines.size(), 2u);
  SetTraceSink(previous);
}

TEST(Trace, DebugBuildsStartWithStandardErrorAndReleaseBuildsWithNothing) {
  testing::internal::CaptureStderr();
  Trace(kTraceError, u"Error 0x%016I64X in %s", std::uint64_t{5}, u"Start");
  Trace(kTraceInfo, u"Success ::Stop of %s", u"worker");
  const std::string err = testing::internal::GetCapturedStderr();
#if defined(GATRACKER_DEBUG_TRACE)
  EXPECT_EQ(err, "gatracker [error] Error 0x0000000000000005 in Start\ngatracker [info] Success ::Stop of worker\n");
#else
  EXPECT_EQ(err, "");
#endif
}

TEST(Trace, UrlsLeaveTheirQueryOut) {
  EXPECT_EQ(UrlForTrace(u"https://h:1/mp/collect?measurement_id=G-1&api_secret=s"), u"https://h:1/mp/collect?...");
  EXPECT_EQ(UrlForTrace(u"https://h/collect#frag"), u"https://h/collect?...");
  EXPECT_EQ(UrlForTrace(u"https://h/collect"), u"https://h/collect");
}

}  // namespace
}  // namespace gat::platform

#include "text/trace.h"

#include <gtest/gtest.h>

namespace gat::platform {
namespace {

TEST(Trace, DebugBuildWritesOneLineToStandardError) {
  testing::internal::CaptureStderr();
  Trace(kTraceError, u"Error 0x%016I64X in %s", std::uint64_t{5}, u"Start");
  Trace(kTraceInfo, u"Success ::Stop of %s", u"worker");
  const std::string err = testing::internal::GetCapturedStderr();
#if defined(GATRACKER_DEBUG_TRACE)
  EXPECT_EQ(err, "gatracker [error] Error 0x0000000000000005 in Start\ngatracker [info] Success ::Stop of worker\n");
#else
  EXPECT_EQ(err, "");  // release builds trace nothing
#endif
}

}  // namespace
}  // namespace gat::platform

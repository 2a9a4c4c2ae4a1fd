// The Windows connectivity checks on the machine as it is. The test command
// runs this program twice: normally (a network is there), and inside a
// network namespace with only loopback (GAT_EXPECT_OFFLINE=1), where both
// checks must answer no and a request must end as offline without sending.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/connectivity.h"
#include "transport/http_communicator.h"

namespace gat {
namespace {

bool ExpectOffline() {
  const char* value = std::getenv("GAT_EXPECT_OFFLINE");
  return value && *value == '1';
}

TEST(ConnectivityWin, TheSystemChecksAnswerForTheMachine) {
  const bool online = !ExpectOffline();
  std::uint32_t flags = 0xFF;
  EXPECT_EQ(platform::SystemHasActiveInterface(), online);
  EXPECT_EQ(platform::InternetGetConnectedState(&flags, 0), online);
  if (!online) {
    EXPECT_EQ(flags, 0u);
  }
  EXPECT_EQ(platform::SystemIsConnectedToInternet(), online);
}

TEST(ConnectivityWin, OfflineARequestEndsAsOffline) {
  if (!ExpectOffline()) GTEST_SKIP() << "runs inside a namespace without a network";
  CTnHTTPComunicator communicator;
  communicator.Post(u"https://localhost:9/collect?z=1", "v=1");
  EXPECT_EQ(communicator.m_status, CTnHTTPComunicator::StatusOffline);
}

}  // namespace
}  // namespace gat

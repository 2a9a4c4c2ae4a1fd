// The WinINet client against hostile servers (tests/transport/hostile_server.py,
// started outside Wine by a CTest fixture): one that never answers, one that
// trickles its head, one that sends header lines without end, one that drops
// a request on a kept connection, and one that closes idle connections.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/http_client.h"
#include "text/utf16.h"
#include "transport/http_communicator.h"
// Win32 after the contracts.
#include <windows.h>
#include <psapi.h>

namespace gat {
namespace {

using platform::InternetException;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSecure = platform::kInternetFlagSecure | platform::kInternetFlagNoAutoRedirect;

// The server's folder (a Unix path), as the fixture passes it.
std::string ServerFolder() {
  const char* folder = std::getenv("GAT_HOSTILE_SERVER");
  return folder ? folder : "";
}

std::string ReadFile(const std::string& unixPath) {
  std::ifstream in("Z:" + unixPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The request lines the server logged whose target contains tag.
std::vector<std::string> Arrivals(const std::string& tag) {
  std::vector<std::string> lines;
  std::istringstream log(ReadFile(ServerFolder() + "/requests"));
  for (std::string line; std::getline(log, line);) {
    if (line.find(tag) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

std::size_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
  return counters.PagefileUsage;
}

bool UnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

class HttpClientHostileWin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ServerFolder().empty()) GTEST_SKIP() << "GAT_HOSTILE_SERVER is not set";
    port = std::atoi(ReadFile(ServerFolder() + "/port").c_str());
    ASSERT_GT(port, 0);
    session = platform::CreateSystemInternetSession(u"gat-test", 1, platform::kInternetOpenTypeDirect, 0);
    session->SetOption(platform::kInternetOptionConnectTimeout, 5000);
  }

  std::unique_ptr<platform::HttpFile> Open(const std::string& object) {
    // WinINet checks only the certificate's names: the server is localhost.
    auto connection = session->GetHttpConnection(u"localhost", platform::kInternetFlagSecure,
                                                 static_cast<std::uint16_t>(port), nullptr, nullptr);
    return connection->OpenRequest(u"POST", platform::Utf8ToUtf16(object), u"", 1, nullptr, u"HTTP/1.1", kSecure);
  }

  // Posts a small body and reads the answer; returns the status.
  static std::uint64_t Exchange(platform::HttpFile& request) {
    const std::string body = "a=1";
    request.SendRequestEx(static_cast<std::uint32_t>(body.size()), platform::kHsrInitiate, 1);
    request.Write(body.data(), body.size());
    request.EndRequest(0, 1);
    std::uint64_t status = 0;
    request.QueryInfoNumber(platform::kHttpQueryStatusCode, status);
    char buffer[256];
    while (request.Read(buffer, sizeof buffer)) {
    }
    return status;
  }

  std::uint64_t Post(const std::string& object) {
    auto request = Open(object);
    return Exchange(*request);
  }

  int port = 0;
  std::unique_ptr<platform::InternetSession> session;
};

TEST_F(HttpClientHostileWin, ARequestEndsByItsDeadlineWhateverTheServerDoes) {
  struct Case {
    const char* path;
    bool moveFromAnotherThread;  // a stop's move, while the call waits
  } cases[] = {
      {"/silent", false}, {"/silent", true},   {"/trickle", false},
      {"/trickle", true}, {"/endless", false}, {"/endless", true},
  };
  constexpr auto kDeadline = std::chrono::milliseconds(800);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.moveFromAnotherThread ? " moved" : " set"));
    auto request = Open(c.path);
    std::thread mover;
    const auto started = Clock::now();
    if (c.moveFromAnotherThread) {
      mover = std::thread([&] {
        std::this_thread::sleep_for(kDeadline);
        request->SetDeadline(platform::TickCount64());
      });
    } else {
      request->SetDeadline(platform::TickCount64() + kDeadline.count());
    }
    try {
      Exchange(*request);
      ADD_FAILURE() << "the request ended by itself";
    } catch (const InternetException& e) {
      // An endless head may also be refused for its size first, where the
      // system reports its bytes while they arrive.
      if (std::string(c.path) == "/endless" && e.ErrorCode() == platform::kErrorHttpInvalidServerResponse) continue;
      EXPECT_EQ(e.ErrorCode(), platform::kErrorInternetTimeout);
    }
    const auto took = Clock::now() - started;
    if (mover.joinable()) mover.join();
    EXPECT_LT(took, kDeadline + std::chrono::milliseconds(platform::kDeadlineLatencyMs + 400));
    request.reset();
  }
  // The session goes on.
  EXPECT_EQ(Post("/ok?after-hostile"), 200u);
}

// The tracker's stop: StopRequestsAt from another thread while the
// communicator's request waits on the server.
TEST_F(HttpClientHostileWin, AStopEndsTheCommunicatorsRequest) {
  constexpr auto kStopAfter = std::chrono::milliseconds(500);
  for (const char* path : {"/silent", "/trickle", "/endless"}) {
    SCOPED_TRACE(path);
    CTnHTTPComunicator http;
    const auto started = Clock::now();
    std::thread stopper([&] {
      std::this_thread::sleep_for(kStopAfter);
      http.StopRequestsAt(platform::TickCount64());
    });
    EXPECT_EQ(http.Post(platform::Utf8ToUtf16("https://localhost:" + std::to_string(port) + path), "a=1"), "");
    const auto took = Clock::now() - started;
    stopper.join();
    EXPECT_NE(http.m_status, 0u);
    EXPECT_LT(took, kStopAfter + std::chrono::milliseconds(platform::kDeadlineLatencyMs + 400));
  }
}

TEST_F(HttpClientHostileWin, MemoryStaysBoundedOnceARequestIsGivenUp) {
  constexpr std::size_t kBound = 16 * 1024 * 1024;
  for (const char* path : {"/silent", "/trickle", "/endless"}) {
    SCOPED_TRACE(path);
    if (std::string(path) == "/endless" && UnderWine()) {
      // Wine's WinINet reads a head without limit on a worker thread of its
      // own and does not end that work when the request is cancelled; Windows
      // cancels it.
      continue;
    }
    const std::size_t before = PrivateBytes();
    {
      auto request = Open(path);
      request->SetDeadline(platform::TickCount64() + 500);
      EXPECT_THROW(Exchange(*request), InternetException);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t after = PrivateBytes();
    EXPECT_LT(after, before + kBound) << "grew by " << (after - before) / 1024 << " KiB";
  }
}

TEST_F(HttpClientHostileWin, ARequestOnAConnectionTheServerClosedArrivesOnce) {
  // Closed while idle: the server's idle limit is 1 s.
  EXPECT_EQ(Post("/ok?idle-1"), 200u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Post("/ok?idle-2"), 200u);
  EXPECT_EQ(Arrivals("?idle-").size(), 2u);
  // Closed after the request was read, before any answer: sent once more on
  // a fresh connection, so the server has it twice (the one duplicate the
  // transport allows).
  EXPECT_EQ(Post("/ok?drop-first"), 200u);
  EXPECT_EQ(Post("/drop-once?drop-second"), 200u);
  const std::vector<std::string> second = Arrivals("?drop-second");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second[0].substr(0, second[0].find(' ')), second[1].substr(0, second[1].find(' ')))
      << "the second try went out on a fresh connection";
}

}  // namespace
}  // namespace gat

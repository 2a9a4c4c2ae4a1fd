// The WinINet backend of the HTTP client against the local collector
// (started outside Wine by the test fixtures; see tests/e2e/e2e_support.h).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "text/utf16.h"

namespace gat::testing {
namespace {

using platform::InternetException;

constexpr std::uint32_t kSecure = platform::kInternetFlagSecure | platform::kInternetFlagNoAutoRedirect;

struct Response {
  std::uint64_t status = 0;
  std::u16string location;
  std::string body;
};

class HttpClientWin : public ::testing::Test {
 protected:
  void SetUp() override {
    collector = StartCollector({}, "http-client");
    session = platform::CreateSystemInternetSession(u"gat-test", 1, platform::kInternetOpenTypePreconfig, 0);
    session->SetOption(platform::kInternetOptionConnectTimeout, 5000);
  }

  std::unique_ptr<platform::HttpFile> Open(const std::u16string& object, std::uint32_t flags = kSecure,
                                           const Collector* target = nullptr) {
    const Collector& c = target ? *target : *collector;
    auto connection = session->GetHttpConnection(platform::Utf8ToUtf16(c.Host()), platform::kInternetFlagSecure,
                                                 static_cast<std::uint16_t>(c.Port()), nullptr, nullptr);
    return connection->OpenRequest(u"POST", object, u"https://referrer.example/", 1, nullptr, u"HTTP/1.1", flags);
  }

  Response Post(const std::u16string& object, const std::string& body, const Collector* target = nullptr) {
    auto request = Open(object, kSecure, target);
    request->AddRequestHeaders(u"Content-Type: text/plain; charset=utf-8\r\nUser-Agent: gat-test/1\r\n",
                               platform::kHttpAddReqFlagAdd | platform::kHttpAddReqFlagReplace);
    request->SendRequestEx(static_cast<std::uint32_t>(body.size()), platform::kHsrInitiate, 1);
    for (std::size_t at = 0; at < body.size(); at += 64000) {
      request->Write(body.data() + at, std::min<std::size_t>(64000, body.size() - at));
    }
    request->EndRequest(0, 1);
    Response response;
    EXPECT_TRUE(request->QueryInfoNumber(platform::kHttpQueryStatusCode, response.status));
    request->QueryInfoText(platform::kHttpQueryLocation, response.location);
    char buffer[8192];
    while (std::size_t n = request->Read(buffer, sizeof buffer)) response.body.append(buffer, n);
    return response;
  }

  std::unique_ptr<Collector> collector;
  std::unique_ptr<platform::InternetSession> session;
};

TEST_F(HttpClientWin, APostArrivesWithItsHeadersAndTheAnswerIsRead) {
  const std::string body = "v=1&tid=UA-1-1&cid=1&t=pageview&dp=%2Fstart";
  for (int i = 0; i < 3; ++i) {  // one session, several requests
    const Response response = Post(u"/collect?z=" + platform::Utf8ToUtf16(std::to_string(i)), body);
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body.rfind("GIF89a", 0), 0u);
  }
  const auto hits = collector->WaitForHits(3);
  ASSERT_EQ(hits.size(), 3u) << collector->Log();
  for (const auto& hit : hits) {
    EXPECT_EQ(hit.body, body);
    EXPECT_NE(hit.headers.find("Referer: https://referrer.example/"), std::string::npos) << hit.headers;
    EXPECT_NE(hit.headers.find("User-Agent: gat-test/1"), std::string::npos) << hit.headers;
    EXPECT_NE(hit.headers.find("Content-Length: " + std::to_string(body.size())), std::string::npos) << hit.headers;
  }
}

TEST_F(HttpClientWin, ABodyLargerThanOneWriteStreams) {
  const std::string body(300 * 1024, 'x');
  EXPECT_EQ(Post(u"/collect", body).status, 200u);
  const auto hits = collector->WaitForHits(1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].body.size(), body.size());
}

TEST_F(HttpClientWin, StatusesAndRedirectTargetsAreReported) {
  collector->Control("path=/collect&status=404&body=missing&count=1");
  Response response = Post(u"/collect", "a=1");
  EXPECT_EQ(response.status, 404u);
  EXPECT_EQ(response.body, "missing");
  collector->Control("path=/collect&redirect=302&location=/final&count=1");
  response = Post(u"/collect", "a=2");
  EXPECT_EQ(response.status, 302u);
  EXPECT_EQ(response.location, u"/final");  // not followed by the client
  EXPECT_EQ(collector->WaitForHits(2).size(), 2u);
}

TEST_F(HttpClientWin, ASlowAnswerEndsWithTheReceiveTimeout) {
  collector->Control("path=/collect&delay-ms=5000&count=1");
  session->SetOption(platform::kInternetOptionReceiveTimeout, 300);
  EXPECT_THROW(Post(u"/collect", "a=1"), InternetException);
  EXPECT_EQ(Post(u"/collect", "a=2").status, 200u);  // the session goes on
}

TEST_F(HttpClientWin, ADeadlineEndsAHangingOrTricklingAnswer) {
  struct Case {
    const char* control;
    bool moveFromAnotherThread;
  } cases[] = {
      {"path=/collect&delay-ms=20000&count=1", false},
      // Windows ends the blocked read when the timer closes the handle; Wine
      // only when the next piece arrives, 3 s later: either is within the bound.
      {"path=/collect&no-content-length=1&trickle-ms=3000&count=1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    collector->Control(c.control);
    auto request = Open(u"/collect");
    std::thread mover;
    if (c.moveFromAnotherThread) {
      mover = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        request->SetDeadline(platform::TickCount64());
      });
    } else {
      request->SetDeadline(platform::TickCount64() + 500);
    }
    const auto started = std::chrono::steady_clock::now();
    try {
      const std::string body = "a=1";
      request->SendRequestEx(static_cast<std::uint32_t>(body.size()), platform::kHsrInitiate, 1);
      request->Write(body.data(), body.size());
      request->EndRequest(0, 1);
      char buffer[256];
      while (request->Read(buffer, sizeof buffer)) {
      }
      ADD_FAILURE() << "the request ended by itself";
    } catch (const InternetException& e) {
      EXPECT_EQ(e.ErrorCode(), platform::kErrorInternetTimeout);
    }
    if (mover.joinable()) mover.join();
    // Bounded by the deadline, not by the server.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  collector->Control("reset=1");
  EXPECT_EQ(Post(u"/collect", "a=2").status, 200u);  // the session goes on
}

TEST_F(HttpClientWin, AnUntrustedCertificateIsRefused) {
  const auto untrusted = StartCollector({}, "untrusted", false);
  // Windows answers 12045 (unknown CA), Wine 12057; either way nothing is sent.
  EXPECT_THROW(Post(u"/collect", "a=1", untrusted.get()), InternetException);
  EXPECT_EQ(untrusted->Log().find("#1 "), std::string::npos) << untrusted->Log();
}

TEST_F(HttpClientWin, TextsThatWouldChangeTheRequestAreRefused) {
  struct Case {
    const char* label;
    std::u16string object;
    std::uint32_t flags;
    std::uint32_t error;
  } cases[] = {
      {"line break", u"/collect\r\nX: y", kSecure, platform::kErrorInternetInvalidUrl},
      {"space", u"/collect now", kSecure, platform::kErrorInternetInvalidUrl},
      {"not secure", u"/collect", platform::kInternetFlagNoAutoRedirect, platform::kErrorInternetUnrecognizedScheme},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      Open(c.object, c.flags);
      ADD_FAILURE() << "opened";
    } catch (const InternetException& e) {
      EXPECT_EQ(e.ErrorCode(), c.error);
    }
  }
  auto request = Open(u"/collect");
  try {
    request->AddRequestHeaders(u"no colon here\r\n", platform::kHttpAddReqFlagAdd);
    ADD_FAILURE() << "added";
  } catch (const InternetException& e) {
    EXPECT_EQ(e.ErrorCode(), platform::kErrorHttpInvalidHeader);
  }
  try {
    session->GetHttpConnection(u"bad host/name", 0, 443, nullptr, nullptr);
    ADD_FAILURE() << "connected";
  } catch (const InternetException& e) {
    EXPECT_EQ(e.ErrorCode(), platform::kErrorInternetInvalidUrl);
  }
  EXPECT_TRUE(collector->Hits().empty());
}

}  // namespace
}  // namespace gat::testing

// CTnHTTPComunicator against the scripted Internet services: addresses,
// verbs, headers, the outcome codes, redirects and the read loop.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "fake_internet.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "text/utf16.h"
#include "transport/http_communicator.h"

namespace gat {
namespace {

using testing::FakeExchange;
using testing::FakeInternet;
using testing::FakeResponse;

constexpr char16_t kUrl[] = u"https://collector.test/collect?z=42";

struct Fixture : ::testing::Test {
  FakeInternet net;
  CTnHTTPComunicator http;
};

using CommunicatorTest = Fixture;

TEST(CommunicatorPathTest, ObjectPathTable) {
  struct Row {
    const char16_t* url;
    const char16_t* host;
    const char16_t* object;
  } rows[] = {
      {u"https://h.test/collect?z=1", u"h.test", u"/collect?z=1"},
      {u"http://h.test/collect", u"h.test", u"/collect"},
      {u"https://h.test", u"h.test", u""},
      {u"https://h.test?z=1", u"h.test", u"?z=1"},
      {u"https://h.test:8443/c", u"h.test:8443", u"/c"},
      {u"h.test/c", u"h.test", u"/c"},
      {u"https://://h.test/c", u"h.test", u"/c"},
      {u"https:////h.test/c", u"h.test", u"/c"},
      {u"https://other.test/c", u"h.test", u"other.test/c"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CTnHTTPComunicator::GetObjectPath(row.url, row.host), row.object) << platform::Utf16ToUtf8(row.url);
  }
}

TEST_F(CommunicatorTest, PostsOverHttpsWithTheFixedRequestShape) {
  net.respond = [](const FakeExchange&) { return FakeResponse{.contentLength = 2, .body = "ok"}; };
  EXPECT_EQ(http.Post(u"http://collector.test/collect?z=42", "v=1&t=event"), "ok");
  EXPECT_EQ(http.m_status, 0u);
  EXPECT_EQ(http.m_lastError, 0u);
  ASSERT_EQ(net.exchanges.size(), 1u);
  const FakeExchange& x = net.exchanges[0];
  EXPECT_EQ(x.server, u"collector.test");
  EXPECT_EQ(x.port, 443);
  EXPECT_EQ(x.connectionFlags, 0x20800000u);
  EXPECT_EQ(x.verb, u"POST");
  EXPECT_EQ(x.object, u"/collect?z=42");
  EXPECT_EQ(x.referrer, kUrl);
  EXPECT_EQ(x.version, u"HTTP/1.1");
  EXPECT_EQ(x.requestFlags, 0x00A00000u);
  EXPECT_EQ(x.headers, u"Accept: */*\r\nContent-Type: text/plain; charset=utf-8\r\nUser-Agent: TnHTTPComunicator\r\n");
  EXPECT_EQ(x.headerFlags, 0xA0000000u);
  EXPECT_TRUE(x.sentWithBody);
  EXPECT_EQ(x.announced, 11u);
  EXPECT_EQ(x.body, "v=1&t=event");
  // The session: created once with its agent name and time-outs.
  EXPECT_EQ(net.sessionsCreated, 1);
  EXPECT_EQ(net.agent, u"TNHTTPCOM_SESSION");
  EXPECT_EQ(net.options[platform::kInternetOptionConnectTimeout], 5000u);
  EXPECT_EQ(net.options[platform::kInternetOptionSendTimeout], 120000u);
  EXPECT_EQ(net.options[platform::kInternetOptionReceiveTimeout], 120000u);
  http.Post(kUrl, "x");
  EXPECT_EQ(net.sessionsCreated, 1);
}

TEST_F(CommunicatorTest, AddressRulesAndVerbs) {
  struct Row {
    std::u16string url;
    std::string body;
    std::uint32_t status;
    const char16_t* verb;  // null: no request at all
    const char16_t* server;
    const char16_t* referrer;
  } rows[] = {
      {u"", "x", 2, nullptr, nullptr, nullptr},
      {u"collect", "x", 2, nullptr, nullptr, nullptr},
      {u"://h.test/c", "x", 2, nullptr, nullptr, nullptr},
      {u"https:///c", "x", 2, nullptr, nullptr, nullptr},
      {u"https://h.test:8443/c", "x", 0, u"POST", u"h.test:8443", u"https://h.test:8443/c"},
      {u"https://h.test?z=1", "x", 0, u"POST", u"h.test", u"https://h.test?z=1"},
      // "https://" somewhere keeps an "http://" elsewhere.
      {u"https://h.test/r?u=http://x", "x", 0, u"POST", u"h.test", u"https://h.test/r?u=http://x"},
      {u"https://h.test/c", "DELETE", 0, u"DELETE", u"h.test", u"https://h.test/c"},
      {u"https://h.test/c", std::string("DELETE\0tail", 11), 0, u"DELETE", u"h.test", u"https://h.test/c"},
      {u"https://h.test/c", "delete", 0, u"POST", u"h.test", u"https://h.test/c"},
      {u"https://h.test/c", "DELETE ", 0, u"POST", u"h.test", u"https://h.test/c"},
      {u"https://h.test/c", "", 0, u"GET", u"h.test", u"https://h.test/c"},
  };
  for (const Row& row : rows) {
    net.exchanges.clear();
    http.Post(row.url, row.body);
    SCOPED_TRACE(platform::Utf16ToUtf8(row.url) + " / " + row.body);
    EXPECT_EQ(http.m_status, row.status);
    if (!row.verb) {
      EXPECT_TRUE(net.exchanges.empty());
      continue;
    }
    ASSERT_EQ(net.exchanges.size(), 1u);
    EXPECT_EQ(net.exchanges[0].verb, row.verb);
    EXPECT_EQ(net.exchanges[0].server, row.server);
    EXPECT_EQ(net.exchanges[0].referrer, row.referrer);
    EXPECT_EQ(net.exchanges[0].sentWithBody, std::u16string(row.verb) == u"POST");
  }
}

// One communicator requesting a run of addresses (each read against the one
// before: same address, another query, a fragment, a base host) asks for
// exactly what a fresh communicator asks for each of them.
TEST_F(CommunicatorTest, ARunOfAddressesGoesOutAsEachWouldAlone) {
  struct Row {
    std::u16string url;
    std::u16string baseHost;
  } rows[] = {
      {u"https://h.test/a/../c?z=1", u""},
      {u"https://h.test/a/../c?z=1", u""},
      {u"https://h.test/a/../c?z=22", u""},
      {u"https://h.test/a/../c?", u""},
      {u"https://h.test/a/../c?z=3#f", u""},
      {u"https://h.test/a/../c?z=4", u""},
      {u"https://h.test/a/../c", u""},
      {u"https://h.test/a/../c?z=5", u""},
      {u"https://h.test/a/../c?z=5?y=6", u""},
      {u"https://h.test/a/../d?z=5", u""},
      {u"http://h.test/a/../d?z=7", u""},
      {u"https://other.test/a/../d?z=7", u""},
      {u"/next?z=1", u"h.test"},
      {u"/next?z=2", u"h.test"},
      {u"/next?z=2", u"g.test"},
      {u"?z=3", u"g.test"},
      {u"https://h.test/c?z=1\r\nX: y", u""},
      {u"https://h.test/c?z=2\r\nX: y", u""},
      {u"https://u@h.test/c?z=8", u""},
      {u"https://h.test/c?z=9", u""},
  };
  std::unique_ptr<char[]> buffer;
  std::int64_t length = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(platform::Utf16ToUtf8(row.url) + " on " + platform::Utf16ToUtf8(row.baseHost));
    net.exchanges.clear();
    std::u16string url = row.url;
    http.ExecuteRequest(&buffer, &length, url, "x", 1, 0, row.baseHost);
    const std::uint32_t status = http.m_status;
    const std::vector<FakeExchange> seen = net.exchanges;

    net.exchanges.clear();
    CTnHTTPComunicator alone;
    std::u16string aloneUrl = row.url;
    alone.ExecuteRequest(&buffer, &length, aloneUrl, "x", 1, 0, row.baseHost);
    EXPECT_EQ(status, alone.m_status);
    EXPECT_EQ(url, aloneUrl);
    ASSERT_EQ(seen.size(), net.exchanges.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].server, net.exchanges[i].server);
      EXPECT_EQ(seen[i].object, net.exchanges[i].object);
      EXPECT_EQ(seen[i].referrer, net.exchanges[i].referrer);
    }
  }
}

TEST_F(CommunicatorTest, GetUsesItsPortAndNoBody) {
  http.Get(kUrl, 8443);
  ASSERT_EQ(net.exchanges.size(), 1u);
  EXPECT_EQ(net.exchanges[0].verb, u"GET");
  EXPECT_EQ(net.exchanges[0].port, 8443);
  EXPECT_FALSE(net.exchanges[0].sentWithBody);
  http.Get(kUrl, 0);
  EXPECT_EQ(net.exchanges[1].port, 443);
}

TEST_F(CommunicatorTest, BaseHostCompletesAnAddressWithoutScheme) {
  std::unique_ptr<char[]> buffer;
  std::int64_t length = 0;
  std::u16string url = u"/next?z=1";
  http.ExecuteRequest(&buffer, &length, url, "x", 1, 0, u"h.test");
  EXPECT_EQ(url, u"https://h.test/next?z=1");
  ASSERT_EQ(net.exchanges.size(), 1u);
  EXPECT_EQ(net.exchanges[0].object, u"/next?z=1");
  // A missing out parameter: nothing at all happens.
  url = kUrl;
  http.ExecuteRequest(nullptr, &length, url, "x", 1, 0, u"");
  http.ExecuteRequest(&buffer, nullptr, url, "x", 1, 0, u"");
  EXPECT_EQ(net.exchanges.size(), 1u);
}

TEST_F(CommunicatorTest, BodyGoesOutIn64000ByteChunks) {
  const std::string body(150000, 'b');
  http.Post(kUrl, body);
  ASSERT_EQ(net.exchanges.size(), 1u);
  EXPECT_EQ(net.exchanges[0].writes, (std::vector<std::size_t>{64000, 64000, 22000}));
  EXPECT_EQ(net.exchanges[0].body, body);
}

TEST_F(CommunicatorTest, HeaderValuesAreReplacedOnlyWhenGivenAndLoseLineBreaks) {
  http.SetHeaderValues(u"", u"", u"Editor/2.1 (X11)");
  EXPECT_EQ(http.ContentType(), u"text/plain; charset=utf-8");
  EXPECT_EQ(http.Accept(), u"*/*");
  EXPECT_EQ(http.Agent(), u"Editor/2.1 (X11)");
  http.SetHeaderValues(u"application/x-www-form-urlencoded", u"text/*", u"");
  EXPECT_EQ(http.Agent(), u"Editor/2.1 (X11)");
  http.SetHeaderValues(u"", u"", u"Evil/1\r\nX-Injected: 1\n");
  http.Post(u"https://h.test/c\r\nX-Ref: 1", "x");
  ASSERT_EQ(net.exchanges.size(), 1u);
  EXPECT_EQ(
      net.exchanges[0].headers,
      u"Accept: text/*\r\nContent-Type: application/x-www-form-urlencoded\r\nUser-Agent: Evil/1X-Injected: 1\r\n");
  EXPECT_EQ(net.exchanges[0].referrer.find(u'\r'), std::u16string::npos);
  EXPECT_EQ(net.exchanges[0].referrer.find(u'\n'), std::u16string::npos);
}

TEST_F(CommunicatorTest, OfflineAtSessionCreationGivesStatus1AndRetriesNextTime) {
  net.connected = false;
  EXPECT_EQ(http.Post(kUrl, "x"), "");
  EXPECT_EQ(http.m_status, 1u);
  EXPECT_EQ(http.m_lastError, platform::kErrorInternetDisconnected);
  EXPECT_TRUE(net.exchanges.empty());
  EXPECT_EQ(net.sessionsCreated, 1);
  EXPECT_EQ(net.sessionsClosed, 1);
  http.Post(kUrl, "x");
  EXPECT_EQ(net.sessionsCreated, 2);
  net.connected = true;
  http.Post(kUrl, "x");
  EXPECT_EQ(http.m_status, 0u);
  EXPECT_EQ(net.sessionsCreated, 3);
  // Once the session exists the checks do not stop a request: a "no" from
  // the Internet check is a guess, and only the request itself tells (here
  // it goes through; a failing one ends as status 3 with its own error).
  net.connected = false;
  net.internet = false;
  http.Post(kUrl, "x");
  EXPECT_EQ(http.m_status, 0u);
  EXPECT_EQ(net.sessionsCreated, 3);
  EXPECT_EQ(net.exchanges.size(), 2u);
}

TEST_F(CommunicatorTest, ASessionThatCannotBeSetUpGivesStatus1AndIsNotKept) {
  for (bool atCreation : {true, false}) {
    SCOPED_TRACE(atCreation ? "creation" : "option");
    (atCreation ? net.createThrows : net.setOptionThrows) = platform::kErrorInternetInternalError;
    EXPECT_EQ(http.Post(kUrl, "x"), "");
    EXPECT_EQ(http.m_status, 1u);  // not delivered
    EXPECT_EQ(http.m_lastError, platform::kErrorInternetInternalError);
    EXPECT_TRUE(net.exchanges.empty());
    net.createThrows.reset();
    net.setOptionThrows.reset();
    const int created = net.sessionsCreated;
    http.Post(kUrl, "x");  // tries again
    EXPECT_EQ(http.m_status, 0u);
    EXPECT_EQ(net.sessionsCreated, created + 1);
    ASSERT_EQ(net.exchanges.size(), 1u);
    http.CloseSession();
    net.exchanges.clear();
  }
}

TEST_F(CommunicatorTest, FailuresOfEachStepEndInTheirCode) {
  constexpr std::uint32_t kTimeout = platform::kErrorInternetTimeout;
  struct Row {
    const char* name;
    FakeResponse response;
    std::uint32_t status;
    std::uint32_t lastError;
    std::string result;
  } rows[] = {
      {"connect", {.throwOnConnect = platform::kErrorInternetCannotConnect}, 3, 12029, ""},
      {"open request", {.throwOnOpenRequest = platform::kErrorInternetInvalidUrl}, 3, 12005, ""},
      {"end request", {.body = "x", .throwOnEnd = platform::kErrorInternetSecurityFailure}, 3, 12175, ""},
      {"close after failed send", {.throwOnEnd = kTimeout, .throwOnClose = 12030}, 4, 12030, ""},
      {"close after success", {.contentLength = 2, .body = "ok", .throwOnClose = 12030}, 4, 12030, "ok"},
      {"connection close", {.contentLength = 2, .body = "ok", .throwOnConnectionClose = 12031}, 4, 12031, "ok"},
      {"read", {.body = "abc", .throwOnRead = kTimeout, .maxReadChunk = 1}, kTimeout, 0, "abc"},
      {"not an Internet exception", {.throwStdOnHeaders = true}, 5, 0, ""},
      {"404 keeps its body", {.status = 404, .contentLength = 9, .body = "not found"}, 404, 404, "not found"},
      {"500", {.status = 500, .body = "oops"}, 500, 500, "oops"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    net.respond = [&](const FakeExchange&) { return row.response; };
    EXPECT_EQ(http.Post(kUrl, "payload"), row.result);
    EXPECT_EQ(http.m_status, row.status);
    EXPECT_EQ(http.m_lastError, row.lastError);
  }
}

TEST_F(CommunicatorTest, AWriteFailureEndsTheUploadEarly) {
  net.respond = [](const FakeExchange&) {
    return FakeResponse{.contentLength = 0, .throwOnWrite = platform::kErrorInternetConnectionAborted};
  };
  http.Post(kUrl, std::string(200000, 'x'));
  ASSERT_EQ(net.exchanges.size(), 1u);
  EXPECT_EQ(net.exchanges[0].writes.size(), 2u);  // the third chunk is not tried
  EXPECT_EQ(http.m_status, 0u);                   // EndRequest decides
}

TEST_F(CommunicatorTest, ReadLoop) {
  // Without a content length: read until ten empty reads in a row.
  net.respond = [](const FakeExchange&) { return FakeResponse{.body = std::string(20000, 'r'), .maxReadChunk = 3000}; };
  EXPECT_TRUE(http.Post(kUrl, "x") == std::string(20000, 'r'));
  EXPECT_EQ(net.exchanges.back().emptyReads, 10);
  // With one: stop once it has arrived.
  net.respond = [](const FakeExchange&) { return FakeResponse{.contentLength = 5, .body = "12345"}; };
  EXPECT_EQ(http.Post(kUrl, "x"), "12345");
  EXPECT_EQ(net.exchanges.back().emptyReads, 0);
  // A body larger than the kept limit: the rest is read and dropped.
  const std::string big(3 * CTnHTTPComunicator::kMaxResponseBody + 17, 'g');
  for (bool announce : {false, true}) {
    net.respond = [&](const FakeExchange&) {
      FakeResponse r{.body = big};
      if (announce) r.contentLength = big.size();
      return r;
    };
    const std::string got = http.Post(kUrl, "x");
    EXPECT_EQ(got.size(), CTnHTTPComunicator::kMaxResponseBody) << announce;
    const int fullReads = static_cast<int>(big.size() / CTnHTTPComunicator::kReadChunk);
    EXPECT_GE(net.exchanges.back().reads, fullReads) << "the rest is read";
    EXPECT_EQ(http.m_status, 0u);
  }
  // A body longer than anything read at all (or announced so): reading stops
  // there with 12152.
  const std::size_t endless = CTnHTTPComunicator::kMaxResponseRead + 5 * CTnHTTPComunicator::kReadChunk;
  const std::string huge(endless, 'h');
  for (std::optional<std::uint64_t> announced :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(endless), std::optional<std::uint64_t>(~0ull)}) {
    net.respond = [&](const FakeExchange&) { return FakeResponse{.contentLength = announced, .body = huge}; };
    EXPECT_EQ(http.Post(kUrl, "x").size(), CTnHTTPComunicator::kMaxResponseBody);
    EXPECT_EQ(http.m_status, platform::kErrorHttpInvalidServerResponse);
    EXPECT_EQ(http.m_lastError, 0u);
    EXPECT_EQ(static_cast<std::uint64_t>(net.exchanges.back().reads) * CTnHTTPComunicator::kReadChunk,
              CTnHTTPComunicator::kMaxResponseRead);
  }
  // Exactly the announced length at the bound is a complete body.
  const std::string atBound(CTnHTTPComunicator::kMaxResponseRead, 'b');
  net.respond = [&](const FakeExchange&) { return FakeResponse{.contentLength = atBound.size(), .body = atBound}; };
  http.Post(kUrl, "x");
  EXPECT_EQ(http.m_status, 0u);
}

struct RedirectRow {
  const char* name;
  std::optional<std::u16string> location, contentLocation;
  std::uint32_t status;
  std::size_t requests;
  const char16_t* lastObject;
};

TEST_F(CommunicatorTest, Redirects) {
  const RedirectRow rows[] = {
      {"content-location equal ignoring case", std::nullopt, u"HTTPS://COLLECTOR.TEST/collect?z=42", 6, 1, nullptr},
      {"location differs by http only", u"http://collector.test/collect?z=42", std::nullopt, 6, 1, nullptr},
      {"location equal ignoring case", u"https://Collector.Test/collect?z=42", std::nullopt, 2, 1, nullptr},
      {"no target at all", std::nullopt, std::nullopt, 2, 1, nullptr},
      {"path only", u"/moved", std::nullopt, 0, 2, u"/moved"},
      {"content-location wins", u"/a", u"/b", 0, 2, u"/b"},
      {"http target is upgraded", u"http://other.test/x", std::nullopt, 0, 2, u"/x"},
  };
  for (const RedirectRow& row : rows) {
    SCOPED_TRACE(row.name);
    net.exchanges.clear();
    net.respond = [&](const FakeExchange& x) {
      if (x.object != u"/collect?z=42") return FakeResponse{.contentLength = 4, .body = "done"};
      return FakeResponse{.status = 302, .location = row.location, .contentLocation = row.contentLocation};
    };
    const std::string result = http.Post(kUrl, "payload");
    EXPECT_EQ(http.m_status, row.status);
    ASSERT_EQ(net.exchanges.size(), row.requests);
    if (row.lastObject) {
      EXPECT_EQ(net.exchanges.back().object, row.lastObject);
      EXPECT_EQ(net.exchanges.back().body, "payload");  // the same body again
      EXPECT_EQ(net.exchanges.back().port, 443);
      EXPECT_EQ(result, "done");
    } else {
      EXPECT_EQ(result, "");
    }
  }
  // 301 behaves the same; a redirected request goes to the redirecting host.
  net.exchanges.clear();
  net.respond = [](const FakeExchange& x) {
    if (x.object == u"/collect?z=42") return FakeResponse{.status = 301, .location = u"/new"};
    return FakeResponse{.contentLength = 0};
  };
  http.Post(kUrl, "p");
  ASSERT_EQ(net.exchanges.size(), 2u);
  EXPECT_EQ(net.exchanges[1].server, u"collector.test");
  EXPECT_EQ(net.exchanges[1].referrer, u"https://collector.test/new");
}

// Redirect targets are URL references resolved against the address just
// requested: a host named in a path or query never receives the request.
TEST_F(CommunicatorTest, RedirectTargetsAreResolvedAsUrls) {
  constexpr char16_t kFrom[] = u"https://collector.test/collect/hit?z=42";
  struct Row {
    const char16_t* location;
    const char16_t* server;  // null: no second request, status 2
    const char16_t* object;
  } rows[] = {
      {u"https://other.test/x?y=1", u"other.test", u"/x?y=1"},
      {u"http://other.test:8443/x", u"other.test:8443", u"/x"},
      {u"HTTP://Other.Test/x", u"Other.Test", u"/x"},
      {u"//other.test/x", u"other.test", u"/x"},
      {u"/next?a=1", u"collector.test", u"/next?a=1"},
      {u"next?a=1", u"collector.test", u"/collect/next?a=1"},
      {u"../up", u"collector.test", u"/up"},
      {u"?z=43", u"collector.test", u"/collect/hit?z=43"},
      {u"/x#fragment", u"collector.test", u"/x"},
      {u"/collect/next?return=https://127.0.0.2:9/elsewhere", u"collector.test",
       u"/collect/next?return=https://127.0.0.2:9/elsewhere"},
      // Only the scheme is rewritten, never text in the query.
      {u"http://other.test/r?u=http://x", u"other.test", u"/r?u=http://x"},
      {u"h.test/c", u"collector.test", u"/collect/h.test/c"},
      // Left for the HTTP client to refuse, as any such address.
      {u"/a b", u"collector.test", u"/a b"},
      {u"/a\x01b", u"collector.test", u"/a\x01b"},
      // Credentials in a target and other schemes are not followed.
      {u"https://user:secret@other.test/x", nullptr, nullptr},
      {u"https://127.0.0.2@collector.test/x", nullptr, nullptr},
      {u"ftp://other.test/x", nullptr, nullptr},
      {u"https:///x", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(platform::Utf16ToUtf8(row.location));
    net.exchanges.clear();
    net.respond = [&](const FakeExchange& x) {
      if (x.object != u"/collect/hit?z=42") return FakeResponse{.contentLength = 4, .body = "done"};
      return FakeResponse{.status = 302, .location = row.location};
    };
    const std::string result = http.Post(kFrom, "payload");
    if (!row.server) {
      EXPECT_EQ(http.m_status, 2u);
      EXPECT_EQ(net.exchanges.size(), 1u);
      continue;
    }
    EXPECT_EQ(http.m_status, 0u);
    ASSERT_EQ(net.exchanges.size(), 2u);
    EXPECT_EQ(net.exchanges[1].server, row.server);
    EXPECT_EQ(net.exchanges[1].object, row.object);
    EXPECT_EQ(net.exchanges[1].referrer, u"https://" + std::u16string(row.server) + row.object);
    EXPECT_EQ(net.exchanges[1].body, "payload");
    EXPECT_EQ(result, "done");
  }
}

TEST_F(CommunicatorTest, AChainOfRedirectsIsCutAfterTen) {
  // /r0 -> /r1 -> /r0 -> ... never points at the address just requested.
  net.respond = [](const FakeExchange& x) {
    return FakeResponse{.status = 302, .location = x.object == u"/r0" ? u"/r1" : u"/r0"};
  };
  EXPECT_EQ(http.Post(u"https://h.test/r0", "p"), "");
  EXPECT_EQ(http.m_status, 6u);
  EXPECT_EQ(net.exchanges.size(), static_cast<std::size_t>(CTnHTTPComunicator::kMaxRedirects) + 1);
}

// Every request carries its own overall deadline; StopRequestsAt, from
// another thread, moves the deadline of the request in flight and bounds the
// requests after it (redirects included) until it is lifted.
TEST_F(CommunicatorTest, RequestsHaveADeadlineThatAStopMoves) {
  using platform::TickCount64;
  constexpr auto kLimit = CTnHTTPComunicator::kRequestTimeLimitMs;
  const std::uint64_t before = TickCount64();
  http.Post(kUrl, "x");
  auto deadlines = net.Deadlines();
  ASSERT_EQ(deadlines.size(), 1u);
  EXPECT_GE(deadlines[0].tick, before + kLimit);
  EXPECT_LE(deadlines[0].tick, TickCount64() + kLimit);

  net.exchanges.clear();
  net.deadlines.clear();
  const std::uint64_t stopAt = TickCount64() + 1000;
  bool stopped = false;
  net.respond = [&](const FakeExchange& x) {
    if (x.sentWithBody && !stopped) {  // the body is going out
      stopped = true;
      std::thread([&] { http.StopRequestsAt(stopAt); }).join();
    }
    if (x.object == u"/collect?z=42") return FakeResponse{.status = 302, .location = u"/next"};
    return FakeResponse{.contentLength = 0};
  };
  http.Post(kUrl, "x");
  ASSERT_EQ(net.exchanges.size(), 2u);
  deadlines = net.Deadlines();
  ASSERT_EQ(deadlines.size(), 3u);
  EXPECT_GE(deadlines[0].tick, before + kLimit);  // its own, at the start
  EXPECT_EQ(deadlines[1].exchange, 0u);
  EXPECT_EQ(deadlines[1].tick, stopAt);  // moved while in flight
  EXPECT_EQ(deadlines[2].exchange, 1u);
  EXPECT_EQ(deadlines[2].tick, stopAt);  // the redirected request
  // With nothing in flight only later requests are affected.
  http.StopRequestsAt(stopAt + 1);
  EXPECT_EQ(net.Deadlines().size(), 3u);
  net.respond = [](const FakeExchange&) { return FakeResponse{.contentLength = 0}; };
  http.Post(kUrl, "x");
  EXPECT_EQ(net.Deadlines().back().tick, stopAt + 1);
  http.StopRequestsAt(platform::kNoDeadline);
  http.Post(kUrl, "x");
  EXPECT_GE(net.Deadlines().back().tick, before + kLimit);
}

TEST_F(CommunicatorTest, HeaderTextsMayChangeWhileRequestsRun) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done; ++i) http.SetHeaderValues(u"", u"", i % 2 ? u"A/1 (x)" : u"B/2 (y)");
  });
  for (int i = 0; i < 200; ++i) http.Post(kUrl, "x");
  done = true;
  writer.join();
  for (const FakeExchange& x : net.exchanges) {
    const bool a = x.headers.find(u"User-Agent: A/1 (x)\r\n") != std::u16string::npos;
    const bool b = x.headers.find(u"User-Agent: B/2 (y)\r\n") != std::u16string::npos;
    const bool initial = x.headers.find(u"User-Agent: TnHTTPComunicator\r\n") != std::u16string::npos;
    EXPECT_TRUE(a || b || initial);
  }
}

}  // namespace
}  // namespace gat

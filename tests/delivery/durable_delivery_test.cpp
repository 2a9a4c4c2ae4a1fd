// Durable delivery without a network: outcome classes, Retry-After, the
// back-off's growth and bounds, and the engine over a spool file with a fake
// clock and a scripted sender (retry then delivery, Retry-After, refusal,
// batches only with a backlog, partial requests, expiry, targets, what the
// spool refuses sent from memory, clearing until done).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <string>

#include "delivery/durable_delivery.h"
#include "support/test_platform.h"
#include "text/utf16.h"

namespace gat {
namespace {

namespace fs = std::filesystem;

TEST(ClassifyOutcome, EachOutcomeClass) {
  struct Row {
    std::uint32_t status;
    SendVerdict verdict;
  } rows[] = {
      {0, SendVerdict::kDelivered},
      {204, SendVerdict::kDelivered},
      {299, SendVerdict::kDelivered},
      {4, SendVerdict::kDelivered},  // answered, the close failed
      {1, SendVerdict::kRetry},      // offline
      {3, SendVerdict::kRetry},      // no connection (DNS, connect, TLS)
      {5, SendVerdict::kRetry},
      {408, SendVerdict::kRetry},
      {429, SendVerdict::kRetry},
      {500, SendVerdict::kRetry},
      {503, SendVerdict::kRetry},
      {599, SendVerdict::kRetry},
      {12002, SendVerdict::kRetry},  // time-out reading the answer
      {12175, SendVerdict::kRetry},  // TLS failure
      {2, SendVerdict::kRefused},    // bad address
      {6, SendVerdict::kRefused},    // redirect loop
      {304, SendVerdict::kRefused},
      {400, SendVerdict::kRefused},
      {404, SendVerdict::kRefused},
      {413, SendVerdict::kRefused},
      // Each class's edges.
      {199, SendVerdict::kRetry},
      {200, SendVerdict::kDelivered},
      {300, SendVerdict::kRefused},
      {407, SendVerdict::kRefused},
      {409, SendVerdict::kRefused},
      {428, SendVerdict::kRefused},
      {430, SendVerdict::kRefused},
      {499, SendVerdict::kRefused},
      {600, SendVerdict::kRetry},
  };
  for (const Row& row : rows) EXPECT_EQ(ClassifyOutcome(row.status), row.verdict) << row.status;
}

TEST(RefusesBatch, OnlyTheAnswersOfAnAddressWithoutABatchEndpoint) {
  for (std::uint32_t status : {404u, 405u, 501u}) EXPECT_TRUE(RefusesBatch(status)) << status;
  for (std::uint32_t status : {0u, 200u, 400u, 403u, 406u, 410u, 429u, 500u, 502u, 503u}) {
    EXPECT_FALSE(RefusesBatch(status)) << status;
  }
}

TEST(ParseRetryAfter, SecondsAndDates) {
  const std::int64_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Row {
    const char16_t* text;
    std::optional<std::uint32_t> ms;
  } rows[] = {
      {u"0", 0u},
      {u"3", 3000u},
      {u" 120 ", 120000u},
      {u"99999999999", kMaxRetryAfterMs},
      {u"Sun, 06 Nov 1994 08:50:07 GMT", 30000u},
      {u"Sun, 06 Nov 1994 08:00:00 GMT", 0u},
      {u"Mon, 07 Nov 1994 08:49:37 GMT", kMaxRetryAfterMs},  // a day: capped
      {u"", std::nullopt},
      {u"-5", std::nullopt},
      {u"1.5", std::nullopt},
      {u"soon", std::nullopt},
      {u"Sun, 06 Nov 1994 08:50:07 UTC", std::nullopt},
      // The fields' ranges: second 60 (a leap second) is read, day 32,
      // second 61, minute 60 and hour 24 are not.
      {u"Sun, 06 Nov 1994 08:49:60 GMT", 23000u},
      {u"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
      {u"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {u"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {u"Sun, 00 Nov 1994 08:50:07 GMT", std::nullopt},
      {u"Sun, 32 Nov 1994 08:50:07 GMT", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseRetryAfter(row.text, now), row.ms) << platform::Utf16ToUtf8(row.text);

  // Dates of every part of the year, each 30 s after its own now: January
  // and February count in the year before for the day number, a leap day
  // and the day after it.
  struct Dated {
    const char16_t* text;
    std::int64_t unix;
  } dated[] = {
      {u"Wed, 31 Jan 2024 12:00:00 GMT", 1706702400}, {u"Thu, 01 Feb 2024 00:00:00 GMT", 1706745600},
      {u"Tue, 29 Feb 2028 23:59:30 GMT", 1835481570}, {u"Fri, 01 Mar 2024 00:00:00 GMT", 1709251200},
      {u"Sun, 31 Dec 2023 23:59:59 GMT", 1704067199},
  };
  for (const Dated& row : dated) {
    EXPECT_EQ(ParseRetryAfter(row.text, row.unix - 30), 30000u) << platform::Utf16ToUtf8(row.text);
  }
}

TEST(Backoff, GrowsToItsBoundWithJitterAndStartsOverAfterASuccess) {
  Backoff backoff(100, 1000, 7);
  const std::uint32_t bounds[] = {100, 200, 400, 800, 1000, 1000};
  for (std::uint32_t bound : bounds) {
    const std::uint32_t wait = backoff.Next();
    EXPECT_GE(wait, bound / 2);
    EXPECT_LE(wait, bound);
  }
  EXPECT_GE(backoff.Next(5000), 5000u);  // Retry-After stretches the wait
  backoff.Reset();
  EXPECT_LE(backoff.Next(), 100u);

  // A shortest wait of 0 counts as 1 ms: the waits still grow.
  Backoff fromZero(0, 1000, 7);
  std::uint32_t last = 0;
  for (int i = 0; i < 11; ++i) last = fromZero.Next();
  EXPECT_GE(last, 500u) << "after 1, 2, 4, ... 512 ms: the bound";
}

// Waits differ from one failure to the next and between hosts (seeds), so
// that hosts that failed together do not retry together.
TEST(Backoff, JitterDiffersBetweenCallsAndSeeds) {
  Backoff a(1000, 1000, 1);
  Backoff b(1000, 1000, 2);
  std::vector<std::uint32_t> waitsA, waitsB;
  for (int i = 0; i < 8; ++i) {
    waitsA.push_back(a.Next());
    waitsB.push_back(b.Next());
  }
  EXPECT_NE(waitsA, waitsB);
  EXPECT_NE(std::count(waitsA.begin(), waitsA.end(), waitsA.front()), 8);
  for (std::uint32_t wait : waitsA) EXPECT_TRUE(wait >= 500 && wait <= 1000) << wait;
}

// A sender that answers from a script and records what it was given.
class ScriptedSender : public BatchSender {
 public:
  std::string Target() override { return target; }
  BatchAnswer Send(const std::vector<platform::SpoolEntry>& entries, std::int64_t) override {
    if (entries[0].record.target != sendsTo) return {};  // its settings changed since the claim
    std::vector<std::string> bodies;
    for (const auto& e : entries) bodies.push_back(e.record.body);
    requests.push_back(bodies);
    BatchAnswer answer;
    if (!script.empty()) {
      answer = script.front();
      script.pop_front();
    }
    if (answer.used == 0) answer.used = entries.size();
    return answer;
  }
  std::deque<BatchAnswer> script;  // empty: 200 for everything
  std::vector<std::vector<std::string>> requests;
  std::string target = "mine";   // claimed for
  std::string sendsTo = "mine";  // what Send finds in the settings
};

// The real spool, refusing changes while told to (a full disk, a lock).
class RefusingSpool : public platform::HitSpool {
 public:
  explicit RefusingSpool(std::unique_ptr<platform::HitSpool> spool) : m_spool(std::move(spool)) {}
  bool Append(const std::vector<platform::SpoolRecord>& records, std::uint64_t limit) override {
    return !refuse && m_spool->Append(records, limit);
  }
  std::vector<platform::SpoolEntry> Claim(std::uint32_t destination, const std::string& target,
                                          const platform::ClaimLimits& limits, std::int64_t now,
                                          std::int64_t lease) override {
    if (refuse) return {};
    return m_spool->Claim(destination, target, limits, now, lease);
  }
  bool Remove(const std::vector<std::int64_t>& ids) override {
    return !refuse && !refuseRemove && m_spool->Remove(ids);
  }
  void Release(const std::vector<std::int64_t>& ids) override { m_spool->Release(ids); }
  std::uint64_t DropOlderThan(std::uint32_t destination, std::int64_t cutoff) override {
    return m_spool->DropOlderThan(destination, cutoff);
  }
  bool Clear() override {
    ++clears;
    return m_spool->Clear() && clears > clearsRefused;
  }
  std::uint64_t Pending(std::uint32_t destination) override { return m_spool->Pending(destination); }
  platform::SpoolCounts Counts() override { return m_spool->Counts(); }

  bool refuse = false;
  bool refuseRemove = false;
  int clears = 0;
  int clearsRefused = 0;

 private:
  std::unique_ptr<platform::HitSpool> m_spool;
};

class DurableDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.Valid());
    platform::SpoolOpenResult result;
    auto real = platform::OpenHitSpool(platform::Utf8ToUtf16((temp.Path() / "spool.sqlite").string()), result);
    if (result == platform::SpoolOpenResult::kUnavailable) GTEST_SKIP() << "this backend has no spool store";
    ASSERT_NE(real, nullptr);
    auto spool = std::make_unique<RefusingSpool>(std::move(real));
    refusing = spool.get();
    DeliveryClock clock{[this] { return wallMicros; }, [this] { return tick; }};
    delivery = std::make_unique<DurableDelivery>(std::move(spool), 1 << 20, 100, 1000, clock, 1);
    delivery->AddDestination({.id = 0, .maxAgeMicros = 3600'000'000, .batch = {.maxCount = 3}}, sender);
  }
  void TearDown() override { delivery.reset(); }
  void Store(std::initializer_list<const char*> bodies, const std::string& target = "mine") {
    std::vector<platform::SpoolRecord> records;
    for (const char* body : bodies) records.push_back({0, target, wallMicros, body, ""});
    delivery->Store(std::move(records));
  }
  using Requests = std::vector<std::vector<std::string>>;

  testing::TempDirectory temp{"gat-delivery-"};
  RefusingSpool* refusing = nullptr;
  // Two separate clocks: the wall time in microseconds decides when hits expire, and the tick in
  // milliseconds measures back-off. Moving one leaves the other alone.
  std::int64_t wallMicros = 1'800'000'000'000'000;
  std::uint64_t tick = 1000;
  ScriptedSender sender;
  std::unique_ptr<DurableDelivery> delivery;
};

TEST_F(DurableDeliveryTest, OneHitAtATimeWhenQuietBatchesForABacklog) {
  Store({"a"});
  EXPECT_TRUE(delivery->Pump());
  EXPECT_FALSE(delivery->Pump());  // nothing left: no request
  Store({"b", "c", "d", "e"});
  EXPECT_TRUE(delivery->Pump());
  EXPECT_TRUE(delivery->Pump());
  // The four waiting hits exceed the limit of three and go out as three and one.
  EXPECT_EQ(sender.requests, (Requests{{"a"}, {"b", "c", "d"}, {"e"}}));
  EXPECT_EQ(delivery->Pending(0), 0u);
  EXPECT_EQ(delivery->Stats().delivered, 5u);
}

// The first wait lies between 50 and 100 ms and the second between 100 and 200, because the bound
// doubles after each failure. A hit stored in the meantime joins the repeated request behind the
// older ones.
TEST_F(DurableDeliveryTest, FailuresBackOffThenTheSameHitsArriveInOrder) {
  sender.script = {{.status = 3}, {.status = 503}, {.status = 0}};
  Store({"a", "b"});
  EXPECT_FALSE(delivery->Pump());
  const std::uint64_t first = delivery->BackoffRemainingMs(0);
  EXPECT_GE(first, 50u);
  EXPECT_LE(first, 100u);
  EXPECT_FALSE(delivery->Pump());  // still waiting: no request
  EXPECT_EQ(sender.requests.size(), 1u);
  tick += first;
  Store({"c"});
  EXPECT_FALSE(delivery->Pump());
  const std::uint64_t second = delivery->BackoffRemainingMs(0);
  EXPECT_GE(second, 100u);
  EXPECT_LE(second, 200u);
  tick += second;
  EXPECT_TRUE(delivery->Pump());
  EXPECT_EQ(sender.requests, (Requests{{"a", "b"}, {"a", "b", "c"}, {"a", "b", "c"}}));
  EXPECT_EQ(delivery->BackoffRemainingMs(0), 0u);
  EXPECT_EQ(delivery->Stats().retries, 2u);
}

TEST_F(DurableDeliveryTest, RetryAfterIsHonoured) {
  sender.script = {{.status = 429, .retryAfter = u"2"}};
  Store({"a"});
  EXPECT_FALSE(delivery->Pump());
  // The server's two seconds outweigh the back-off's own first wait of at most 100 ms, and no
  // jitter is added. At 1999 ms nothing is sent; at 2000 ms the request goes out.
  EXPECT_EQ(delivery->BackoffRemainingMs(0), 2000u);
  tick += 1999;
  EXPECT_FALSE(delivery->Pump());
  tick += 1;
  EXPECT_TRUE(delivery->Pump());
  EXPECT_EQ(sender.requests.size(), 2u);
}

TEST_F(DurableDeliveryTest, ARefusalEndsTheHits) {
  sender.script = {{.status = 400}};
  Store({"a", "b"});
  // A refusal counts as progress: the hits are finished with, so there is nothing to wait for and
  // no back-off starts.
  EXPECT_TRUE(delivery->Pump());
  EXPECT_EQ(delivery->Pending(0), 0u);
  EXPECT_EQ(delivery->Stats().refused, 2u);
  EXPECT_EQ(delivery->BackoffRemainingMs(0), 0u);
}

TEST_F(DurableDeliveryTest, EntriesLeftOutOfARequestAreSentNext) {
  // Of three entries the first was sent and the next one cannot be sent at all. Those two leave
  // the spool, the second counted as refused, and "c" stays for the next request.
  sender.script = {{.status = 0, .used = 1, .unsendable = 1}};
  Store({"a", "huge", "c"});
  EXPECT_TRUE(delivery->Pump());
  EXPECT_TRUE(delivery->Pump());
  EXPECT_EQ(sender.requests, (Requests{{"a", "huge", "c"}, {"c"}}));
  EXPECT_EQ(delivery->Stats().refused, 1u);
  EXPECT_EQ(delivery->Pending(0), 0u);
}

TEST_F(DurableDeliveryTest, ExpiredHitsAreDroppedAndCounted) {
  Store({"old"});
  wallMicros += 3000'000'000;
  Store({"new"});
  // "old" is now 4000 seconds old and over the 3600 limit, while "new" is 1000 seconds old. The
  // expired hit must not appear in any request.
  wallMicros += 1000'000'000;  // "old" is now past the hour
  EXPECT_TRUE(delivery->Pump());
  EXPECT_EQ(sender.requests, (Requests{{"new"}}));
  EXPECT_EQ(delivery->Counts().droppedExpired, 1u);
}

TEST_F(DurableDeliveryTest, ClearEmptiesTheSpoolAndIsDoneAgainUntilTheSpoolIsWiped) {
  Store({"a", "b"});
  refusing->clearsRefused = 1;  // another process still reads the journal
  delivery->Clear();
  EXPECT_FALSE(delivery->Pump());
  EXPECT_TRUE(sender.requests.empty());
  delivery->Clear();
  EXPECT_EQ(refusing->clears, 2);
  delivery->Clear();  // done, and nothing new
  EXPECT_EQ(refusing->clears, 2);
}

TEST_F(DurableDeliveryTest, WhatTheSpoolRefusesIsSentFromMemory) {
  refusing->refuse = true;  // a full disk
  Store({"a", "b", "c", "d"});
  EXPECT_TRUE(delivery->Pump());
  sender.script = {{.status = 503}};
  EXPECT_FALSE(delivery->Pump());  // "d" kept for the next attempt
  tick += 1000;
  EXPECT_TRUE(delivery->Pump());
  EXPECT_EQ(sender.requests, (Requests{{"a", "b", "c"}, {"d"}, {"d"}}));
  EXPECT_EQ(delivery->Stats().fromMemory, 5u);
  EXPECT_EQ(delivery->Stats().delivered, 4u);
  // Once the spool takes records again, what memory held goes to it.
  Store({"e"});
  refusing->refuse = false;
  sender.script = {{.status = 503}};
  EXPECT_FALSE(delivery->Pump());
  EXPECT_EQ(delivery->Pending(0), 1u);
  EXPECT_EQ(delivery->Stats().fromMemory, 5u);
  // A removal the spool refused after a delivery is done by a later Pump;
  // the entry is not sent again meanwhile.
  tick += 1000;
  refusing->refuseRemove = true;
  EXPECT_TRUE(delivery->Pump());
  EXPECT_EQ(delivery->Pending(0), 1u);
  refusing->refuseRemove = false;
  EXPECT_FALSE(delivery->Pump());
  EXPECT_EQ(delivery->Pending(0), 0u);
  EXPECT_EQ(sender.requests.size(), 5u);
}

TEST_F(DurableDeliveryTest, OnlyTheSendersOwnEntriesAreSent) {
  Store({"theirs"}, "theirs");
  Store({"a"});
  EXPECT_TRUE(delivery->Pump());
  EXPECT_FALSE(delivery->Pump());
  EXPECT_EQ(sender.requests, (Requests{{"a"}}));
  EXPECT_EQ(delivery->Pending(0), 1u);  // "theirs" waits for its own sender
  // Settings changed between the claim and the request: nothing is sent and
  // the entries are claimed again for the new target.
  Store({"b"});
  sender.sendsTo = "new";
  EXPECT_FALSE(delivery->Pump());
  EXPECT_EQ(sender.requests.size(), 1u);
  sender.target = "new";
  Store({"c"}, "new");
  EXPECT_TRUE(delivery->Pump());
  EXPECT_EQ(sender.requests, (Requests{{"a"}, {"c"}}));
  EXPECT_EQ(delivery->Pending(0), 2u);  // "theirs" and "b" were for others
}

}  // namespace
}  // namespace gat

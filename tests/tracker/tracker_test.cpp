// The tracker: interface operations and their hits, the queue and its bound,
// the tracking thread's session, sending, keep-alive, and the stop sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "protocol/payload.h"
#include "text/utf16.h"
#include "tracker_test_support.h"

namespace gat::testing {
namespace {

using namespace std::chrono_literals;

// Runs a tracker against a recording channel and compares what it posted with literal hit parts,
// in UTF-8 so that a mismatch prints as readable text. A test first sets TestSettings, the tick or
// recorder->onPost, then calls Start, because the tracking thread may post at once. Host calls
// queue hits on the test's thread and the tracking thread posts them, so results are read after a
// wait on the recorder. With a tracking id and tracking on, three opening hits come before any
// queued one, and QueuedParts skips them. The delivery and keep-alive rules are tested without a
// thread, through TrackerTestPeer on the test's own thread.
std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

const std::u16string kSessionStart = u"&t=pageview&dp=%2FEditor&sc=start";
const std::u16string kSessionEnd = u"&t=pageview&dp=%2FEditor&sc=end";
const std::u16string kAppInfo = u"&t=pageview&dp=%2FEditor&an=Editor&aid=reg&av=2%2E1%2E0%2E7&aiid=full";

// Start is a separate call, not part of SetUp, so that a test can prepare the settings, the tick
// and onPost before a thread exists to read them.
class TrackerTest : public ::testing::Test {
 protected:
  // Also runs after tests that released the tracker themselves, so a second release has to be
  // harmless.
  void TearDown() override { ReleaseTracker(tracker); }

  // limit is the bound of the hit queue. The default is far above what these tests queue, so hits
  // are dropped for lack of room only where a test passes a small limit.
  void Start(TestSettings settings = {}, std::size_t limit = 10000) {
    tracker = StartTracker(MakeServices(recorder, settings, limit, tick));
  }
  // The hit parts posted after the three opening hits, waiting for count.
  std::vector<std::u16string> QueuedParts(std::size_t count) {
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a time-out the function goes on and returns what there is, so callers check the size
    // before they index.
    EXPECT_TRUE(recorder->WaitFor([&](const auto& posts) { return posts.size() >= 3 + count; }));
    std::vector<std::u16string> parts = recorder->HitParts();
    // The clamp keeps the start iterator inside the vector: with only 2 parts after a time-out it
    // becomes begin + 2, which is the end, and the result is empty. More than count parts may come
    // back if more were posted.
    return std::vector<std::u16string>(parts.begin() + std::min<std::size_t>(3, parts.size()), parts.end());
  }

  Gate gate;  // outlives the tracker, whose thread may wait at it
  // Shared with the services, so the posts can still be read after the tracker has been destroyed.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  // The tick stands still unless a test stores another value, which makes the z= cache-buster and
  // generated transaction ids predictable.
  std::shared_ptr<std::atomic<std::uint32_t>> tick = std::make_shared<std::atomic<std::uint32_t>>(1234);
  std::shared_ptr<GA::Tracker> tracker;
};

TEST_F(TrackerTest, SessionOpensWithStartProfileAndApplicationHits) {
  Start();
  // Releasing only after three posts makes the total exactly four: the opening hits and the
  // session end.
  ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return posts.size() >= 3; }));
  ReleaseTracker(tracker);
  std::vector<PostedHit> posts = recorder->Posts();
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(U8(posts[0].HitPart()), U8(kSessionStart));
  // rfind with position 0 can match only at the start, so this is a prefix test. The language is
  // plain de-de in this hit part but de%2Dde in the session part checked below.
  EXPECT_EQ(posts[1].HitPart().rfind(u"&t=pageview&dp=%2FEditor&sr=1920x1080&ul=de-de&cd1=Test%20CPU&cd2=Intel", 0), 0u)
      << U8(posts[1].HitPart());
  EXPECT_NE(posts[1].HitPart().find(u"&cd7=Laptop"), std::u16string::npos);
  EXPECT_EQ(U8(posts[2].HitPart()), U8(kAppInfo));
  EXPECT_EQ(U8(posts[3].HitPart()), U8(kSessionEnd));
  // Every hit: the collection URL with the cache-buster, the session part,
  // the User-Agent, all on one thread that is not the test's.
  for (const PostedHit& hit : posts) {
    EXPECT_EQ(U8(hit.url), "https://collector.test/collect?z=1234");
    EXPECT_EQ(hit.payload.rfind(u"v=1&tid=UA%2D1234%2D5&aip=1&ds=host%2Eexe&cid=", 0), 0u) << U8(hit.payload);
    EXPECT_NE(hit.payload.find(u"&cs=ph&cn=%28partners%29&cm=%28direct%29&cd=Editor&sr=1920x1080&ul=de%2Dde&t="),
              std::u16string::npos)
        << U8(hit.payload);
    EXPECT_EQ(U8(hit.agent), "Editor/2.1.0.7 (X11; Linux x86_64)");
    EXPECT_NE(hit.thread, platform::CurrentThreadId());
    EXPECT_EQ(hit.thread, posts[0].thread);
  }
}

TEST_F(TrackerTest, OperationsQueueTheirHitsInOrder) {
  Start();
  GA::ITracker* host = tracker.get();
  // One host call and the hit parts it must produce: usually one, two for a purchase, none for a
  // mere switch.
  struct Row {
    std::function<void()> call;
    std::vector<std::u16string> parts;
  } rows[] = {
      {[&] { host->TrackAppView(); }, {u"&t=pageview&dp=%2FEditor"}},
      {[&] { host->TrackPageView(RK_WTEXT("Main View")); }, {u"&t=pageview&dp=%2FMain%20View"}},
      {[&] { host->TrackPageView(RK_WTEXT("")); }, {u"&t=pageview"}},
      {[&] {
         // The page argument and the final true leave no trace in the hit. The value text is read
         // as a leading number: " 7x" gives 7, "+5" gives 5, and "abc" or an empty text gives 0.
         // Empty texts are left out of the hit, but ev is still sent.
         host->TrackEvent(RK_WTEXT("Editor"), RK_WTEXT("Export"), RK_WTEXT("mp4"), RK_WTEXT("3"), RK_WTEXT("page"),
                          true);
       },
       {u"&t=event&ec=Editor&ea=Export&el=mp4&ev=3"}},
      {[&] { host->TrackEvent(RK_WTEXT("c"), RK_WTEXT("a"), RK_WTEXT(""), RK_WTEXT("-12"), RK_WTEXT(""), false); },
       {u"&t=event&ec=c&ea=a&ev=-12"}},
      {[&] { host->TrackEvent(RK_WTEXT("c"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), false); },
       {u"&t=event&ec=c&ev=0"}},
      {[&] { host->TrackEvent(RK_WTEXT("c"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(" 7x"), RK_WTEXT(""), false); },
       {u"&t=event&ec=c&ev=7"}},
      {[&] { host->TrackEvent(RK_WTEXT("c"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("+5"), RK_WTEXT(""), false); },
       {u"&t=event&ec=c&ev=5"}},
      {[&] { host->TrackEvent(RK_WTEXT("c"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("abc"), RK_WTEXT(""), false); },
       {u"&t=event&ec=c&ev=0"}},
      {[&] {
         // One more than the largest signed 32-bit number, 2147483647: out of range counts as 0
         // and is not clamped.
         host->TrackEvent(RK_WTEXT("c"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("2147483648"), RK_WTEXT(""), false);
       },
       {u"&t=event&ec=c&ev=0"}},
      {[&] {
         // The smallest signed 32-bit number is still in range and is kept.
         host->TrackEvent(RK_WTEXT("c"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT("-2147483648"), RK_WTEXT(""), false);
       },
       {u"&t=event&ec=c&ev=-2147483648"}},
      {[&] { host->TrackEvent(nullptr, nullptr, nullptr, nullptr, nullptr, false); }, {u"&t=event&ev=0"}},
      {[&] { host->TrackPurchase(nullptr, RK_WTEXT("Item"), 1.5, RK_WTEXT("T1"), 3); },
       {u"&t=transaction&dp=%2FEditor&ti=T1&ta=ph&tr=4.50", u"&t=item&dp=%2FEditor&ti=T1&ta=ph&in=Item&ip=1.50&iq=3"}},
      {[&] { host->TrackException(RK_WTEXT("a.dll"), RK_WTEXT("1234"), RK_WTEXT("1.0"), true); },
       {u"&t=exception&exd=Modul%3A%20a%2Edll%2C%20Version%3A%201%2E0%2C%20Adresse%3A%201234&exf=1"}},
      {[&] { host->TrackException(RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), false); },
       {u"&t=exception&exd=Modul%3A%20%2C%20Version%3A%20%2C%20Adresse%3A%20&exf=0"}},
      {[&] { host->RegisterInstall(); }, {u"&t=event&ec=Installer&ea=count&el=Register&ev=0"}},
      {[&] { host->UnregisterInstall(); }, {u"&t=event&ec=Installer&ea=count&el=Unregister&ev=0"}},
      {[&] {
         host->SetAuxiliaryFlag(true);
         host->SuppressKeepAlive(false);
       },
       {}},
  };
  std::vector<std::u16string> expected;
  for (const Row& row : rows) {
    row.call();
    // The calls come from one thread, so this list is in queue order and comparing by index also
    // checks the order of the hits.
    expected.insert(expected.end(), row.parts.begin(), row.parts.end());
  }
  std::vector<std::u16string> parts = QueuedParts(expected.size());
  ASSERT_EQ(parts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(U8(parts[i]), U8(expected[i])) << "hit " << i;
  EXPECT_EQ(host->GetVersion(), 0x03050000u);
}

TEST_F(TrackerTest, PurchaseWithoutTransactionIdUsesClientIdAndTick) {
  tick->store(0xFFFFFFFEu);  // negative as a signed 32-bit number
  Start();
  tracker->TrackPurchase(reinterpret_cast<void*>(0x1234), RK_WTEXT("Item"), 9.9, RK_WTEXT(""), 2);
  std::vector<std::u16string> parts = QueuedParts(2);
  ASSERT_EQ(parts.size(), 2u);
  const std::u16string id = UrlEncode(tracker->ClientId() + u"_-2");
  ASSERT_FALSE(tracker->ClientId().empty());
  EXPECT_EQ(U8(parts[0]), U8(u"&t=transaction&dp=%2FEditor&ti=" + id + u"&ta=ph&tr=19.80"));
  EXPECT_EQ(U8(parts[1]), U8(u"&t=item&dp=%2FEditor&ti=" + id + u"&ta=ph&in=Item&ip=9.90&iq=2"));
  EXPECT_EQ(U8(recorder->Posts()[0].url), "https://collector.test/collect?z=-2");
  // The id the host's call loaded is the one the session sends (loaded once,
  // whichever thread came first).
  for (const PostedHit& hit : recorder->Posts()) {
    EXPECT_NE(hit.payload.find(u"&cid=" + UrlEncode(tracker->ClientId()) + u"&"), std::u16string::npos)
        << U8(hit.payload);
  }
}

// A price that is not a finite number would be sent as "nan" or "inf": the
// purchase (its transaction and its item) is dropped instead.
TEST_F(TrackerTest, APurchaseWithoutAFinitePriceIsDropped) {
  Start();
  for (double price : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    tracker->TrackPurchase(nullptr, RK_WTEXT("Item"), price, RK_WTEXT("T1"), 1);
  }
  EXPECT_EQ(tracker->QueuedHits(), 0u);
  tracker->TrackPurchase(nullptr, RK_WTEXT("Item"), 1e300, RK_WTEXT("T2"), 1);  // large, but a number
  EXPECT_EQ(tracker->QueuedHits(), 2u);
}

TEST_F(TrackerTest, SetEnabledQueuesTheSwitchAndStoresIt) {
  Start();
  ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return posts.size() >= 3; }));  // opened while on
  // Enabled and tracking are two separate entries in the settings, and a switch has to keep both
  // in step.
  tracker->SetEnabled(true);  // already on: nothing queued, both settings written
  std::string settings = ReadDefaultSettings();
  EXPECT_NE(settings.find("Enabled=1"), std::string::npos) << settings;
  EXPECT_NE(settings.find("tracking=1"), std::string::npos) << settings;

  tracker->SetEnabled(false);  // queues DEACTIVATED, which is dropped: tracking is off by then
  EXPECT_FALSE(tracker->IsEnabled());
  settings = ReadDefaultSettings();
  EXPECT_NE(settings.find("Enabled=0"), std::string::npos) << settings;
  EXPECT_NE(settings.find("tracking=0"), std::string::npos) << settings;
  tracker->TrackPageView(RK_WTEXT("while off"));
  // Both taken and dropped before the switch goes back on (the thread decides
  // as it takes a hit).
  ASSERT_TRUE(WaitUntilHandled(*tracker));

  tracker->SetEnabled(true);  // queues ACTIVATED, which is sent
  tracker->TrackPageView(RK_WTEXT("on"));
  // Had DEACTIVATED or the page made while off been sent, it would stand ahead of ACTIVATED here,
  // because the queue keeps its order.
  std::vector<std::u16string> parts = QueuedParts(2);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(U8(parts[0]), "&t=event&ec=TRACKER&ea=ACTIVATED&ev=0");
  EXPECT_EQ(U8(parts[1]), "&t=pageview&dp=%2Fon");
}

// Off at start, by Enabled or by the user's recorded choice (which wins over
// Enabled): nothing is sent at all, not even the session start or end.
TEST_F(TrackerTest, DisabledAtStartSendsNothingAtAll) {
  struct Case {
    bool enabled;
    int userChoice;
    bool sends;
  } cases[] = {{false, -1, false}, {true, 0, false}, {false, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "Enabled=" << c.enabled << " user's choice " << c.userChoice);
    recorder = std::make_shared<Recorder>();
    TestSettings settings;
    settings.enabled = c.enabled;
    settings.userChoice = c.userChoice;
    Start(settings);
    EXPECT_EQ(tracker->IsEnabled(), c.sends);
    tracker->TrackPageView(RK_WTEXT("p"));
    ASSERT_TRUE(WaitUntilHandled(*tracker));
    ReleaseTracker(tracker);
    EXPECT_EQ(recorder->Posts().size(), c.sends ? 5u : 0u);
  }
}

TEST_F(TrackerTest, NoTrackingIdStartsNothingAndKeepsNoHits) {
  TestSettings settings;
  settings.id = u"";
  Start(settings);
  EXPECT_EQ(tracker->Thread(), nullptr);
  EXPECT_FALSE(tracker->ThreadRunning());
  tracker->TrackEvent(RK_WTEXT("c"), RK_WTEXT("a"), RK_WTEXT("l"), RK_WTEXT("1"), RK_WTEXT(""), false);
  tracker->TrackAppView();
  // Without a thread nobody would take hits from the queue, so they are discarded at the call
  // instead of piling up.
  EXPECT_EQ(tracker->QueuedHits(), 0u);
  auto before = std::chrono::steady_clock::now();
  ReleaseTracker(tracker);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);  // no 250 ms wait slice
  EXPECT_TRUE(recorder->Posts().empty());
}

TEST_F(TrackerTest, QueueIsBoundedWhileTheThreadRuns) {
  // Holds the thread inside its first opening post, so it takes nothing from the queue while the
  // test fills it.
  recorder->onPost = [&](const PostedHit&) {
    gate.WaitOpen();
    return 0u;
  };
  Start({}, 3);
  for (int i = 0; i < 5; ++i) tracker->TrackPageView(RK_WTEXT("p"));
  // Five calls against a bound of 3 leave 3 queued and 2 dropped. The opening hits do not use up
  // any of that room.
  EXPECT_EQ(tracker->QueuedHits(), 3u);
  EXPECT_EQ(tracker->DroppedHits(), 2u);
  gate.Open();
  EXPECT_EQ(QueuedParts(3).size(), 3u);
}

// A queued hit keeps the page it was made with; the name set afterwards
// goes only into hits made later.
TEST_F(TrackerTest, PageIsFixedWhenTheHitIsMade) {
  recorder->onPost = [&](const PostedHit&) {
    gate.WaitOpen();
    return 0u;
  };
  Start();
  // The wait makes sure that the session start was built under the name Editor before the name
  // changes below.
  ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return !posts.empty(); }));  // held in the first post
  tracker->TrackAppView();
  tracker->TrackPurchase(nullptr, RK_WTEXT("i"), 2.0, RK_WTEXT("T"), 1);
  tracker->SetProductTrackingName(RK_WTEXT("Viewer"));
  tracker->TrackAppView();
  gate.Open();
  // Four hits from three calls after the opening: the purchase makes both a transaction and an
  // item.
  std::vector<std::u16string> parts = QueuedParts(4);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(U8(parts[0]), "&t=pageview&dp=%2FEditor");
  EXPECT_EQ(U8(parts[1]), "&t=transaction&dp=%2FEditor&ti=T&ta=ph&tr=2.00");
  EXPECT_EQ(U8(parts[2]), "&t=item&dp=%2FEditor&ti=T&ta=ph&in=i&ip=2.00&iq=1");
  EXPECT_EQ(U8(parts[3]), "&t=pageview&dp=%2FViewer");
}

TEST_F(TrackerTest, StopWhileHitsAreQueuedSendsSessionEndAndDropsThem) {
  TestSettings settings;
  settings.sendTimeOut = 60000;  // nothing leaves the queue before the stop
  Start(settings);
  ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return posts.size() >= 3; }));
  for (int i = 0; i < 10; ++i)
    tracker->TrackEvent(RK_WTEXT("c"), RK_WTEXT("a"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), false);
  EXPECT_EQ(tracker->QueuedHits(), 10u);
  auto before = std::chrono::steady_clock::now();
  // The stop has to wake the thread out of its 60 s wait. The ten queued hits are discarded, so
  // only the session end joins the three opening hits.
  ReleaseTracker(tracker);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);  // not the 60 s of the send time-out
  std::vector<std::u16string> parts = recorder->HitParts();
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(U8(parts[3]), U8(kSessionEnd));
  EXPECT_EQ(recorder->ChannelsDestroyed(), 1u);
  // The release drops the last reference here, after the thread has let go of its own, so the
  // channel is destroyed on the caller's thread.
  EXPECT_EQ(recorder->LastDestroyThread(), platform::CurrentThreadId());
}

// [Delivery] StopFlush: the queued hits still go out at a stop, in order and
// before the session end, for at most that long.
TEST_F(TrackerTest, StopFlushSendsQueuedHitsForAtMostItsTime) {
  struct Case {
    const char* label;
    std::uint32_t flushMs;
    int postMs;  // how long each post of a queued hit takes
  } cases[] = {{"all in time", 10000, 0}, {"cut at its end", 300, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    recorder = std::make_shared<Recorder>();
    recorder->onPost = [c](const PostedHit& hit) {
      if (hit.payload.find(u"&t=event") != std::u16string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.postMs));
      }
      return 0u;
    };
    TestSettings settings;
    settings.sendTimeOut = 60000;  // nothing leaves the queue before the stop
    settings.stopFlushMs = c.flushMs;
    Start(settings);
    ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return posts.size() >= 3; }));
    for (int i = 0; i < 10; ++i)
      tracker->TrackEvent(RK_WTEXT("c"), HostText(platform::Utf8ToUtf16(std::to_string(i))), RK_WTEXT(""), RK_WTEXT(""),
                          RK_WTEXT(""), false);
    const auto before = std::chrono::steady_clock::now();
    ReleaseTracker(tracker);
    // Within the flush time and the stop's own bound (and a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(c.flushMs) + 5s);
    std::vector<std::u16string> parts = recorder->HitParts();
    ASSERT_GE(parts.size(), 5u);
    EXPECT_EQ(U8(parts.back()), U8(kSessionEnd));
    const std::size_t flushed = parts.size() - 4;
    for (std::size_t i = 0; i < flushed; ++i) {
      EXPECT_EQ(U8(parts[3 + i]), "&t=event&ec=c&ea=" + std::to_string(i) + "&ev=0");
    }
    if (c.postMs == 0) {
      EXPECT_EQ(flushed, 10u);
    } else {
      EXPECT_LT(flushed, 10u);
    }
  }
}

TEST_F(TrackerTest, KeepAliveAfterIdleCycles) {
  TestSettings settings;
  settings.pingTimeOut = 5;  // five idle cycles of 1 ms
  Start(settings);
  // The host makes no call, so these page views can only be keep-alives. Asking for two shows that
  // the idle count starts again after the first.
  EXPECT_TRUE(recorder->WaitForHit(u"&t=pageview&dp=%2FEditor", 2));
}

TEST_F(TrackerTest, KeepAliveRule) {
  TestSettings settings;
  settings.id = u"";  // no thread: KeepAlive is driven by hand
  settings.pingTimeOut = 100;
  Start(settings);
  // The limit is reached at exactly 100: 99 sends nothing and keeps counting, 100 and 250 send
  // once and reset to 0. Suppression stops the hit but still resets the count.
  struct Row {
    std::uint32_t idle;
    bool suppressed;
    std::uint32_t idleAfter;
    std::size_t sent;
  } rows[] = {{0, false, 0, 0}, {99, false, 99, 0}, {100, false, 0, 1}, {250, false, 0, 1}, {100, true, 0, 0}};
  for (const Row& row : rows) {
    std::size_t before = recorder->Posts().size();
    tracker->SuppressKeepAlive(row.suppressed);
    std::uint32_t idle = row.idle;
    // Takes the idle count by reference and posts before it returns, so both results can be
    // checked without a wait.
    TrackerTestPeer::KeepAlive(*tracker, idle);
    EXPECT_EQ(idle, row.idleAfter) << row.idle;
    EXPECT_EQ(recorder->Posts().size() - before, row.sent) << row.idle;
  }
  EXPECT_EQ(U8(recorder->Posts().back().HitPart()), "&t=pageview&dp=%2FEditor");
}

TEST_F(TrackerTest, SendHitDeliveryRule) {
  TestSettings settings;
  settings.id = u"";
  Start(settings);
  std::atomic<std::uint32_t> status{0};
  // Reads status at each post, so one hook serves all the rows.
  recorder->onPost = [&](const PostedHit&) { return status.load(); };
  // Delivered means the hit is finished with, not that the server accepted it: 404 and
  // StatusNoConnection count as delivered, StatusOffline does not. Type 0 and a disabled tracker
  // post nothing and report false.
  struct Row {
    std::uint32_t type;
    bool enabled;
    std::uint32_t status;
    bool delivered;
    bool posted;
  } rows[] = {
      {3, true, CTnHTTPComunicator::StatusOk, true, true},
      {3, true, CTnHTTPComunicator::StatusOffline, false, true},
      {3, true, CTnHTTPComunicator::StatusNoConnection, true, true},
      {3, true, 404, true, true},
      {0, true, 0, false, false},
      {6, true, 0, true, true},  // no hit part, but the session part is a payload
      {3, false, 0, false, false},
  };
  for (const Row& row : rows) {
    status = row.status;
    // Switching would queue an ACTIVATED or DEACTIVATED event, but without a thread it is not
    // kept, so the difference in posts comes from SendHit alone.
    tracker->SetEnabled(row.enabled);
    std::size_t before = recorder->Posts().size();
    HitRecord hit(static_cast<HitType>(row.type));
    hit.Set(HitParam::Page, u"Zo\u00EB");
    EXPECT_EQ(TrackerTestPeer::SendHit(*tracker, hit), row.delivered) << row.type << " " << row.status;
    EXPECT_EQ(recorder->Posts().size() - before, row.posted ? 1u : 0u) << row.type;
  }
  // The body is the payload in UTF-8: a kept letter arrives as its octets.
  EXPECT_NE(recorder->Posts()[0].payload.find(u"&dp=%2FZo\u00EB"), std::u16string::npos);
}

TEST_F(TrackerTest, OfflineCyclesCountAsIdle) {
  TestSettings settings;
  settings.pingTimeOut = 4;
  // Set before Start, so the opening hits are answered as offline too, and the thread has to carry
  // on regardless.
  recorder->onPost = [](const PostedHit&) { return std::uint32_t{CTnHTTPComunicator::StatusOffline}; };
  Start(settings);
  for (int i = 0; i < 3; ++i)
    tracker->TrackEvent(RK_WTEXT("c"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), false);
  // Undelivered hits never reset the idle time: keep-alives go out anyway.
  EXPECT_TRUE(recorder->WaitForHit(u"&t=pageview&dp=%2FEditor", 2));
}

TEST_F(TrackerTest, UserAgentFollowsProductNameButSessionStaysFixed) {
  Start();
  ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return posts.size() >= 3; }));
  EXPECT_EQ(U8(tracker->UserAgent()), "Editor/2.1.0.7 (X11; Linux x86_64)");
  tracker->SetProductTrackingName(RK_WTEXT("Viewer"));
  EXPECT_EQ(U8(tracker->UserAgent()), "Viewer/2.1.0.7 (X11; Linux x86_64)");
  // Checked without a wait: the channel has the new User-Agent by the time the host's call
  // returns.
  EXPECT_EQ(U8(recorder->Agent()), "Viewer/2.1.0.7 (X11; Linux x86_64)");
  tracker->TrackAppView();
  std::vector<std::u16string> parts = QueuedParts(1);
  PostedHit last = recorder->Posts().back();
  EXPECT_EQ(U8(last.HitPart()), "&t=pageview&dp=%2FViewer");
  EXPECT_NE(last.payload.find(u"&cd=Editor&"), std::u16string::npos);  // session part unchanged
  EXPECT_EQ(U8(last.agent), "Viewer/2.1.0.7 (X11; Linux x86_64)");

  // An empty name falls back to the settings file.
  tracker->SetProductTrackingName(RK_WTEXT(""));
  EXPECT_EQ(U8(tracker->ProductTrackingName()), "Editor");

  // Preparing the session again changes nothing.
  ParamMap before = tracker->SessionParams();
  TrackerTestPeer::PrepareSessionParameters(*tracker);
  EXPECT_EQ(tracker->SessionParams(), before);
  // The production services test expects the same count, so adding a session parameter means
  // changing both.
  EXPECT_EQ(before.size(), 12u);
}

}  // namespace
}  // namespace gat::testing

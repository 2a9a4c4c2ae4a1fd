#pragma once
// GA::Tracker: the one tracker of the process, behind GA::ITracker.
//
// Interface operations (any host thread) turn their arguments into hit
// records and append them to the queue; the tracking thread (one per
// tracker, run by a GuardedThread) opens the session, reports the machine and
// the application, then sends one queued hit per SendTimeOut interval and a
// keep-alive page view after PingTimeOut of idle cycles, and closes the
// session when it is stopped.
//
// Locks (re-entrant): m_sessionLock before m_configLock before
// m_identityLock when nested; the queue's lock is always taken alone.
//   m_configLock   m_config (the tracking thread copies what it sends under
//                  it) and its reload; m_enabled is atomic and read without it
//   m_identityLock the client id (written under both locks) and m_userAgent
//   m_sessionLock  m_sessionParams
//   the queue's    its consumer's side (the tracking thread); hosts append
//                  without it and never wait (hit_queue.h)
// The members name their lock (GAT_GUARDED_BY) and clang's -Wthread-safety
// checks every access; the checked code takes each lock once.
//
// Lifetime: created by Create() (the library keeps it in g_tracker, see
// entry_points.cpp); the tracking thread holds its own reference while it
// runs. The owner ends it with StopTracking() before dropping its reference,
// so that the last reference never goes on the tracking thread;
// StopTracking() waits for the thread's end, which it also notices when the
// thread crashed or vanished without finishing its session.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/tracker_config.h"
#include "delivery/durable_delivery.h"
#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/thread_annotations.h"
#include "protocol/ga4_request.h"
#include "protocol/hit_record.h"
#include "sysinfo/system_profile.h"
#include "tracker/guarded_thread.h"
#include "tracker/hit_gate.h"
#include "tracker/hit_queue.h"
#include "tracker/tracker.h"
#include "tracker/tracker_services.h"
#include "tracker/tracker_statistics.h"
#include "transport/http_communicator.h"

namespace gat {
// Keeps object alive to the end of the process: for what a thread that could
// not be stopped may still use.
void KeepForever(std::shared_ptr<void> object);
// Test support: releases what was kept, once the threads concerned ended.
void ReleaseKeptForTesting();
}  // namespace gat

namespace gat::testing {
struct TrackerTestPeer;
}  // namespace gat::testing

namespace GA {

class Destination;

class Tracker final : public ITracker, public gat::ThreadParam {
 public:
  static constexpr std::uint32_t kVersion = 0x03050000;
  static constexpr char16_t kThreadName[] = u"CTnTrackerUA::TrackingThreadFunction";
  // Slice of the stop sequence's wait between two message dispatches.
  static constexpr std::uint32_t kStopSliceMs = 250;
  // Once a stop is requested, the request in flight and the start hits not
  // sent yet get this much longer; then the request is cut off and the start
  // hits left are skipped. The session end gets this much in all. Together
  // they bound the stop against a server that hangs or trickles: about 3 s,
  // and [Delivery] StopFlush more when set (FlushQueuedHits).
  static constexpr std::uint32_t kStopGraceMs = 1000;
  static constexpr std::uint32_t kSessionEndTimeLimitMs = 2000;

  // Builds a tracker (settings, product tracking name, client id,
  // User-Agent) that is not started yet. Throws std::bad_alloc and what a
  // critical section throws when it cannot be initialised.
  static std::shared_ptr<Tracker> Create(gat::TrackerServices services = {});

  // Only Create can make the key; the constructor is public for make_shared.
  class ConstructionKey {
    friend class Tracker;
    ConstructionKey() = default;
  };
  Tracker(ConstructionKey, gat::TrackerServices services);
  ~Tracker() override;
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // ITracker, in its order.
  std::uint32_t GetVersion() override;
  bool IsEnabled() override;
  void SetEnabled(bool enable) override;
  void TrackAppView() override;
  void SetModulePath(const RkWChar* path) override;
  void SuppressKeepAlive(bool suppress) override;
  void SetAuxiliaryFlag(bool flag) override;
  void TrackEvent(const RkWChar* category, const RkWChar* action, const RkWChar* label, const RkWChar* value,
                  const RkWChar* page, bool flag) override;
  void TrackPageView(const RkWChar* page) override;
  void TrackPurchase(void* reserved, const RkWChar* itemName, double price, const RkWChar* transactionId,
                     std::int32_t quantity) override;
  void SetProductTrackingName(const RkWChar* name) override;
  void TrackException(const RkWChar* module, const RkWChar* address, const RkWChar* version, bool fatal) override;
  void RegisterInstall() override;
  void UnregisterInstall() override;
  bool SetConsent(std::int32_t analytics, std::int32_t adUserData, std::int32_t adPersonalization) override;
  std::int32_t GetConsent(std::int32_t which) override;

  // Start: with a tracking id (or a GA4 destination), creates the events and
  // starts the tracking thread, which describes the machine and loads the
  // ids before its first hit. Once.
  void StartTracking();

  // Stop sequence: cuts the requests in flight after kStopGraceMs, sets the
  // stop request and the wake event, then waits in
  // kStopSliceMs slices, running the calling thread's queued callbacks after
  // each, until the tracking thread has finished its session and ended (or
  // ended any other way). limitMs bounds the whole wait (kInfinite: none).
  // True when no tracking thread is left running. Never call it on the
  // tracking thread.
  bool StopTracking(std::uint32_t limitMs = gat::platform::kInfinite);

  // Hits queued, read without the lock (any thread), and hits dropped
  // because the queue was full.
  std::size_t QueuedHits() const noexcept { return m_queue.Size(); }
  // [Delivery] StopFlush: how much longer a stop may take to send the queued
  // hits (FlushQueuedHits).
  std::uint32_t StopFlushMs();
  std::uint64_t DroppedHits() const noexcept { return m_queue.Dropped(); }

 private:
  // The tests' one way in: the sending rules driven without a thread.
  friend struct gat::testing::TrackerTestPeer;
  friend class Destination;  // its helpers for the destinations

  // Queue: EnqueueHit appends hit (or drops it, see below); TakeNextHit
  // removes the oldest, or returns the no-hit record when the queue is
  // empty. Hits are kept only while a tracking thread runs, and at most
  // queueLimit of them; a hit beyond that is dropped and counted.
  void EnqueueHit(gat::HitRecord&& hit);
  gat::HitRecord TakeNextHit() { return m_queue.TakeOldest(); }

  // The tracking thread's function; param is the tracker.
  static std::uint32_t TrackingThreadFunction(gat::ThreadParam* param);

  // Sending, on the tracking thread. SendHit sends to every configured
  // destination (MP v1, GA4); delivered when one of them was reached.
  bool SendHit(gat::HitRecord hit);
  // The gate every hit passes to leave (hit_gate.h): tracking on and the
  // user's consent; any thread.
  gat::GateVerdict Gate();
  // One round of direct sending: a hit held for consent first, then the
  // oldest queued; nothing while consent is pending. True when delivered.
  bool DirectRound();
  // Hits that came to the gate while consent was pending (tracking thread
  // only): kept in order, within the queue's bound, until it is given.
  void HoldHit(gat::HitRecord&& hit);
  void DropHeld();
  // Whether hit waited at the gate: sent with its age (qt, timestamp_micros).
  bool Waited(const gat::HitRecord& hit) const {
    return hit.recordedMicros != 0 && hit.recordedMicros <= m_heldUntilMicros;
  }
  // The destinations (destination.h), made once at construction, and those
  // the settings send to now; every request of all of them stopped at tick.
  void MakeDestinations();
  std::vector<Destination*> ConfiguredDestinations() GAT_EXCLUDES(m_configLock);
  void StopRequestsAt(std::uint64_t tick);
  void KeepAlive(std::uint32_t& idleTime);
  // At a stop, with [Delivery] StopFlush: sends the queued hits for at most
  // that long (every request cut at its end), before the session end.
  void FlushQueuedHits();
  // Durable delivery (durable_destination.cpp), on the tracking thread:
  // opens the product's spool when the settings ask for it (m_durable stays
  // empty otherwise, and without a spool store); SpoolHits renders hits into
  // it; DurableCycle moves the queue into it and sends one request per
  // destination (true when one was answered); CloseDurableDelivery stores
  // what is left with the session end, tries one request, and closes it.
  void OpenDurableDelivery();
  // How hits leave, chosen once when the thread starts (ChooseSending):
  // direct, each hit to every destination as it comes (held while consent is
  // pending), or spooled, through the spool on disk ([Delivery] Durable).
  // ThreadMain and SendHit ask only the mode. A tracker without a thread
  // sends directly.
  class SendingMode {
   public:
    virtual ~SendingMode() = default;
    // Whether the start hits are taken even when a stop's grace is over
    // (the spool keeps them for the next run).
    virtual bool KeepsStartHits() const = 0;
    // A hit the gate sends or holds: true when delivered.
    virtual bool Take(gat::HitRecord&& hit, gat::GateVerdict verdict) = 0;
    // After the start hits, within the stop's grace.
    virtual void AfterStartHits() = 0;
    // One round of the loop: true when something was delivered.
    virtual bool Round() = 0;
    // At the stop, before the session end's bound: what is still queued.
    virtual void Flush() = 0;
    // The session end, within its bound.
    virtual void EndSession() = 0;
  };
  class DirectSending;
  class SpooledSending;
  void ChooseSending();
  std::unique_ptr<SendingMode> MakeDirectSending();
  // To every configured destination now: true when one was reached.
  bool SendToDestinations(const gat::HitRecord& hit);
  void SpoolHits(const std::vector<gat::HitRecord>& hits);
  bool DurableCycle();
  void CloseDurableDelivery();
  std::vector<gat::HitRecord> TakeAllHits();
  void SendSessionHit(bool start);
  void SendApplicationHit();
  void SendSystemProfileHit();

  // Session part and User-Agent.
  void PrepareSessionParameters() GAT_EXCLUDES(m_sessionLock, m_configLock, m_identityLock);
  std::u16string BuildPayload(const gat::HitRecord& hit);

 public:
  // Copies for observers (tests, diagnostics), each under its lock.
  std::u16string UserAgent() GAT_EXCLUDES(m_configLock, m_identityLock);
  std::u16string ProductTrackingName() GAT_EXCLUDES(m_configLock);
  std::u16string ClientId() GAT_EXCLUDES(m_configLock, m_identityLock);
  gat::ParamMap SessionParams() GAT_EXCLUDES(m_sessionLock);
  // Empty until the tracking thread has described the machine.
  std::u16string DeviceClass() const {
    return m_machineDescribed.load(std::memory_order_acquire) ? m_deviceClass : std::u16string();
  }
  // The guarded thread, once started (null before).
  std::shared_ptr<gat::GuardedThread> Thread() const { return m_thread; }
  // True while a tracking thread runs for this tracker.
  bool ThreadRunning() const noexcept { return m_threadRunning.load(std::memory_order_acquire); }

 private:
  bool ThreadEnded() const;
  bool RoutineEnded() const;
  bool OnTrackingThread() const;
  void ThreadMain();
  std::uint32_t Tick();
  void BuildUserAgentLocked() GAT_REQUIRES(m_configLock, m_identityLock);
  // The user id, the client id and the User-Agent, made once by whichever
  // thread needs them first (the tracking thread before its first hit, or a
  // host call: ClientId, UserAgent, SetModulePath); the others wait for it.
  // The stores are read outside the tracker's locks.
  void LoadIdentity() GAT_EXCLUDES(m_sessionLock, m_configLock, m_identityLock);
  void SetUserAgentLocked(const std::u16string& systemText) GAT_REQUIRES(m_configLock, m_identityLock);
  // On the tracking thread before its first hit: the machine description
  // (and the diagnostic report with Debug on).
  void DescribeMachine();
  // The switch, an atomic that any thread reads and writes without a lock.
  std::atomic<bool>& EnabledSwitch() GAT_NO_THREAD_SAFETY_ANALYSIS { return m_config.m_enabled; }
  void StoreEnabled(bool enable) GAT_NO_THREAD_SAFETY_ANALYSIS;
  // The current user's recorded choice, which wins over Enabled of
  // install.cfg: read once, outside the locks, before the switch is first
  // used (IsEnabled, SetEnabled; the tracking thread asks before every hit).
  void LoadUserChoice();
  void ApplyStoredUserChoice() GAT_NO_THREAD_SAFETY_ANALYSIS;
  std::int64_t UnixTimeMicros();

  // Members, in construction order.
  gat::platform::CriticalSection m_configLock GAT_ACQUIRED_BEFORE(m_identityLock);
  gat::platform::CriticalSection m_identityLock;
  gat::platform::CriticalSection m_sessionLock GAT_ACQUIRED_BEFORE(m_configLock, m_identityLock);
  gat::ParamMap m_sessionParams GAT_GUARDED_BY(m_sessionLock);
  std::u16string m_userAgent GAT_GUARDED_BY(m_identityLock);
  std::atomic<bool> m_keepAliveSuppressed{false};
  gat::HitQueue m_queue;  // the hits, oldest first, with their lock
  std::atomic<bool> m_stopRequested{false};
  std::atomic<std::uint64_t> m_stopCut{gat::platform::kNoDeadline};  // end of a stop's grace (TickCount64)
  std::shared_ptr<gat::GuardedThread> m_thread;
  gat::platform::Event m_wakeEvent;
  gat::platform::Event m_finishedEvent;
  gat::TrackerConfig m_config GAT_GUARDED_BY(m_configLock);
  // The machine description: written once by the tracking thread before
  // its first hit, read by it afterwards (and by DeviceClass once set).
  gat::SystemProfile m_profile;
  std::u16string m_deviceClass;
  std::vector<gat::DisplayInfo> m_displays;
  std::atomic<bool> m_machineDescribed{false};
  bool m_identityLoaded GAT_GUARDED_BY(m_identityLock) = false;  // m_config's ids, by LoadIdentity
  std::once_flag m_identityOnce;
  std::once_flag m_userChoiceOnce;
  // Where hits go, one per protocol, each with its own client; the list is
  // made in the constructor and never changes afterwards (any thread reads
  // it).
  std::vector<std::unique_ptr<Destination>> m_destinations;
  // Durable delivery: the spool's engine, tracking thread only.
  std::unique_ptr<gat::DurableDelivery> m_durable;
  std::unique_ptr<SendingMode> m_sending;  // tracking thread only
  // The gate's consent, and what it held (tracking thread only).
  gat::HitGate m_gate;
  std::deque<gat::HitRecord> m_held;
  std::int64_t m_heldUntilMicros = 0;  // the last time a round found consent pending

  // Seams and the hand-over state of this implementation.
  gat::TrackerServices m_services;
  std::shared_ptr<gat::MachineSource> m_machine;
  std::weak_ptr<Tracker> m_self;             // set by Create before start
  bool m_started = false;                    // StartTracking ran (host thread)
  std::atomic<bool> m_threadRunning{false};  // hits are kept while true
  // Set by the tracking thread once it has dropped its reference; shared so
  // that it outlives the tracker when that reference was the last.
  std::shared_ptr<std::atomic<bool>> m_threadEnded;
  std::atomic<std::uint32_t> m_trackingThreadId{0};
  // Rounds of the tracking thread's loop finished (each takes one hit, or
  // moves the queue into the spool): a round finished after the queue was
  // seen empty means the hits taken before it have been sent or dropped.
  std::atomic<std::uint64_t> m_rounds{0};

  // Status and diagnostics (tracker_diagnostics.cpp).
 public:
  // The status query's fields for this tracker (GAGetStatus); any thread.
  void FillStatus(GAStatus& status);

 private:
  // In the constructor: starts the diagnostic log when the settings or the
  // environment ask for it, and reports the settings to it.
  void StartDiagnostics() GAT_REQUIRES(m_configLock);
  // A request's outcome: counted, and traced with its destination, what it
  // carried, the answer and the time it took (since startTick).
  void NoteRequest(const char16_t* destination, const std::u16string& url, const char16_t* what, std::uint64_t hits,
                   std::uint32_t status, std::uint32_t error, std::uint64_t startTick);
  void NoteDropped(std::uint64_t hits, const char16_t* why);
  std::shared_ptr<gat::TrackerStatistics> m_statistics = std::make_shared<gat::TrackerStatistics>();
  std::atomic<bool> m_notConfigured{false};  // StartTracking found no destination
};

}  // namespace GA

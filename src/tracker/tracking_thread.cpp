// GA::Tracker: start, the hit queue, the tracking thread and sending.
#include <utility>

#include "platform/clock.h"
#include "platform/structured_exception.h"
#include "platform/thread.h"
#include "protocol/payload.h"
#include "sysinfo/profile_hit.h"
#include "sysinfo/wmi.h"
#include "text/trace.h"
#include "text/utf16.h"
#include "text/wformat.h"
#include "tracker/destination.h"
#include "tracker/entry_points.h"
#include "tracker/ga_tracker.h"

namespace GA {

using gat::HitParam;
using gat::HitRecord;
using gat::platform::CriticalSectionGuard;

namespace {
// Queue room: what the host's thread reserves at start (enough for any
// burst before the tracking thread runs, cheap to make), and what the
// tracking thread then reserves (the default bound).
constexpr std::size_t kStartReserve = 1024;
constexpr std::size_t kQueueReserve = 10000;
}  // namespace

void Tracker::StartTracking() {
  if (m_started) return;
  m_started = true;
  {
    CriticalSectionGuard config(m_configLock);
    if (m_config.m_id.empty() && !m_config.Ga4Configured()) {
      m_notConfigured.store(true, std::memory_order_release);
      return;
    }
  }
  // The machine description, the ids and the User-Agent are the tracking
  // thread's first work (DescribeMachine, LoadIdentity): the host's thread
  // only starts it.
  if (!m_thread)
    m_thread = std::shared_ptr<gat::GuardedThread>(new gat::GuardedThread(&TrackingThreadFunction, this, kThreadName));
  const std::uint32_t alive = m_thread->IsAlife();
  if (alive != gat::GuardedThread::kAlive && alive != gat::GuardedThread::kNotAlive) {
    gat::platform::RaiseException(gat::platform::kExceptionAccessViolation, gat::platform::kExceptionNoncontinuable);
  }
  if (alive != gat::GuardedThread::kAlive) {
    m_finishedEvent = gat::platform::Event::Create(gat::platform::EventReset::kAuto, false);
    m_wakeEvent = gat::platform::Event::Create(gat::platform::EventReset::kAuto, false);
    if (!m_wakeEvent) m_stopRequested.store(true, std::memory_order_release);
    // Room up front, so that no host thread allocates for the queue; the
    // tracking thread makes the rest.
    m_queue.Reserve(kStartReserve);
    m_threadRunning.store(true, std::memory_order_release);
    if (!m_thread->Start()) {
      m_threadRunning.store(false, std::memory_order_release);
      // A thread created but left suspended is let go; it finds the start
      // abandoned and returns at once.
      if (m_thread->IsAlife() == gat::GuardedThread::kAlive) m_thread->Stop();
    }
  }
}

void Tracker::DescribeMachine() {
  // A stop gives up the description: the queries still waiting for a
  // provider end, and those not asked yet fail at once.
  const gat::WmiStopScope stopScope(m_stopRequested);
  m_profile = m_machine->Profile();
  m_deviceClass = m_machine->DeviceClass();
  m_displays = m_machine->Displays();
  m_machineDescribed.store(true, std::memory_order_release);
  bool debug;
  {
    CriticalSectionGuard config(m_configLock);
    debug = m_config.m_debug;
  }
  if (debug) {
    std::u16string report = m_machine->DiagnosticReport();
    gat::platform::Trace(gat::platform::kTraceInfo, u"%s", report.c_str());
  }
}

// ---- queue ----

void Tracker::EnqueueHit(HitRecord&& hit) {
  // Without a tracking thread nothing could ever send the hit.
  if (!m_threadRunning.load(std::memory_order_acquire)) return;
  hit.recordedMicros = UnixTimeMicros();
  m_queue.Push(std::move(hit));
}

// ---- the tracking thread ----

namespace {

// Leaves the thread's state behind in the right order on every way out of
// the thread function, unwinding included: hits are no longer kept, the
// tracker reference goes, and only then is the end announced.
struct ThreadExit {
  std::shared_ptr<Tracker> self;
  std::shared_ptr<std::atomic<bool>> ended;
  std::atomic<bool>* running;
  ~ThreadExit() {
    running->store(false, std::memory_order_release);
    self.reset();
    ended->store(true, std::memory_order_release);
  }
};

}  // namespace

std::uint32_t Tracker::TrackingThreadFunction(gat::ThreadParam* param) {
  auto* tracker = dynamic_cast<Tracker*>(param);
  if (tracker == nullptr) return 0;
  std::shared_ptr<Tracker> self = tracker->m_self.lock();
  if (!self) return 0;
  tracker->m_trackingThreadId.store(gat::platform::CurrentThreadId(), std::memory_order_release);
  ThreadExit exit{std::move(self), tracker->m_threadEnded, &tracker->m_threadRunning};
  if (!tracker->m_threadRunning.load(std::memory_order_acquire)) return 0;  // start abandoned
  gat::platform::SetCurrentThreadName(kThreadName);
  tracker->ThreadMain();
  return 0;
}

void Tracker::ThreadMain() {
  // The thread's own handles: the host closes its handles during the stop.
  gat::platform::Event wake = m_wakeEvent;
  gat::platform::Event finished = m_finishedEvent;

  // Start hits still go out during a stop's grace; those left when it is
  // over are skipped.
  auto graceOver = [this] { return gat::platform::TickCount64() >= m_stopCut.load(std::memory_order_acquire); };
  // The host's thread that started this one yields to it right after the
  // start; yielding back lets that thread finish its GetGAInstance first
  // instead of waiting behind the machine description when both share a
  // processor.
  gat::platform::YieldProcessor();
  m_queue.Reserve(kQueueReserve);
  DescribeMachine();
  PrepareSessionParameters();  // loads the ids first
  if (m_stopRequested.load(std::memory_order_acquire)) {
    // This work ran inside GetGAInstance before, when no stop could come
    // during it: a stop that came meanwhile gives the start hits their grace
    // from now.
    const std::uint64_t cut = gat::platform::TickCount64() + kStopGraceMs;
    m_stopCut.store(cut, std::memory_order_release);
    StopRequestsAt(cut);
  }
  ChooseSending();
  // Spooled: the start hits go to the spool whatever the stop, and out now
  // unless the grace is over.
  const bool keep = m_sending->KeepsStartHits();
  if (keep || !graceOver()) SendSessionHit(true);
  gat::RegisterExitRelease();
  if (keep || !graceOver()) SendSystemProfileHit();
  if (keep || !graceOver()) SendApplicationHit();
  if (!graceOver()) m_sending->AfterStartHits();

  std::uint32_t idleTime = 0;
  for (;;) {
    if (m_stopRequested.load(std::memory_order_acquire) && QueuedHits() == 0) break;
    std::uint32_t sendTimeOut;
    {
      CriticalSectionGuard config(m_configLock);
      sendTimeOut = m_config.m_sendTimeOut;
    }
    if (wake.Wait(sendTimeOut) != gat::platform::kWaitTimeout) break;
    const std::uint32_t noted = idleTime + sendTimeOut;
    const bool delivered = m_sending->Round();
    idleTime = delivered ? 0 : noted;
    KeepAlive(idleTime);
    m_rounds.fetch_add(1, std::memory_order_release);
  }
  m_threadRunning.store(false, std::memory_order_release);
  m_sending->Flush();
  // The session end has a short bound of its own, replacing the stop's cut.
  const std::uint64_t sessionEndDeadline = gat::platform::TickCount64() + kSessionEndTimeLimitMs;
  StopRequestsAt(sessionEndDeadline);
  m_sending->EndSession();
  finished.Set();
}

// ---- sending ----

// Each hit to every destination as it comes; held while consent is pending.
class Tracker::DirectSending final : public Tracker::SendingMode {
 public:
  explicit DirectSending(Tracker& tracker) : m_tracker(tracker) {}
  bool KeepsStartHits() const override { return false; }
  bool Take(HitRecord&& hit, gat::GateVerdict verdict) override {
    if (verdict == gat::GateVerdict::kHold) {
      m_tracker.HoldHit(std::move(hit));
      return false;
    }
    return m_tracker.SendToDestinations(hit);
  }
  void AfterStartHits() override {}
  bool Round() override { return m_tracker.DirectRound(); }
  void Flush() override { m_tracker.FlushQueuedHits(); }
  void EndSession() override { m_tracker.SendSessionHit(false); }

 private:
  Tracker& m_tracker;
};

// Through the spool: every hit is stored, and sent from there in its order
// once consent is given; what is queued at the stop stays in it.
class Tracker::SpooledSending final : public Tracker::SendingMode {
 public:
  explicit SpooledSending(Tracker& tracker) : m_tracker(tracker) {}
  bool KeepsStartHits() const override { return true; }
  bool Take(HitRecord&& hit, gat::GateVerdict) override {
    if (m_tracker.m_durable) m_tracker.SpoolHits({std::move(hit)});
    return false;
  }
  void AfterStartHits() override {
    if (m_tracker.Gate() == gat::GateVerdict::kSend) m_tracker.m_durable->Pump();
  }
  bool Round() override { return m_tracker.DurableCycle(); }
  void Flush() override {}
  void EndSession() override { m_tracker.CloseDurableDelivery(); }

 private:
  Tracker& m_tracker;
};

std::unique_ptr<Tracker::SendingMode> Tracker::MakeDirectSending() { return std::make_unique<DirectSending>(*this); }

void Tracker::ChooseSending() {
  OpenDurableDelivery();
  m_sending = m_durable ? std::unique_ptr<SendingMode>(std::make_unique<SpooledSending>(*this)) : MakeDirectSending();
}

gat::GateVerdict Tracker::Gate() { return m_gate.Verdict(static_cast<ITracker*>(this)->IsEnabled()); }

bool Tracker::DirectRound() {
  switch (Gate()) {
    case gat::GateVerdict::kHold:
      // The queue keeps what the host records meanwhile, within its bound.
      m_heldUntilMicros = UnixTimeMicros();
      return false;
    case gat::GateVerdict::kDrop:
      DropHeld();
      break;
    case gat::GateVerdict::kSend:
      if (!m_held.empty()) {
        HitRecord hit = std::move(m_held.front());
        m_held.pop_front();
        return SendHit(std::move(hit));
      }
      break;
  }
  return SendHit(TakeNextHit());
}

void Tracker::HoldHit(HitRecord&& hit) {
  if (m_held.size() >= m_services.queueLimit) {
    NoteDropped(1, u"the queue is full while consent is pending");
    return;
  }
  const std::int64_t now = UnixTimeMicros();
  if (hit.recordedMicros == 0) hit.recordedMicros = now;
  m_heldUntilMicros = now;
  m_held.push_back(std::move(hit));
}

void Tracker::DropHeld() {
  if (m_held.empty()) return;
  NoteDropped(m_held.size(), u"consent denied or tracking off");
  m_held.clear();
}

bool Tracker::SendHit(HitRecord hit) {
  LoadIdentity();  // the User-Agent of every request
  if (hit.type == gat::HitNone) return false;
  const gat::GateVerdict verdict = Gate();
  if (verdict == gat::GateVerdict::kDrop) {
    DropHeld();
    NoteDropped(1, gat::HitGate::DropReason(static_cast<ITracker*>(this)->IsEnabled()));
    return false;
  }
  return m_sending->Take(std::move(hit), verdict);
}

bool Tracker::SendToDestinations(const HitRecord& hit) {
  bool delivered = false;
  for (Destination* destination : ConfiguredDestinations()) delivered = destination->Send(hit) || delivered;
  return delivered;
}

std::vector<Destination*> Tracker::ConfiguredDestinations() {
  std::vector<Destination*> configured;
  CriticalSectionGuard config(m_configLock);
  for (const std::unique_ptr<Destination>& destination : m_destinations) {
    if (destination->Configured(m_config)) configured.push_back(destination.get());
  }
  return configured;
}

void Tracker::StopRequestsAt(std::uint64_t tick) {
  for (const std::unique_ptr<Destination>& destination : m_destinations) destination->StopRequestsAt(tick);
}

void Tracker::KeepAlive(std::uint32_t& idleTime) {
  std::uint32_t pingTimeOut;
  {
    CriticalSectionGuard config(m_configLock);
    pingTimeOut = m_config.m_pingTimeOut;
  }
  if (idleTime < pingTimeOut) return;
  idleTime = 0;
  if (m_keepAliveSuppressed.load(std::memory_order_relaxed)) return;
  if (Gate() == gat::GateVerdict::kHold) return;  // no keep-alive while nothing is sent
  HitRecord hit(gat::HitAppView);
  hit.Set(HitParam::Page, ProductTrackingName());
  SendHit(std::move(hit));
}

std::uint32_t Tracker::StopFlushMs() {
  CriticalSectionGuard config(m_configLock);
  return m_config.m_delivery.stopFlushMs;
}

void Tracker::FlushQueuedHits() {
  const std::uint32_t flushMs = StopFlushMs();
  if (flushMs == 0 || (QueuedHits() == 0 && m_held.empty())) return;
  if (Gate() == gat::GateVerdict::kHold) return;  // consent pending: nothing goes out
  const std::uint64_t end = gat::platform::TickCount64() + flushMs;
  StopRequestsAt(end);
  // Consent may turn pending meanwhile: a round then takes nothing, and the
  // loop would spin until the end.
  while ((QueuedHits() > 0 || !m_held.empty()) && gat::platform::TickCount64() < end &&
         Gate() != gat::GateVerdict::kHold) {
    DirectRound();
  }
}

void Tracker::SendSessionHit(bool start) {
  HitRecord hit(start ? gat::HitSessionStart : gat::HitSessionEnd);
  hit.Set(HitParam::Page, ProductTrackingName());
  SendHit(std::move(hit));
}

void Tracker::SendApplicationHit() {
  HitRecord hit(gat::HitAppInfo);
  {
    CriticalSectionGuard config(m_configLock);
    hit.Set(HitParam::Page, m_config.m_productTrackingName);
    hit.Set(HitParam::AppName, m_config.m_productTrackingName);
    hit.Set(HitParam::AppId, m_config.m_regKey);
    hit.Set(HitParam::AppVersion, m_config.m_productVersion);
    hit.Set(HitParam::AppInstallerId, m_config.m_installType);
  }
  SendHit(std::move(hit));
}

void Tracker::SendSystemProfileHit() {
  gat::SystemProfileHitInput input;
  {
    CriticalSectionGuard config(m_configLock);
    input.productTrackingName = m_config.m_productTrackingName;
    input.language = m_config.m_language;
  }
  gat::ScreenSize screen = m_machine->PrimaryScreen();
  input.screenWidth = screen.width;
  input.screenHeight = screen.height;
  input.profile = m_profile;
  input.deviceClass = m_deviceClass;
  input.displays = m_displays;
  SendHit(gat::BuildSystemProfileHit(input));
}

}  // namespace GA

// GA::Tracker: construction, destruction, the stop sequence and the
// interface operations.
#include "tracker/destination.h"
#include "tracker/ga_tracker.h"

#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "config/client_id.h"
#include "platform/clock.h"
#include "platform/library_lifetime.h"
#include "platform/log_sink.h"
#include "platform/message_queue.h"
#include "platform/module_path.h"
#include "platform/registry_wait.h"
#include "platform/structured_exception.h"
#include "protocol/payload.h"
#include "protocol/session.h"
#include "text/trace.h"
#include "text/wchar_class.h"
#include "text/wformat.h"

namespace gat {

namespace {
std::mutex g_keptLock;
std::vector<std::shared_ptr<void>>* g_kept = nullptr;  // made by the first KeepForever

// Frees what was kept when the library is unloaded, or the process ends,
// with none of the library's threads left (a thread that could not be
// stopped holds the library, platform/library_lifetime.h), so that loading
// and unloading the library leaks nothing. Otherwise a stuck thread may
// still use what was kept, and it stays.
struct KeptRelease {
  ~KeptRelease() {
    if (platform::ProcessIsExiting() || platform::LibraryHeld()) return;
    std::vector<std::shared_ptr<void>>* kept;
    {
      std::lock_guard<std::mutex> guard(g_keptLock);
      kept = std::exchange(g_kept, nullptr);
    }
    delete kept;
  }
} g_keptRelease;
}  // namespace

void KeepForever(std::shared_ptr<void> object) {
  std::lock_guard<std::mutex> guard(g_keptLock);
  if (g_kept == nullptr) g_kept = new std::vector<std::shared_ptr<void>>;
  g_kept->push_back(std::move(object));
}

void ReleaseKeptForTesting() {
  std::vector<std::shared_ptr<void>> kept;
  {
    std::lock_guard<std::mutex> guard(g_keptLock);
    if (g_kept != nullptr) kept.swap(*g_kept);
  }
}
}  // namespace gat

namespace GA {

using gat::HitParam;
using gat::HitRecord;
using gat::platform::CriticalSectionGuard;

namespace {

// The host's text as the library's UTF-16 (the same units; see
// osal/wide_char.h); a null text reads as empty.
const char16_t* Text(const RkWChar* s) { return s != nullptr ? reinterpret_cast<const char16_t*>(s) : u""; }

// The value argument of an event read the way a wide stream extracts a
// signed 32-bit integer (leading white space, optional sign, decimal
// digits), written back in decimal. No number, or one out of range, is 0.
std::u16string EventValue(const RkWChar* text) {
  const char16_t* p = Text(text);
  while (gat::platform::AsciiIsSpace(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  if (!gat::platform::AsciiIsDigit(*p)) return u"0";
  std::int64_t value = 0;
  for (; gat::platform::AsciiIsDigit(*p); ++p) {
    value = value * 10 + (*p - u'0');
    if (value > 2147483648LL) return u"0";
  }
  if (!negative && value > 2147483647LL) return u"0";
  char16_t digits[12];
  char16_t* end = digits + 12;
  char16_t* p2 = end;
  do {
    *--p2 = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (negative && !(p2 == end - 1 && *p2 == u'0')) *--p2 = u'-';
  return std::u16string(p2, end);
}

}  // namespace

std::shared_ptr<Tracker> Tracker::Create(gat::TrackerServices services) {
  auto tracker = std::make_shared<Tracker>(ConstructionKey{}, std::move(services));
  tracker->m_self = tracker;
  return tracker;
}

Tracker::Tracker(ConstructionKey, gat::TrackerServices services)
    : m_queue(services.queueLimit),                     // constructed before m_services takes services
      m_config(gat::TrackerConfig::WithoutIdentity{}),  // the ids wait for their first use
      m_services(std::move(services)),
      m_threadEnded(std::make_shared<std::atomic<bool>>(false)) {
  m_machine = m_services.machine ? m_services.machine : std::make_shared<gat::MachineSource>();
  if (m_services.settings) m_services.settings(m_config);
  m_gate.SetConsent(
      gat::ConsentChoice{m_config.m_consentMode, gat::ConsentValue::kNotAsked, gat::ConsentValue::kNotAsked});
  MakeDestinations();
  m_sending = MakeDirectSending();  // until a thread chooses (a tracker without one sends directly)

  // The user and client ids reach the id stores, which can take
  // milliseconds (tens when they are created), and the User-Agent asks the
  // system for its version: both are made on their first use, by the
  // tracking thread before its first hit or by a host call that needs them
  // (LoadIdentity), not here.
  CriticalSectionGuard config(m_configLock);
  m_config.ResolveProductTrackingName(u"");
  StartDiagnostics();
}

void Tracker::LoadIdentity() {
  std::call_once(m_identityOnce, [this] {
    // The stores are read outside the tracker's locks, so that no host call
    // waits behind them; a store that another process keeps locked is
    // waited for once in all.
    const gat::platform::RegistryWaitScope storeWait;
    std::u16string modulePath;
    {
      CriticalSectionGuard config(m_configLock);
      modulePath = m_config.m_modulePath;
    }
    const std::u16string userId = gat::GetUserId(u"");
    const std::u16string clientId = gat::LoadClientIdFor(modulePath, userId);
    const std::u16string system = m_machine->UserAgentSystemText();
    CriticalSectionGuard config(m_configLock);
    CriticalSectionGuard identity(m_identityLock);
    // The module path is still the one read above: SetModulePath, its only
    // writer, waits for this.
    m_config.m_userId = userId;
    m_config.m_clientId = clientId;
    m_identityLoaded = true;
    SetUserAgentLocked(system);  // from the settings in force now
  });
}

Tracker::~Tracker() {
  if (OnTrackingThread()) {
    // The last reference went on the tracking thread itself: stopping the
    // guarded thread here would wait for this very thread. Its small record
    // is left behind instead; the thread ends on its own right after this.
    gat::platform::Trace(gat::platform::kTraceError, u"Tracker released on its own tracking thread");
    gat::KeepForever(std::move(m_thread));
  } else {
    StopTracking();
    if (m_thread && !RoutineEnded()) {
      // The thread function has left, but the thread never finished its
      // routine (it was ended from inside): stopping the record would wait
      // for it without end.
      gat::platform::Trace(gat::platform::kTraceError, u"Tracking thread vanished; its record is kept");
      gat::KeepForever(std::move(m_thread));
    }
  }
  m_queue.Clear();  // hits still queued are dropped unsent
}

bool Tracker::OnTrackingThread() const {
  std::uint32_t id = m_trackingThreadId.load(std::memory_order_acquire);
  return id != 0 && id == gat::platform::CurrentThreadId() && !m_threadEnded->load(std::memory_order_acquire);
}

bool Tracker::RoutineEnded() const {
  // The routine's last steps follow the function's return within moments.
  for (int waited = 0; waited < 500; ++waited) {
    if (m_thread->IsAlife() != gat::GuardedThread::kAlive) return true;
    gat::platform::SleepMs(1);
  }
  return m_thread->IsAlife() != gat::GuardedThread::kAlive;
}

bool Tracker::ThreadEnded() const {
  if (!m_thread || m_threadEnded->load(std::memory_order_acquire)) return true;
  // A thread whose function crashed ends without finishing its session; the
  // guarded thread's routine marks it as no longer alive.
  return m_thread->IsAlife() != gat::GuardedThread::kAlive;
}

bool Tracker::StopTracking(std::uint32_t limitMs) {
  // The cut comes before the stop request, so that the thread, once it sees
  // the request, can give its session end a bound of its own.
  const std::uint64_t cut = gat::platform::TickCount64() + kStopGraceMs;
  m_stopCut.store(cut, std::memory_order_release);
  StopRequestsAt(cut);
  m_stopRequested.store(true, std::memory_order_release);
  m_wakeEvent.Set();
  const std::uint32_t startTick = gat::platform::TickCount();
  while (!ThreadEnded()) {
    if (m_finishedEvent) {
      // The host's queue is served during the wait, not only between slices.
      if (gat::platform::WaitServingCallbacks(m_finishedEvent, kStopSliceMs) != gat::platform::kWaitTimeout) {
        // The session is closed; the thread is about to drop its reference
        // and end, which the loop still waits for.
        m_finishedEvent.Close();
        continue;
      }
    } else {
      for (std::uint32_t waited = 0; waited < kStopSliceMs && !ThreadEnded(); waited += 2) {
        gat::platform::SleepMs(2);
      }
      gat::platform::DispatchThreadCallbacks();
    }
    if (limitMs != gat::platform::kInfinite && gat::platform::TickCount() - startTick >= limitMs) {
      return ThreadEnded();
    }
  }
  m_finishedEvent.Close();
  // The session end's lines reach the diagnostic log before the host goes
  // on, and its writer ends with the tracker (the next tracker starts it).
  gat::platform::PauseDiagnosticLog(kStopSliceMs);
  return true;
}

// ---- interface operations ----

std::uint32_t Tracker::GetVersion() { return kVersion; }

bool Tracker::IsEnabled() {
  LoadUserChoice();
  return EnabledSwitch().load(std::memory_order_relaxed);
}

void Tracker::LoadUserChoice() {
  std::call_once(m_userChoiceOnce, [this] { ApplyStoredUserChoice(); });
}

void Tracker::ApplyStoredUserChoice() {
  const gat::platform::RegistryWaitScope storeWait;
  m_config.LoadUserChoice();  // atomics only
  gat::ConsentChoice consent;
  if (gat::ReadUserConsent(gat::GetExecutablePath(), consent)) m_gate.SetConsent(consent);
}

bool Tracker::SetConsent(std::int32_t analytics, std::int32_t adUserData, std::int32_t adPersonalization) {
  gat::ConsentChoice consent;
  if (!gat::ConsentValueFromInt(analytics, consent.analytics) ||
      !gat::ConsentValueFromInt(adUserData, consent.adUserData) ||
      !gat::ConsentValueFromInt(adPersonalization, consent.adPersonalization)) {
    gat::platform::Trace(gat::platform::kTraceError, u"SetConsent(%d, %d, %d): each value is 0, 1 or 2; ignored",
                         static_cast<int>(analytics), static_cast<int>(adUserData),
                         static_cast<int>(adPersonalization));
    return false;
  }
  LoadUserChoice();  // a stored consent read later must not replace this one
  m_gate.SetConsent(consent);
  static constexpr const char16_t* kNames[] = {u"not asked", u"granted", u"denied"};
  gat::platform::Trace(gat::platform::kTraceInfo,
                       u"Consent set by the host: analytics %s, ad user data %s, "
                       u"ad personalization %s",
                       kNames[analytics], kNames[adUserData], kNames[adPersonalization]);
  if (!gat::WriteUserConsent(gat::GetExecutablePath(), consent)) {
    gat::platform::Trace(gat::platform::kTraceError, u"The consent could not be recorded for this user");
  }
  return true;
}

std::int32_t Tracker::GetConsent(std::int32_t which) {
  LoadUserChoice();
  const gat::ConsentChoice consent = m_gate.Consent();
  switch (which) {
    case 0:
      return static_cast<std::int32_t>(consent.analytics);
    case 1:
      return static_cast<std::int32_t>(consent.adUserData);
    case 2:
      return static_cast<std::int32_t>(consent.adPersonalization);
    default:
      return -1;
  }
}

void Tracker::SetEnabled(bool enable) {
  LoadUserChoice();
  // The switch turns before its event is queued: the tracking thread decides
  // when it takes a hit, and could otherwise take the event in between, so
  // that DEACTIVATED went out after the switch-off and ACTIVATED was dropped.
  // Queued after the switch, DEACTIVATED is always dropped and ACTIVATED sent.
  if (enable != EnabledSwitch().exchange(enable, std::memory_order_relaxed)) {
    gat::platform::Trace(gat::platform::kTraceInfo, u"Tracking switched %s by the host (SetEnabled)",
                         enable ? u"on" : u"off");
    static_cast<ITracker*>(this)->TrackEvent(RK_WTEXT("TRACKER"),
                                             enable ? RK_WTEXT("ACTIVATED") : RK_WTEXT("DEACTIVATED"), RK_WTEXT(""),
                                             RK_WTEXT(""), RK_WTEXT(""), false);
  }
  StoreEnabled(enable);
}

void Tracker::StoreEnabled(bool enable) {
  // Stores the flag and writes both settings to the default settings file;
  // no text of m_config is read or written, so no lock is needed.
  m_config.SetEnabled(enable);
}

void Tracker::TrackAppView() {
  HitRecord hit(gat::HitAppView);
  hit.Set(HitParam::Page, ProductTrackingName());
  EnqueueHit(std::move(hit));
}

void Tracker::SetModulePath(const RkWChar* path) {
  // The reload replaces texts the tracking thread reads while it sends; it
  // runs under both locks, and the thread copies what it uses under one.
  // The ids first, as construction had them: the client id for the new
  // module derives from them. It is read from the stores before the locks
  // are taken, so that no other host call waits for a store.
  LoadIdentity();
  const std::u16string modulePath = Text(path);
  std::u16string userId;
  {
    CriticalSectionGuard config(m_configLock);
    userId = m_config.m_userId;
  }
  const bool exists = !modulePath.empty() && gat::platform::PathExists(modulePath);
  const std::u16string clientId = exists ? gat::LoadClientIdFor(modulePath, userId) : std::u16string();
  const std::u16string system = m_machine->UserAgentSystemText();
  CriticalSectionGuard config(m_configLock);
  CriticalSectionGuard identity(m_identityLock);
  if (!m_config.ReloadForModule(modulePath, gat::TrackerConfig::kKeepClientId)) return;
  m_config.m_clientId = clientId;
  if (gat::platform::TraceEnabled()) gat::TraceSettings(m_config);
  SetUserAgentLocked(system);
}

void Tracker::SuppressKeepAlive(bool suppress) { m_keepAliveSuppressed.store(suppress, std::memory_order_relaxed); }

void Tracker::SetAuxiliaryFlag(bool) {}

void Tracker::TrackEvent(const RkWChar* category, const RkWChar* action, const RkWChar* label, const RkWChar* value,
                         const RkWChar* page, bool) {
  HitRecord hit(gat::HitEvent);
  hit.Set(HitParam::Category, Text(category));
  hit.Set(HitParam::Action, Text(action));
  hit.Set(HitParam::Label, Text(label));
  hit.Set(HitParam::Value, EventValue(value));
  hit.Set(HitParam::Page, Text(page));
  EnqueueHit(std::move(hit));
}

void Tracker::TrackPageView(const RkWChar* page) {
  HitRecord hit(gat::HitPageView);
  hit.Set(HitParam::Page, Text(page));
  EnqueueHit(std::move(hit));
}

void Tracker::TrackPurchase(void*, const RkWChar* itemName, double price, const RkWChar* transactionId,
                            std::int32_t quantity) {
  // A price that is not a number, or infinite, would go out as "nan" or
  // "inf", which the service refuses: the purchase is dropped and counted.
  if (!std::isfinite(price)) {
    NoteDropped(2, u"a purchase whose price is not a finite number");
    return;
  }
  std::u16string id = Text(transactionId);
  if (id.empty()) {
    std::u16string clientId = ClientId();
    id = gat::platform::U16FormatString(u"%s_%d", clientId.c_str(), static_cast<int>(Tick()));
  }
  std::u16string affiliation;
  {
    CriticalSectionGuard config(m_configLock);
    affiliation = m_config.m_phash;
  }
  const std::u16string page = ProductTrackingName();

  HitRecord transaction(gat::HitTransaction);
  transaction.Set(HitParam::TransactionId, id);
  transaction.Set(HitParam::Affiliation, affiliation);
  transaction.Set(HitParam::Revenue, gat::platform::U16FormatString(u"%.2f", static_cast<double>(quantity) * price));
  transaction.Set(HitParam::Page, page);

  HitRecord item(gat::HitItem);
  item.Set(HitParam::TransactionId, id);
  item.Set(HitParam::Affiliation, affiliation);
  item.Set(HitParam::ItemName, Text(itemName));
  item.Set(HitParam::ItemPrice, gat::platform::U16FormatString(u"%.2f", price));
  item.Set(HitParam::ItemQuantity, gat::platform::U16FormatString(u"%d", static_cast<int>(quantity)));
  item.Set(HitParam::Page, page);

  EnqueueHit(std::move(transaction));
  EnqueueHit(std::move(item));
}

void Tracker::SetProductTrackingName(const RkWChar* name) {
  // The client id is read again, from the stores and outside the locks;
  // it is taken only if the module is still the one it was read for (a
  // SetModulePath meanwhile has loaded its own). Before LoadIdentity the
  // client id is left to it: the module path, and so the id, are the same.
  std::u16string modulePath;
  std::u16string userId;
  bool loaded;
  {
    CriticalSectionGuard config(m_configLock);
    CriticalSectionGuard identity(m_identityLock);
    modulePath = m_config.m_modulePath;
    userId = m_config.m_userId;
    loaded = m_identityLoaded;
  }
  const std::u16string clientId = loaded ? gat::LoadClientIdFor(modulePath, userId) : std::u16string();
  const std::u16string system = m_machine->UserAgentSystemText();
  CriticalSectionGuard config(m_configLock);
  m_config.ResolveProductTrackingName(Text(name));
  CriticalSectionGuard identity(m_identityLock);
  if (loaded && m_config.m_modulePath == modulePath) m_config.m_clientId = clientId;
  SetUserAgentLocked(system);
}

void Tracker::TrackException(const RkWChar* module, const RkWChar* address, const RkWChar* version, bool fatal) {
  HitRecord hit(gat::HitException);
  hit.Set(HitParam::ExceptionDescription, gat::platform::U16FormatString(u"Modul: %s, Version: %s, Adresse: %s",
                                                                         Text(module), Text(version), Text(address)));
  hit.Set(HitParam::ExceptionFatal, fatal ? u"1" : u"0");
  EnqueueHit(std::move(hit));
}

void Tracker::RegisterInstall() {
  static_cast<ITracker*>(this)->TrackEvent(RK_WTEXT("Installer"), RK_WTEXT("count"), RK_WTEXT("Register"), RK_WTEXT(""),
                                           RK_WTEXT(""), false);
}

void Tracker::UnregisterInstall() {
  static_cast<ITracker*>(this)->TrackEvent(RK_WTEXT("Installer"), RK_WTEXT("count"), RK_WTEXT("Unregister"),
                                           RK_WTEXT(""), RK_WTEXT(""), false);
}

// ---- session part and User-Agent ----

void Tracker::PrepareSessionParameters() {
  LoadIdentity();
  {
    CriticalSectionGuard session(m_sessionLock);
    gat::SessionInputs in;
    {
      CriticalSectionGuard config(m_configLock);
      {
        CriticalSectionGuard identity(m_identityLock);
        in.clientId = m_config.m_clientId;
        in.userId = m_config.m_userId;
      }
      in.version = m_config.m_version;
      in.trackingId = m_config.m_id;
      in.modulePath = m_config.m_modulePath;
      in.campaignSource = m_config.m_phash;
      in.productTrackingName = m_config.m_productTrackingName;
      in.language = m_config.m_language;
    }
    gat::ScreenSize screen = m_machine->PrimaryScreen();
    in.screenWidth = screen.width;
    in.screenHeight = screen.height;
    gat::PrepareSessionParameters(m_sessionParams, in);
  }
  // The destinations' session state, from the parameters just made.
  for (const std::unique_ptr<Destination>& destination : m_destinations) destination->Prepare();
}

void Tracker::BuildUserAgentLocked() { SetUserAgentLocked(m_machine->UserAgentSystemText()); }

void Tracker::SetUserAgentLocked(const std::u16string& system) {
  m_userAgent = gat::FormatUserAgent(m_config.m_productTrackingName, m_config.m_productVersion, system);
  for (const std::unique_ptr<Destination>& destination : m_destinations) destination->SetUserAgent(m_userAgent);
}

std::u16string Tracker::BuildPayload(const HitRecord& hit) {
  CriticalSectionGuard session(m_sessionLock);
  return gat::BuildPayload(m_sessionParams, hit);
}

std::u16string Tracker::UserAgent() {
  LoadIdentity();
  CriticalSectionGuard identity(m_identityLock);
  return m_userAgent;
}

std::u16string Tracker::ProductTrackingName() {
  CriticalSectionGuard config(m_configLock);
  return m_config.m_productTrackingName;
}

std::u16string Tracker::ClientId() {
  LoadIdentity();
  CriticalSectionGuard config(m_configLock);
  CriticalSectionGuard identity(m_identityLock);
  return m_config.m_clientId;
}

void Tracker::MakeDestinations() {
  // Every destination, one line each, in the order hits go out.
  m_destinations.push_back(MakeV1Destination(*this));
  m_destinations.push_back(MakeGa4Destination(*this));
  if (m_services.destinations) m_services.destinations(*this, m_destinations);
}

gat::ParamMap Tracker::SessionParams() {
  CriticalSectionGuard session(m_sessionLock);
  return m_sessionParams;
}

std::uint32_t Tracker::Tick() { return m_services.tickCount ? m_services.tickCount() : gat::platform::TickCount(); }

std::int64_t Tracker::UnixTimeMicros() {
  return m_services.unixTimeMicros ? m_services.unixTimeMicros() : gat::platform::UnixTimeMicros();
}

}  // namespace GA

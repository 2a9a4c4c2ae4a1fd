// GA::Tracker: the status query and the diagnostic log's account of the
// settings and of every request.
#include "delivery/retry_policy.h"
#include "platform/clock.h"
#include "platform/log_sink.h"
#include "text/trace.h"
#include "tracker/destination.h"
#include "tracker/ga_tracker.h"

namespace GA {

using gat::platform::CriticalSectionGuard;

void Tracker::StartDiagnostics() {
  gat::SetLatestTrackerStatistics(m_statistics);
  // A log already on (a tracker before this one started it) is taken up again.
  if (m_config.m_debug || gat::platform::DiagnosticSwitchInEnvironment() ||
      !gat::platform::DiagnosticLogPath().empty()) {
    std::u16string product = m_config.m_productTrackingName;
    if (product.empty()) product = m_config.m_regKey;
    if (product.empty()) product = m_config.m_id;
    if (product.empty()) product = m_config.m_ga4MeasurementId;
    gat::platform::StartDiagnosticLog(product);
  }
  if (gat::platform::TraceEnabled()) {
    gat::platform::Trace(gat::platform::kTraceInfo, u"Tracker %u.%u for %s (%s)", kVersion >> 24,
                         (kVersion >> 16) & 0xFF, m_config.m_productTrackingName.c_str(),
                         m_config.m_modulePath.c_str());
    gat::TraceSettings(m_config);
  }
}

void Tracker::FillStatus(GAStatus& status) {
  GAStatus full{};
  full.size = sizeof(GAStatus);
  {
    CriticalSectionGuard config(m_configLock);
    for (const std::unique_ptr<Destination>& destination : m_destinations) {
      if (destination->Configured(m_config)) full.destinations |= destination->StatusBit();
    }
    if (m_config.m_delivery.durable) full.destinations |= GA_DESTINATION_DURABLE;
  }
  if (m_notConfigured.load(std::memory_order_acquire)) {
    full.state = GA_STATE_NOT_CONFIGURED;
  } else if (ThreadRunning()) {
    full.state = static_cast<ITracker*>(this)->IsEnabled() ? GA_STATE_RUNNING : GA_STATE_DISABLED;
  } else {
    full.state = GA_STATE_STOPPED;
  }
  full.queued = QueuedHits();
  const gat::ConsentChoice consent = m_gate.Consent();
  full.consentAnalytics = static_cast<std::uint32_t>(consent.analytics);
  full.consentAdUserData = static_cast<std::uint32_t>(consent.adUserData);
  full.consentAdPersonalization = static_cast<std::uint32_t>(consent.adPersonalization);
  m_statistics->Fill(full, DroppedHits());
  gat::CopyStatusText(gat::platform::DiagnosticLogPath(), full.logPath, GA_STATUS_TEXT_UNITS * 2);
  gat::CopyStatus(full, &status);
}

void Tracker::NoteRequest(const char16_t* destination, const std::u16string& url, const char16_t* what,
                          std::uint64_t hits, std::uint32_t status, std::uint32_t error, std::uint64_t startTick) {
  const bool delivered = gat::ClassifyOutcome(status) == gat::SendVerdict::kDelivered;
  const bool ga4 = destination[0] == u'G';
  if (delivered) {
    m_statistics->AddSent(hits);
  } else {
    m_statistics->AddFailed(hits, gat::OutcomeNumber(status, error), gat::OutcomeText(status, error, ga4),
                            gat::platform::UnixTimeMicros() / 1000000);
  }
  if (!gat::platform::TraceEnabled()) return;
  gat::platform::Trace(delivered ? gat::platform::kTraceInfo : gat::platform::kTraceError,
                       u"%s request to %s (%s, %I64u hit%s): %s, %I64u ms", destination,
                       gat::platform::UrlForTrace(url).c_str(), what, static_cast<unsigned long long>(hits),
                       hits == 1 ? u"" : u"s", gat::OutcomeText(status, error, ga4).c_str(),
                       static_cast<unsigned long long>(gat::platform::TickCount64() - startTick));
}

void Tracker::NoteDropped(std::uint64_t hits, const char16_t* why) {
  m_statistics->AddDropped(hits);
  gat::platform::Trace(gat::platform::kTraceError, u"%I64u hit%s dropped: %s", static_cast<unsigned long long>(hits),
                       hits == 1 ? u"" : u"s", why);
}

}  // namespace GA

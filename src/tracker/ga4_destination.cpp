// GA::Tracker: the GA4 destination. Each hit that has an event of its own is
// sent as one request to the GA4 collection URL, beside (or instead of) its
// MP v1 payload; see docs/ga4.md for the mapping.
#include "platform/clock.h"
#include "protocol/ga4_limits.h"
#include "text/trace.h"
#include "text/utf16.h"
#include "tracker/ga_tracker.h"

namespace GA {

using gat::platform::CriticalSectionGuard;

void Tracker::PrepareGa4Context() {
  if (!m_ga4Channel) return;
  std::u16string currency;
  std::u16string measurementId;
  bool secretSet;
  {
    CriticalSectionGuard config(m_configLock);
    currency = m_config.m_ga4Currency;
    measurementId = m_config.m_ga4MeasurementId;
    secretSet = !m_config.m_ga4ApiSecret.empty();
  }
  CriticalSectionGuard session(m_sessionLock);
  m_ga4Context = gat::MakeGa4Context(m_sessionParams, m_deviceClass, m_machine->UserAgentSystemText(), currency);
  // The secret itself is never traced.
  gat::platform::Trace(gat::platform::kTraceInfo, u"GA4 destination: measurement id %s, API secret %s",
                       measurementId.c_str(), secretSet ? u"set" : u"not set");
}

bool Tracker::SendGa4Hit(const gat::HitRecord& hit) {
  std::optional<gat::Ga4Event> event = gat::Ga4BuildEvent(m_ga4Context, m_ga4Session, hit, UnixTimeMicros());
  if (!event) return true;  // nothing of its own to send (session end, transaction)
  gat::TraceGa4Limits(hit.type, event->limited);
  const std::string body = gat::Ga4AssembleRequest(m_ga4Context, &*event, 1);
  if (body.size() > gat::ga4::kMaxRequestBytes) {
    gat::platform::Trace(gat::platform::kTraceError, u"GA4 request of %I64u bytes not sent",
                         static_cast<unsigned long long>(body.size()));
    NoteDropped(1, u"its GA4 request is over the 130 kB limit");
    return true;
  }
  std::u16string url;
  {
    CriticalSectionGuard config(m_configLock);
    url = gat::Ga4CollectUrl(m_config.m_ga4Url, m_config.m_ga4MeasurementId, m_config.m_ga4ApiSecret);
  }
  const std::uint64_t start = gat::platform::TickCount64();
  const std::uint32_t status = m_ga4Channel->Post(url, body);
  NoteRequest(u"GA4", url, gat::HitTypeName(hit.type), 1, status, m_ga4Channel->LastError(), start);
  return status != gat::CTnHTTPComunicator::StatusOffline;
}

}  // namespace GA

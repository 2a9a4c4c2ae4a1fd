// The GA4 destination. Each hit that has an event of its own is sent as one
// JSON request to the GA4 collection URL, beside (or instead of) its MP v1
// payload; from the spool up to 25 events go as one request. See
// docs/ga4.md for the mapping.
#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "protocol/ga4_limits.h"
#include "protocol/ga4_request.h"
#include "text/trace.h"
#include "text/utf16.h"
#include "tracker/destination.h"
#include "tracker/spool_folder.h"
#include "tracker/tracker_statistics.h"
#include "tracker/tracker_status.h"

namespace GA {

namespace {

constexpr std::uint32_t kSpoolId = 1;
// The events' share of a request under 130 kB leaves room for the rest of
// the body (client, device, user properties).
constexpr gat::platform::ClaimLimits kBatch{.maxCount = gat::ga4::kMaxEvents, .maxBytes = 120 * 1000, .perEntry = 1};

std::string TargetOf(const gat::TrackerConfig& config) {
  return SpoolTarget({u"ga4", config.m_ga4Url, config.m_ga4MeasurementId, config.m_ga4ApiSecret});
}

// A spooled event's age at sending as the service takes it: never negative
// (a clock that was ahead when it was spooled), never past 72 hours (older
// entries are dropped before they are claimed; one that crossed the limit
// since the last look goes out at the limit).
std::int64_t AgeMicros(std::int64_t createdMicros, std::int64_t nowMicros) {
  return std::clamp<std::int64_t>(nowMicros - createdMicros, 0, gat::ga4::kMaxEventAgeMicros);
}

// A spooled GA4 event without the time earlier builds wrote into it (the
// time it is sent for is given to the request builder instead).
std::string WithoutEventTime(std::string json) {
  constexpr std::string_view kKey = ",\"timestamp_micros\":";
  const std::size_t at = json.rfind(kKey);
  if (at != std::string::npos && json.find_first_not_of("0123456789", at + kKey.size()) == json.size() - 1) {
    json.erase(at, json.size() - 1 - at);
  }
  return json;
}

class Ga4Destination final : public Destination, private gat::BatchSender {
 public:
  // Its own client (its requests are JSON), made when the settings name a
  // measurement id at construction.
  explicit Ga4Destination(Tracker& tracker) : Destination(tracker) {
    bool configured = false;
    WithConfig([&](const gat::TrackerConfig& config) { configured = config.Ga4Configured(); });
    if (!configured) return;
    m_channel = MakeChannel(m_communicator);
    m_channel->SetHeaderValues(u"application/json", u"", u"");
  }

  bool Configured(const gat::TrackerConfig& config) const override { return m_channel && config.Ga4Configured(); }
  std::uint32_t StatusBit() const override { return GA_DESTINATION_GA4; }
  void SetUserAgent(const std::u16string& agent) override {
    if (m_channel) m_channel->SetHeaderValues(u"", u"", agent);
  }
  void StopRequestsAt(std::uint64_t tick) override { m_communicator.StopRequestsAt(tick); }

  void Prepare() override {
    if (!m_channel) return;
    std::u16string currency;
    std::u16string measurementId;
    bool secretSet = false;
    WithConfig([&](const gat::TrackerConfig& config) {
      currency = config.m_ga4Currency;
      measurementId = config.m_ga4MeasurementId;
      secretSet = !config.m_ga4ApiSecret.empty();
    });
    m_context = gat::MakeGa4Context(SessionParams(), DeviceClass(), UserAgentSystemText(), currency);
    // The secret itself is never traced.
    gat::platform::Trace(gat::platform::kTraceInfo, u"GA4 destination: measurement id %s, API secret %s",
                         measurementId.c_str(), secretSet ? u"set" : u"not set");
  }

  bool Send(const gat::HitRecord& hit) override {
    // A hit that waited for consent is dated when it was recorded.
    const std::int64_t now = NowMicros();
    const bool waited = Waited(hit);
    if (waited && now - hit.recordedMicros > gat::ga4::kMaxEventAgeMicros) {
      NoteDropped(1, u"it waited for consent longer than GA4 accepts (72 hours)");
      return true;
    }
    std::optional<gat::Ga4Event> event =
        gat::Ga4BuildEvent(m_context, m_session, hit, waited ? hit.recordedMicros : now);
    if (!event) return true;  // nothing of its own to send (session end, transaction)
    gat::TraceGa4Limits(hit.type, event->limited);
    ApplyConsent();
    const std::string body = gat::Ga4AssembleRequest(m_context, &*event, 1, waited ? hit.recordedMicros : 0);
    if (body.size() > gat::ga4::kMaxRequestBytes) {
      gat::platform::Trace(gat::platform::kTraceError, u"GA4 request of %I64u bytes not sent",
                           static_cast<unsigned long long>(body.size()));
      NoteDropped(1, u"its GA4 request is over the 130 kB limit");
      return true;
    }
    std::u16string url;
    WithConfig([&](const gat::TrackerConfig& config) {
      url = gat::Ga4CollectUrl(config.m_ga4Url, config.m_ga4MeasurementId, config.m_ga4ApiSecret);
    });
    const std::uint64_t start = gat::platform::TickCount64();
    const std::uint32_t status = m_channel->Post(url, body);
    NoteRequest(u"GA4", url, gat::HitTypeName(hit.type), 1, status, m_channel->LastError(), start);
    return status != gat::CTnHTTPComunicator::StatusOffline;
  }

  gat::DestinationPolicy SpoolPolicy() const override { return {kSpoolId, gat::ga4::kMaxEventAgeMicros, kBatch}; }
  gat::BatchSender& Sender() override { return *this; }
  void Render(const gat::HitRecord& hit, std::int64_t nowMicros, const std::string& target,
              std::vector<gat::platform::SpoolRecord>& records) override {
    std::optional<gat::Ga4Event> event = gat::Ga4BuildEvent(m_context, m_session, hit, nowMicros);
    if (event) gat::TraceGa4Limits(hit.type, event->limited);
    if (event && event->json.size() > 1) {
      // The event keeps the entry's time, given to the request when it is
      // sent (it may be hours later).
      records.push_back({kSpoolId, target, nowMicros, std::move(event->json), std::move(event->userProperties)});
    }
  }

 private:
  // The context's consent object from the gate's consent.
  void ApplyConsent() {
    const gat::ConsentChoice consent = Consent();
    auto text = [](gat::ConsentValue value) { return value == gat::ConsentValue::kGranted ? "GRANTED" : "DENIED"; };
    m_context.adUserData = text(consent.adUserData);
    m_context.adPersonalization = text(consent.adPersonalization);
  }

  std::string Target() override {
    std::string target;
    WithConfig([&](const gat::TrackerConfig& config) { target = TargetOf(config); });
    return target;
  }

  // The events of the entries in one request, fewer when the body would be
  // too large; an event too large alone is never sendable.
  gat::BatchAnswer Send(const std::vector<gat::platform::SpoolEntry>& entries, std::int64_t nowMicros) override {
    std::vector<gat::Ga4Event> events;
    events.reserve(entries.size());
    for (const gat::platform::SpoolEntry& entry : entries) {
      gat::Ga4Event event{{}, WithoutEventTime(entry.record.body), entry.record.extra};
      event.timestampMicros = nowMicros - AgeMicros(entry.record.createdMicros, nowMicros);
      events.push_back(std::move(event));
    }
    gat::BatchAnswer answer;
    std::size_t count = events.size();
    std::string body;
    ApplyConsent();
    for (;;) {
      body = gat::Ga4AssembleRequest(m_context, events.data(), count);
      if (body.size() <= gat::ga4::kMaxRequestBytes) break;
      if (count == 1) {
        gat::platform::Trace(gat::platform::kTraceError, u"GA4 request of %I64u bytes not sent",
                             static_cast<unsigned long long>(body.size()));
        answer.unsendable = 1;
        NoteDropped(1, u"its GA4 request is over the 130 kB limit");
        return answer;
      }
      count /= 2;
    }
    std::u16string url;
    bool changed = false;
    WithConfig([&](const gat::TrackerConfig& config) {
      changed = entries[0].record.target != TargetOf(config);
      url = gat::Ga4CollectUrl(config.m_ga4Url, config.m_ga4MeasurementId, config.m_ga4ApiSecret);
    });
    if (changed) return gat::BatchAnswer{};  // the settings changed since the claim
    answer.used = count;
    const std::uint64_t start = gat::platform::TickCount64();
    answer.status = m_channel->Post(url, body);
    answer.retryAfter = m_channel->RetryAfter();
    NoteRequest(u"GA4", url, count == 1 ? u"from the spool" : u"batch from the spool", count, answer.status,
                m_channel->LastError(), start);
    return answer;
  }

  // Its own client; the context and session state belong to the tracking
  // thread.
  gat::CTnHTTPComunicator m_communicator;
  std::unique_ptr<gat::HitChannel> m_channel;
  gat::Ga4Context m_context;
  gat::Ga4SessionState m_session;
};

}  // namespace

std::unique_ptr<Destination> MakeGa4Destination(Tracker& tracker) { return std::make_unique<Ga4Destination>(tracker); }

}  // namespace GA

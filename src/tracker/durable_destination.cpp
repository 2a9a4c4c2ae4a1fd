// GA::Tracker: durable delivery ("Delivery" / "Durable" = 1). The tracking
// thread renders each hit as it leaves the memory queue (the v1 payload
// without qt, the GA4 event without timestamp_micros: both are written in
// at sending from the entry's time) into the
// product's spool and sends from the spool: one request per destination and
// cycle, a batch while a backlog exists, back-off after failures. See
// docs/durable.md.
#include <algorithm>
#include <utility>

#include "delivery/durable_delivery.h"
#include "platform/clock.h"
#include "platform/special_folders.h"
#include "protocol/ga4_limits.h"
#include "text/trace.h"
#include "text/utf16.h"
#include "text/wformat.h"
#include "tracker/ga_tracker.h"

namespace GA {

using gat::HitRecord;
using gat::platform::CriticalSectionGuard;

namespace {

constexpr std::uint32_t kV1Destination = 0;
constexpr std::uint32_t kGa4Destination = 1;
constexpr int kLocalAppDataFolder = 0x1C;
constexpr char16_t kSpoolFileName[] = u"hits.sqlite";

// MP v1 keeps a queue time of up to 4 hours; GA4 backdates events by up to
// 72 hours.
constexpr std::int64_t kV1MaxAgeMicros = 4ll * 3600 * 1000 * 1000;
constexpr std::int64_t kGa4MaxAgeMicros = 72ll * 3600 * 1000 * 1000;

// /batch: at most 20 hits, each at most 8 KB, 16 KB in all; each hit line
// grows by "&qt=" and up to 8 digits and its newline.
constexpr gat::platform::ClaimLimits kV1Batch{.maxCount = 20, .maxBytes = 16 * 1024, .maxEntryBytes = 8 * 1024,
                                              .perEntry = 13};
// At most 25 events; the events' share of a request under 130 kB leaves
// room for the rest of the body (client, device, user properties).
constexpr gat::platform::ClaimLimits kGa4Batch{.maxCount = 25, .maxBytes = 120 * 1000, .perEntry = 1};

// A file-name-safe folder name for the product: letters, digits, "-", "_"
// and "." kept, anything else "_"; never empty, never "." or "..".
std::u16string ProductFolderName(std::u16string_view product) {
  std::u16string name;
  for (char16_t c : product.substr(0, 64)) {
    const bool keep = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                      c == u'-' || c == u'_' || c == u'.';
    name.push_back(keep ? c : u'_');
  }
  if (name.empty() || name.find_first_not_of(u'.') == std::u16string::npos) name = u"default";
  return name;
}

// A hit's age at sending as the service takes it: never negative (a clock
// that was ahead when the hit was spooled), never past the service's limit
// (entries older than that are dropped and counted before they are claimed;
// one that crossed the limit since the last look goes out at the limit).
std::int64_t AgeMicros(std::int64_t createdMicros, std::int64_t nowMicros, std::int64_t maxAgeMicros) {
  return std::clamp<std::int64_t>(nowMicros - createdMicros, 0, maxAgeMicros);
}

std::string QueueTimeSuffix(std::int64_t createdMicros, std::int64_t nowMicros) {
  return "&qt=" + std::to_string(AgeMicros(createdMicros, nowMicros, kV1MaxAgeMicros) / 1000);
}

// A spooled GA4 event with the time it is sent for; one spooled with a time
// of its own (as earlier builds did) has that replaced.
std::string WithEventTime(std::string json, std::int64_t createdMicros, std::int64_t nowMicros) {
  constexpr std::string_view kKey = ",\"timestamp_micros\":";
  const std::size_t at = json.rfind(kKey);
  if (at != std::string::npos && json.find_first_not_of("0123456789", at + kKey.size()) == json.size() - 1) {
    json.erase(at, json.size() - 1 - at);
  }
  if (json.size() < 2 || json.back() != '}') return json;
  json.pop_back();
  json += kKey;
  json += std::to_string(nowMicros - AgeMicros(createdMicros, nowMicros, kGa4MaxAgeMicros));
  json += '}';
  return json;
}

// "https://host/collect" -> "https://host/batch"; empty when the address
// does not end in /collect (then no batches).
std::u16string BatchUrl(const std::u16string& collectUrl) {
  constexpr std::u16string_view kCollect = u"/collect";
  if (collectUrl.find(u'?') != std::u16string::npos || !std::u16string_view(collectUrl).ends_with(kCollect)) {
    return {};
  }
  return collectUrl.substr(0, collectUrl.size() - kCollect.size()) + u"/batch";
}

}  // namespace

// MP v1: one entry to /collect as today (with its qt), several as one /batch.
class Tracker::V1BatchSender final : public gat::BatchSender {
 public:
  explicit V1BatchSender(Tracker& tracker) : m_tracker(tracker) {}
  gat::BatchAnswer Send(const std::vector<gat::platform::SpoolEntry>& entries, std::int64_t nowMicros) override {
    std::u16string base;
    {
      CriticalSectionGuard config(m_tracker.m_configLock);
      base = m_tracker.m_config.m_url;
    }
    const std::u16string batch = BatchUrl(base);
    gat::BatchAnswer answer;
    std::string body;
    if (entries.size() == 1 || batch.empty() || m_batchRefused) {
      answer.used = 1;
      body = entries[0].record.body + QueueTimeSuffix(entries[0].record.createdMicros, nowMicros);
    } else {
      answer.used = entries.size();
      for (const gat::platform::SpoolEntry& entry : entries) {
        if (!body.empty()) body += '\n';
        body += entry.record.body;
        body += QueueTimeSuffix(entry.record.createdMicros, nowMicros);
      }
      base = batch;
    }
    const std::u16string url =
        gat::platform::U16FormatString(u"%s?z=%d", base.c_str(), static_cast<int>(m_tracker.Tick()));
    answer.status = m_tracker.m_channel->Post(url, body);
    answer.retryAfter = m_tracker.m_channel->RetryAfter();
    if (answer.used > 1 && gat::RefusesBatch(answer.status)) {
      // No batch endpoint there: the entries go back, none ended, and are
      // sent one request at a time from now on.
      gat::platform::Trace(gat::platform::kTraceError, u"%s answers %u: hits are sent one at a time", base.c_str(),
                           answer.status);
      m_batchRefused = true;
      answer.used = 0;
    }
    return answer;
  }

 private:
  Tracker& m_tracker;
  bool m_batchRefused = false;
};

// GA4: the events of the entries in one request, fewer when the body would
// be too large; an event too large alone is never sendable.
class Tracker::Ga4BatchSender final : public gat::BatchSender {
 public:
  explicit Ga4BatchSender(Tracker& tracker) : m_tracker(tracker) {}
  gat::BatchAnswer Send(const std::vector<gat::platform::SpoolEntry>& entries, std::int64_t nowMicros) override {
    std::vector<gat::Ga4Event> events;
    events.reserve(entries.size());
    for (const gat::platform::SpoolEntry& entry : entries) {
      events.push_back(gat::Ga4Event{
          {}, WithEventTime(entry.record.body, entry.record.createdMicros, nowMicros), entry.record.extra});
    }
    gat::BatchAnswer answer;
    std::size_t count = events.size();
    std::string body;
    for (;;) {
      body = gat::Ga4AssembleRequest(m_tracker.m_ga4Context, events.data(), count);
      if (body.size() <= gat::ga4::kMaxRequestBytes) break;
      if (count == 1) {
        gat::platform::Trace(gat::platform::kTraceError, u"GA4 request of %I64u bytes not sent",
                             static_cast<unsigned long long>(body.size()));
        answer.unsendable = 1;
        return answer;
      }
      count /= 2;
    }
    std::u16string url;
    {
      CriticalSectionGuard config(m_tracker.m_configLock);
      url = gat::Ga4CollectUrl(m_tracker.m_config.m_ga4Url, m_tracker.m_config.m_ga4MeasurementId,
                               m_tracker.m_config.m_ga4ApiSecret);
    }
    answer.used = count;
    answer.status = m_tracker.m_ga4Channel->Post(url, body);
    answer.retryAfter = m_tracker.m_ga4Channel->RetryAfter();
    return answer;
  }

 private:
  Tracker& m_tracker;
};

void Tracker::OpenDurableDelivery() {
  gat::DeliverySettings settings;
  std::u16string product;
  bool v1;
  bool ga4;
  {
    CriticalSectionGuard config(m_configLock);
    settings = m_config.m_delivery;
    v1 = m_config.V1Configured();
    ga4 = m_ga4Channel && m_config.Ga4Configured();
    product = m_config.m_productTrackingName;
    if (product.empty()) product = m_config.m_regKey;
    if (product.empty()) product = m_config.m_id;
    if (product.empty()) product = m_config.m_ga4MeasurementId;
  }
  if (!settings.durable) return;
  std::u16string folder;
  if (!gat::platform::GetSpecialFolderPath(kLocalAppDataFolder, folder) || folder.empty()) {
    gat::platform::Trace(gat::platform::kTraceError, u"Durable delivery: no local data folder, hits kept in memory");
    return;
  }
  const char16_t separator = folder.back();
  const std::u16string path =
      folder + u"gatracker" + separator + ProductFolderName(product) + separator + kSpoolFileName;
  gat::platform::SpoolOpenResult result = gat::platform::SpoolOpenResult::kFailed;
  std::unique_ptr<gat::platform::HitSpool> spool = gat::platform::OpenHitSpool(path, result);
  if (!spool) {
    gat::platform::Trace(gat::platform::kTraceError, u"Durable delivery %s: hits kept in memory",
                         result == gat::platform::SpoolOpenResult::kUnavailable ? u"unavailable on this platform"
                                                                                 : u"cannot open its spool");
    return;
  }
  gat::DeliveryClock clock{[this] { return UnixTimeMicros(); }, [] { return gat::platform::TickCount64(); }};
  const auto seed = static_cast<std::uint64_t>(gat::platform::UnixTimeMicros()) ^ gat::platform::CurrentThreadId();
  m_durable = std::make_unique<gat::DurableDelivery>(std::move(spool), settings.spoolLimit, settings.retryMinMs,
                                                     settings.retryMaxMs, std::move(clock), seed);
  m_v1Sender = std::make_unique<V1BatchSender>(*this);
  m_ga4Sender = std::make_unique<Ga4BatchSender>(*this);
  if (v1) m_durable->AddDestination({kV1Destination, kV1MaxAgeMicros, kV1Batch}, *m_v1Sender);
  if (ga4) m_durable->AddDestination({kGa4Destination, kGa4MaxAgeMicros, kGa4Batch}, *m_ga4Sender);
  gat::platform::Trace(gat::platform::kTraceInfo, u"Durable delivery: spool %s", path.c_str());
}

void Tracker::SpoolHits(const std::vector<HitRecord>& hits) {
  if (!static_cast<ITracker*>(this)->IsEnabled()) {
    m_durable->Clear();  // nothing is kept for a user who switched tracking off
    return;
  }
  bool v1;
  bool ga4;
  {
    CriticalSectionGuard config(m_configLock);
    v1 = m_config.V1Configured();
    ga4 = m_ga4Channel && m_config.Ga4Configured();
  }
  std::vector<gat::platform::SpoolRecord> records;
  records.reserve(hits.size() * 2);
  for (const HitRecord& hit : hits) {
    if (hit.type == gat::HitNone) continue;
    const std::int64_t now = UnixTimeMicros();
    if (v1) {
      const std::u16string payload = BuildPayload(hit);
      if (!payload.empty()) records.push_back({kV1Destination, now, gat::platform::Utf16ToUtf8(payload), {}});
    }
    if (ga4) {
      std::optional<gat::Ga4Event> event = gat::Ga4BuildEvent(m_ga4Context, m_ga4Session, hit, now);
      if (event && event->json.size() > 1) {
        // The event keeps its own time, the entry's, written in when it is
        // sent (it may be hours later).
        records.push_back({kGa4Destination, now, std::move(event->json), std::move(event->userProperties)});
      }
    }
  }
  m_durable->Store(std::move(records));
}

bool Tracker::DurableCycle() {
  std::vector<HitRecord> hits = TakeAllHits();
  SpoolHits(hits);
  if (!static_cast<ITracker*>(this)->IsEnabled()) return false;
  return m_durable->Pump();
}

void Tracker::CloseDurableDelivery() {
  // What is still queued goes to the spool with the session end; one
  // attempt to send, as the session end was sent without the spool; the
  // rest waits for the next run.
  std::vector<HitRecord> hits = TakeAllHits();
  HitRecord end(gat::HitSessionEnd);
  end.Set(gat::HitParam::Page, ProductTrackingName());
  hits.push_back(std::move(end));
  SpoolHits(hits);
  if (static_cast<ITracker*>(this)->IsEnabled()) m_durable->Pump();
  m_durable.reset();
}

std::vector<HitRecord> Tracker::TakeAllHits() {
  // What was queued when the call began, one hit per lock hold; hits queued
  // meanwhile wait for the next cycle.
  std::vector<HitRecord> hits;
  const std::size_t queued = QueuedHits();
  hits.reserve(queued);
  for (std::size_t i = 0; i < queued; ++i) {
    HitRecord hit = TakeNextHit();
    if (hit.type == gat::HitNone && hit.params.empty()) break;
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace GA

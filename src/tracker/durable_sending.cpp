// GA::Tracker: durable delivery. Every hit the sender would post is staged,
// stored in the spool once per cycle, and sent from there: alone as before,
// or in batches while a backlog exists.
#include <algorithm>

#include "protocol/ga4_limits.h"
#include "text/trace.h"
#include "text/utf16.h"
#include "text/wformat.h"
#include "tracker/ga_tracker.h"

namespace GA {

using gat::HitRecord;
using gat::platform::CriticalSectionGuard;

namespace {

// MP v1 /batch bounds, with room for the "&qt=" each hit gets and its line
// break.
constexpr std::size_t kV1BatchHits = 20;
constexpr std::size_t kV1MaxHitBytes = 8192;
constexpr std::size_t kV1MaxBatchBytes = 16384;
constexpr std::size_t kV1QueueTimeBytes = 16;
// GA4: 25 events, the body under 130 kB with room for the envelope and the
// timestamps.
constexpr std::size_t kGa4MaxEventBytes = 120000;

// The spool's file name for a product: letters, digits, ".", "-" and "_"
// kept, everything else "_".
std::u16string SpoolProductName(std::u16string name) {
  for (char16_t& c : name) {
    const bool keep = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                      c == u'-' || c == u'_' || (c == u'.' && &c != name.data());
    if (!keep) c = u'_';
  }
  return name.empty() ? std::u16string(u"gatracker") : name;
}

// The /batch address beside a /collect address; empty when there is none.
std::u16string BatchUrl(const std::u16string& collect) {
  constexpr std::u16string_view kCollect = u"/collect";
  const std::u16string_view path = std::u16string_view(collect).substr(0, collect.find(u'?'));
  if (!path.ends_with(kCollect)) return {};
  return std::u16string(path.substr(0, path.size() - kCollect.size())) + u"/batch";
}

// An event's JSON with its original time: `,"timestamp_micros":N` before
// the closing brace.
std::string WithTimestamp(const std::string& event, std::int64_t micros) {
  if (event.empty() || event.back() != '}') return event;
  std::string out = event.substr(0, event.size() - 1);
  out += ",\"timestamp_micros\":" + std::to_string(micros) + "}";
  return out;
}

}  // namespace

void Tracker::OpenDurableDelivery() {
  gat::DeliverySettings settings;
  std::u16string product;
  {
    CriticalSectionGuard config(m_configLock);
    if (!m_config.m_durable) return;
    settings.spoolLimit = m_config.m_spoolLimit;
    settings.retryInitial = m_config.m_retryInitial;
    settings.retryMax = m_config.m_retryMax;
    product = m_config.m_productTrackingName;
  }
  std::unique_ptr<gat::platform::Spool> spool = gat::platform::OpenSpool(SpoolProductName(product));
  if (!spool) {
    gat::platform::Trace(gat::platform::kTraceError, u"Durable delivery unavailable: no spool");
    return;
  }
  m_durable = std::make_unique<gat::DurableDelivery>(std::move(spool), settings, m_deliveryCounters);
  // A user who opted out keeps nothing, not even what an earlier run left.
  if (!static_cast<ITracker*>(this)->IsEnabled()) m_durable->Clear();
}

void Tracker::StageHit(const HitRecord& hit, bool v1, bool ga4) {
  const std::int64_t now = UnixTimeMicros();
  if (v1) {
    const std::u16string payload = BuildPayload(hit);
    if (!payload.empty()) m_durable->Stage(gat::kDeliveryV1, gat::platform::Utf16ToUtf8(payload), {}, now);
  }
  if (ga4) {
    std::optional<gat::Ga4Event> event = gat::Ga4BuildEvent(m_ga4Context, m_ga4Session, hit, now);
    if (event) m_durable->Stage(gat::kDeliveryGa4, std::move(event->json), std::move(event->userProperties), now);
  }
}

void Tracker::StageQueuedHits() {
  for (HitRecord hit = TakeNextHit(); hit.type != gat::HitNone; hit = TakeNextHit()) SendHit(std::move(hit));
}

bool Tracker::DurableCycle() {
  StageQueuedHits();
  if (m_clearSpool.exchange(false, std::memory_order_acq_rel)) m_durable->Clear();
  if (!static_cast<ITracker*>(this)->IsEnabled()) return false;
  m_durable->Flush();
  bool v1;
  bool ga4;
  {
    CriticalSectionGuard config(m_configLock);
    v1 = m_config.V1Configured();
    ga4 = m_ga4Channel && m_config.Ga4Configured();
  }
  bool delivered = false;
  if (v1) delivered = SendSpooled(gat::kDeliveryV1);
  if (ga4) delivered = SendSpooled(gat::kDeliveryGa4) || delivered;
  return delivered;
}

bool Tracker::SendSpooled(gat::DeliveryDestination destination) {
  const std::int64_t now = UnixTimeMicros();
  std::u16string url;
  std::string body;
  gat::HitChannel* channel = nullptr;
  std::vector<gat::platform::SpoolEntry> batch;
  if (destination == gat::kDeliveryV1) {
    std::u16string base;
    {
      CriticalSectionGuard config(m_configLock);
      base = m_config.m_url;
    }
    const std::u16string batchUrl = BatchUrl(base);
    batch = m_durable->Claim(destination, batchUrl.empty() ? 1 : kV1BatchHits,
                             kV1MaxBatchBytes - kV1BatchHits * kV1QueueTimeBytes, kV1MaxHitBytes - kV1QueueTimeBytes,
                             now);
    if (batch.empty()) return false;
    for (const auto& entry : batch) {
      if (!body.empty()) body += '\n';
      body += entry.payload;
      body += "&qt=" + std::to_string(std::max<std::int64_t>(0, (now - entry.createdMicros) / 1000));
    }
    // One hit goes where it always went; several go to /batch.
    url = batch.size() == 1 ? gat::platform::U16FormatString(u"%s?z=%d", base.c_str(), static_cast<int>(Tick()))
                            : batchUrl;
    channel = m_channel.get();
  } else {
    batch = m_durable->Claim(destination, gat::ga4::kMaxEvents, kGa4MaxEventBytes, kGa4MaxEventBytes, now);
    if (batch.empty()) return false;
    std::vector<gat::Ga4Event> events;
    events.reserve(batch.size());
    for (const auto& entry : batch) {
      events.push_back(gat::Ga4Event{{}, WithTimestamp(entry.payload, entry.createdMicros), entry.extra});
    }
    body = gat::Ga4AssembleRequest(m_ga4Context, events.data(), events.size());
    {
      CriticalSectionGuard config(m_configLock);
      url = gat::Ga4CollectUrl(m_config.m_ga4Url, m_config.m_ga4MeasurementId, m_config.m_ga4ApiSecret);
    }
    channel = m_ga4Channel.get();
  }
  const std::uint32_t status = channel->Post(url, body);
  return m_durable->Report(destination, batch, status, channel->RetryAfterSeconds(), UnixTimeMicros());
}

void Tracker::FinishDurableDelivery() {
  if (m_clearSpool.exchange(false, std::memory_order_acq_rel)) m_durable->Clear();
  if (!static_cast<ITracker*>(this)->IsEnabled()) return;
  m_durable->Flush();
  // One request per destination, as the session end always cost; the rest
  // waits in the spool for the next run.
  bool v1;
  bool ga4;
  {
    CriticalSectionGuard config(m_configLock);
    v1 = m_config.V1Configured();
    ga4 = m_ga4Channel && m_config.Ga4Configured();
  }
  if (v1) SendSpooled(gat::kDeliveryV1);
  if (ga4) SendSpooled(gat::kDeliveryGa4);
}

}  // namespace GA

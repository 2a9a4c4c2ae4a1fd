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
#include "platform/md5.h"
#include "platform/special_folders.h"
#include "protocol/ga4_limits.h"
#include "protocol/payload.h"
#include "text/trace.h"
#include "text/utf16.h"
#include "text/wformat.h"
#include "tracker/destination.h"
#include "tracker/ga_tracker.h"
#include "tracker/spool_folder.h"

namespace GA {

using gat::HitRecord;
using gat::platform::CriticalSectionGuard;

namespace {

constexpr int kLocalAppDataFolder = 0x1C;
constexpr char16_t kSpoolFileName[] = u"hits.sqlite";

// 16 bytes of digest: MD5, or where the system has none two FNV-1a hashes.
void Digest(const std::string& text, std::uint8_t digest[16]) {
  if (gat::platform::Md5Digest(text.data(), text.size(), digest)) return;
  std::uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
  for (unsigned char c : text) {
    a = (a ^ c) * 0x100000001b3ull;
    b = (b ^ c) * 0x100000001b3ull + 1;
  }
  for (int i = 0; i < 8; ++i) {
    digest[i] = static_cast<std::uint8_t>(a >> (8 * i));
    digest[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
  }
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < count; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 15]);
  }
  return hex;
}

}  // namespace

std::u16string SpoolFolderName(std::u16string_view product) {
  auto plain = [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u'.';
  };
  const bool onlyDots = product.find_first_not_of(u'.') == std::u16string_view::npos;
  if (!product.empty() && product.size() <= 64 && !onlyDots && std::all_of(product.begin(), product.end(), plain)) {
    return std::u16string(product);
  }
  std::u16string name;
  for (char16_t c : product.substr(0, 40)) {
    const bool keep = plain(c) || (c >= u'A' && c <= u'Z');
    name.push_back(keep ? c : u'_');
  }
  if (name.find_first_not_of(u'.') == std::u16string::npos) name = u"product";
  std::uint8_t digest[16];
  Digest(gat::platform::Utf16ToUtf8(product), digest);
  const std::string hex = Hex(digest, 8);
  return name + u"@" + std::u16string(hex.begin(), hex.end());
}

std::string SpoolTarget(std::initializer_list<std::u16string_view> parts) {
  std::string text;
  for (std::u16string_view part : parts) {
    text += gat::platform::Utf16ToUtf8(part);
    text.push_back('\0');
  }
  std::uint8_t digest[16];
  Digest(text, digest);
  return Hex(digest, 16);
}

namespace {

// The spool of a product whose user had switched tracking off when the
// thread started: opened only once something is to be stored (tracking
// switched on again), so that nothing is made meanwhile.
class SpoolOpenedWhenUsed final : public gat::platform::HitSpool {
 public:
  SpoolOpenedWhenUsed(std::u16string path, gat::platform::SpoolDeadline deadline)
      : m_path(std::move(path)), m_deadline(std::move(deadline)) {}
  bool Append(const std::vector<gat::platform::SpoolRecord>& records, std::uint64_t limitBytes) override {
    if (!m_spool) {
      gat::platform::SpoolOpenResult result = gat::platform::SpoolOpenResult::kFailed;
      m_spool = gat::platform::OpenHitSpool(m_path, result, m_deadline);
      if (!m_spool) return false;
    }
    return m_spool->Append(records, limitBytes);
  }
  std::vector<gat::platform::SpoolEntry> Claim(std::uint32_t destination, const std::string& target,
                                               const gat::platform::ClaimLimits& limits, std::int64_t nowMicros,
                                               std::int64_t leaseMicros) override {
    if (!m_spool) return {};
    return m_spool->Claim(destination, target, limits, nowMicros, leaseMicros);
  }
  bool Remove(const std::vector<std::int64_t>& ids) override { return !m_spool || m_spool->Remove(ids); }
  void Release(const std::vector<std::int64_t>& ids) override {
    if (m_spool) m_spool->Release(ids);
  }
  std::uint64_t DropOlderThan(std::uint32_t destination, std::int64_t cutoffMicros) override {
    return m_spool ? m_spool->DropOlderThan(destination, cutoffMicros) : 0;
  }
  bool Clear() override { return !m_spool || m_spool->Clear(); }
  std::uint64_t Pending(std::uint32_t destination) override { return m_spool ? m_spool->Pending(destination) : 0; }
  gat::platform::SpoolCounts Counts() override { return m_spool ? m_spool->Counts() : gat::platform::SpoolCounts{}; }

 private:
  std::u16string m_path;
  gat::platform::SpoolDeadline m_deadline;
  std::unique_ptr<gat::platform::HitSpool> m_spool;
};

}  // namespace

void Tracker::OpenDurableDelivery() {
  gat::DeliverySettings settings;
  std::u16string product;
  {
    CriticalSectionGuard config(m_configLock);
    settings = m_config.m_delivery;
    product = m_config.m_productTrackingName;
    if (product.empty()) product = m_config.m_regKey;
    if (product.empty()) product = m_config.m_id;
    if (product.empty()) product = m_config.m_ga4MeasurementId;
  }
  // Tracking off or consent denied: nothing is kept.
  const bool enabled = Gate() != gat::GateVerdict::kDrop;
  if (!settings.durable && enabled) return;
  std::u16string folder;
  if (!gat::platform::GetSpecialFolderPath(kLocalAppDataFolder, folder) || folder.empty()) {
    if (settings.durable) {
      gat::platform::Trace(gat::platform::kTraceError, u"Durable delivery: no local data folder, hits kept in memory");
    }
    return;
  }
  const char16_t separator = folder.back();
  const std::u16string path = folder + u"gatracker" + separator + SpoolFolderName(product) + separator + kSpoolFileName;
  // The spool's waits end with a stop's grace, and with the session end's
  // bound after it (ThreadMain moves the cut there).
  gat::platform::SpoolDeadline deadline = [this] { return m_stopCut.load(std::memory_order_acquire); };
  std::unique_ptr<gat::platform::HitSpool> spool;
  gat::platform::SpoolOpenResult result = gat::platform::SpoolOpenResult::kFailed;
  if (!enabled) {
    // The user switched tracking off: what an earlier run left goes before
    // anything else, whether or not this run is durable.
    if (!gat::platform::RemoveHitSpool(path, deadline)) {
      gat::platform::Trace(gat::platform::kTraceError,
                           u"Durable delivery: spool %s of a product switched off "
                           u"could not be emptied yet",
                           path.c_str());
    }
    if (!settings.durable) return;
    spool = std::make_unique<SpoolOpenedWhenUsed>(path, deadline);
  } else {
    spool = gat::platform::OpenHitSpool(path, result, deadline);
  }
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
  for (Destination* destination : ConfiguredDestinations()) {
    m_durable->AddDestination(destination->SpoolPolicy(), destination->Sender());
  }
  gat::platform::Trace(gat::platform::kTraceInfo, u"Durable delivery: spool %s", path.c_str());
}

void Tracker::SpoolHits(const std::vector<HitRecord>& hits) {
  if (Gate() == gat::GateVerdict::kDrop) {
    m_durable->Clear();  // nothing is kept for a user who switched tracking off or denied consent
    if (!hits.empty()) {
      NoteDropped(hits.size(), gat::HitGate::DropReason(static_cast<ITracker*>(this)->IsEnabled()));
    }
    return;
  }
  const std::vector<Destination*> destinations = ConfiguredDestinations();
  std::vector<std::string> targets;
  for (Destination* destination : destinations) targets.push_back(destination->Sender().Target());
  std::vector<gat::platform::SpoolRecord> records;
  records.reserve(hits.size() * destinations.size());
  for (const HitRecord& hit : hits) {
    if (hit.type == gat::HitNone) continue;
    const std::int64_t now = UnixTimeMicros();
    for (std::size_t i = 0; i < destinations.size(); ++i) destinations[i]->Render(hit, now, targets[i], records);
  }
  if (!records.empty()) {
    gat::platform::Trace(gat::platform::kTraceInfo, u"Spool: %I64u records stored (hits taken: %I64u)",
                         static_cast<unsigned long long>(records.size()), static_cast<unsigned long long>(hits.size()));
  }
  m_durable->Store(std::move(records));
  m_statistics->SetSpoolDropped(m_durable->Stats().dropped);
}

bool Tracker::DurableCycle() {
  std::vector<HitRecord> hits = TakeAllHits();
  SpoolHits(hits);
  if (Gate() != gat::GateVerdict::kSend) return false;  // kept in the spool while consent is pending
  return m_durable->Pump();
}

void Tracker::CloseDurableDelivery() {
  // What is still queued goes to the spool with the session end; one
  // attempt to send, as the session end was sent without the spool; the
  // rest waits for the next run. The spool's waits (a file another process
  // holds) get a quarter of the session end's bound, the request the rest:
  // records the spool cannot take in time go from memory.
  m_stopCut.store(gat::platform::TickCount64() + kSessionEndTimeLimitMs / 4, std::memory_order_release);
  std::vector<HitRecord> hits = TakeAllHits();
  HitRecord end(gat::HitSessionEnd);
  end.Set(gat::HitParam::Page, ProductTrackingName());
  hits.push_back(std::move(end));
  SpoolHits(hits);
  if (Gate() == gat::GateVerdict::kSend) m_durable->Pump();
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

// The MP v1 destination: each hit as one form-encoded POST to the collection
// address; from the spool one entry to /collect (with its qt), several as
// one /batch.
#include <utility>

#include "platform/clock.h"
#include "protocol/payload.h"
#include "delivery/retry_policy.h"
#include "text/trace.h"
#include "text/utf16.h"
#include "text/wformat.h"
#include "tracker/destination.h"
#include "tracker/spool_folder.h"
#include "tracker/tracker_statistics.h"
#include "tracker/tracker_status.h"

namespace GA {

namespace {

// SpoolPolicy and the records made by Render must carry this same id, as it ties a stored entry to
// this destination.
constexpr std::uint32_t kSpoolId = 0;
// Stored bodies are shorter than the lines finally sent: Send adds a qt to each and a newline
// between them, growth that perEntry allows for.
constexpr gat::platform::ClaimLimits kBatch{.maxCount = gat::v1::kBatchMaxHits,
                                            .maxBytes = gat::v1::kBatchMaxBytes,
                                            .maxEntryBytes = gat::v1::kBatchMaxHitBytes,
                                            .perEntry = gat::v1::kBatchLineGrowth};

// Builds the key stored with each spooled entry. A change of address or id gives another key,
// which is how Send notices entries rendered under earlier settings.
std::string TargetOf(const gat::TrackerConfig& config) { return SpoolTarget({u"v1", config.m_url, config.m_id}); }

// Has two ways out: Send(hit) posts a fresh hit at once, while Render turns a hit into a spool
// record that Send(entries) posts later. Both go through m_channel, and both add z to the address.
class V1Destination final : public Destination, private gat::BatchSender {
 public:
  explicit V1Destination(Tracker& tracker) : Destination(tracker), m_channel(MakeChannel(m_communicator)) {}

  bool Configured(const gat::TrackerConfig& config) const override { return config.V1Configured(); }
  std::uint32_t StatusBit() const override { return GA_DESTINATION_MP_V1; }
  void SetUserAgent(const std::u16string& agent) override { m_channel->SetHeaderValues(u"", u"", agent); }
  void StopRequestsAt(std::uint64_t tick) override { m_communicator.StopRequestsAt(tick); }

  // False means the hit did not go out: it has no v1 payload, waited too long or met
  // StatusOffline. Any other status, an HTTP error such as 500 included, returns true.
  bool Send(const gat::HitRecord& hit) override {
    std::u16string payload = V1Payload(hit);
    if (payload.empty()) return false;
    if (Waited(hit)) {
      const std::int64_t now = NowMicros();
      // A wait of exactly the limit still passes; only a longer one is dropped.
      if (now - hit.recordedMicros > gat::v1::kMaxQueueTimeMicros) {
        NoteDropped(1, u"it waited for consent longer than MP v1 accepts (4 hours)");
        return false;
      }
      payload += gat::platform::Utf8ToUtf16(gat::v1::QueueTimeParam(hit.recordedMicros, now));
    }
    std::u16string base;
    WithConfig([&](const gat::TrackerConfig& config) { base = config.m_url; });
    // z is a cache buster. Since it alters only the query, the communicator can reuse the address
    // it resolved for the previous hit.
    const std::u16string url = gat::platform::U16FormatString(u"%s?z=%d", base.c_str(), static_cast<int>(Tick()));
    const std::string body = gat::platform::Utf16ToUtf8(payload);
    const std::uint64_t start = gat::platform::TickCount64();
    const std::uint32_t status = m_channel->Post(url, body);
    NoteRequest(u"MP v1", url, gat::HitTypeName(hit.type), 1, status, m_channel->LastError(), start);
    return status != gat::CTnHTTPComunicator::StatusOffline;
  }

  gat::DestinationPolicy SpoolPolicy() const override { return {kSpoolId, gat::v1::kMaxQueueTimeMicros, kBatch}; }
  gat::BatchSender& Sender() override { return *this; }
  // The body is stored without a qt, because the age is known only when it is sent; nowMicros
  // becomes the createdMicros from which Send(entries) works it out.
  void Render(const gat::HitRecord& hit, std::int64_t nowMicros, const std::string& target,
              std::vector<gat::platform::SpoolRecord>& records) override {
    const std::u16string payload = V1Payload(hit);
    if (!payload.empty()) records.push_back({kSpoolId, target, nowMicros, gat::platform::Utf16ToUtf8(payload), {}});
  }

 private:
  std::string Target() override {
    std::string target;
    WithConfig([&](const gat::TrackerConfig& config) { target = TargetOf(config); });
    return target;
  }

  // Needs at least one entry. answer.used tells how many entries, counted from the front, the
  // request covered; 0 means none was dealt with.
  gat::BatchAnswer Send(const std::vector<gat::platform::SpoolEntry>& entries, std::int64_t nowMicros) override {
    gat::BatchAnswer answer;
    std::u16string base;
    bool changed = false;
    WithConfig([&](const gat::TrackerConfig& config) {
      changed = entries[0].record.target != TargetOf(config);
      base = config.m_url;
    });
    if (changed) return answer;  // the settings changed since the claim
    const std::u16string batch = gat::v1::BatchUrl(base);
    std::string body;
    // With three entries and m_batchRefused set, only the first is posted and used is 1, so the
    // other two are left for later calls.
    if (entries.size() == 1 || batch.empty() || m_batchRefused) {
      answer.used = 1;
      body = entries[0].record.body + gat::v1::QueueTimeParam(entries[0].record.createdMicros, nowMicros);
    } else {
      answer.used = entries.size();
      for (const gat::platform::SpoolEntry& entry : entries) {
        // Newlines only separate: three hits give two, with none at the end.
        if (!body.empty()) body += '\n';
        body += entry.record.body;
        body += gat::v1::QueueTimeParam(entry.record.createdMicros, nowMicros);
      }
      base = batch;
    }
    const std::u16string url = gat::platform::U16FormatString(u"%s?z=%d", base.c_str(), static_cast<int>(Tick()));
    const std::uint64_t start = gat::platform::TickCount64();
    answer.status = m_channel->Post(url, body);
    answer.retryAfter = m_channel->RetryAfter();
    // Must run before used is set back to 0 below, so that a refused batch is still noted with its
    // real number of hits.
    NoteRequest(u"MP v1", url, answer.used == 1 ? u"from the spool" : u"batch from the spool", answer.used,
                answer.status, m_channel->LastError(), start);
    if (answer.used > 1 && gat::RefusesBatch(answer.status)) {
      // No batch endpoint there: the entries go back, none ended, and are
      // sent one request at a time from now on.
      gat::platform::Trace(gat::platform::kTraceError, u"%s answers %u: hits are sent one at a time", base.c_str(),
                           answer.status);
      // Nothing in this class clears it, so single sending lasts as long as the object.
      m_batchRefused = true;
      answer.used = 0;
    }
    return answer;
  }

  // Must stay declared before m_channel, which the constructor builds from it and which is
  // destroyed first.
  gat::CTnHTTPComunicator m_communicator;
  std::unique_ptr<gat::HitChannel> m_channel;
  bool m_batchRefused = false;
};

}  // namespace

std::unique_ptr<Destination> MakeV1Destination(Tracker& tracker) { return std::make_unique<V1Destination>(tracker); }

}  // namespace GA

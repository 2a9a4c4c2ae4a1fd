#pragma once
// A place hits are sent to. The tracker keeps one per protocol in a list
// made once at its construction (Tracker::MakeDestinations) and asks every
// destination the same questions: is it configured, send this hit now,
// render it for the spool, send a batch from the spool, stop requests at a
// time. A destination owns its client, its rendering of a hit and the
// protocol's limits; what it needs of its tracker (settings, the session,
// the request notes) it reaches through the protected helpers here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/tracker_config.h"
#include "delivery/durable_delivery.h"
#include "platform/hit_spool.h"
#include "config/user_choice.h"
#include "protocol/hit_record.h"
#include "tracker/tracker_services.h"
#include "transport/http_communicator.h"

namespace GA {

class Tracker;

class Destination {
 public:
  explicit Destination(Tracker& tracker) : m_tracker(tracker) {}
  virtual ~Destination() = default;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  // Whether the settings send hits to it (the tracker holds its settings'
  // lock for the call).
  virtual bool Configured(const gat::TrackerConfig& config) const = 0;
  // The status query's bit for it (GA_DESTINATION_*).
  virtual std::uint32_t StatusBit() const = 0;
  // The User-Agent of its requests (called under the tracker's locks).
  virtual void SetUserAgent(const std::u16string& agent) = 0;
  // Every request made from now on, and the one under way, ends by tick
  // (TickCount64); any thread.
  virtual void StopRequestsAt(std::uint64_t tick) = 0;
  // Once the session's parameters are known, before the first hit.
  virtual void Prepare() {}

  // Direct sending (tracking thread): true when the service was reached,
  // or when the hit has nothing for this destination.
  virtual bool Send(const gat::HitRecord& hit) = 0;

  // Durable delivery (tracking thread): the spool's policy for its
  // entries, its sender of them, and the hit rendered into records
  // (none when it has nothing for this destination).
  virtual gat::DestinationPolicy SpoolPolicy() const = 0;
  virtual gat::BatchSender& Sender() = 0;
  virtual void Render(const gat::HitRecord& hit, std::int64_t nowMicros, const std::string& target,
                      std::vector<gat::platform::SpoolRecord>& records) = 0;

 protected:
  // The tracker's help, for the destinations.
  // Calls read with the settings, under their lock.
  void WithConfig(const std::function<void(const gat::TrackerConfig&)>& read);
  std::unique_ptr<gat::HitChannel> MakeChannel(gat::CTnHTTPComunicator& communicator);
  void NoteRequest(const char16_t* destination, const std::u16string& url, const char16_t* what, std::uint64_t hits,
                   std::uint32_t status, std::uint32_t error, std::uint64_t startTick);
  void NoteDropped(std::uint64_t hits, const char16_t* why);
  std::uint32_t Tick();
  std::int64_t NowMicros();
  // Whether hit waited at the consent gate (sent dated when recorded).
  bool Waited(const gat::HitRecord& hit) const;
  // The gate's consent to the advertising signals.
  gat::ConsentChoice Consent();
  // The MP v1 payload of hit from the session's parameters.
  std::u16string V1Payload(const gat::HitRecord& hit);
  // The session's parameters, the machine's class and User-Agent system text.
  gat::ParamMap SessionParams();
  std::u16string DeviceClass() const;
  std::u16string UserAgentSystemText() const;

  Tracker& m_tracker;
};

std::unique_ptr<Destination> MakeV1Destination(Tracker& tracker);
std::unique_ptr<Destination> MakeGa4Destination(Tracker& tracker);

}  // namespace GA

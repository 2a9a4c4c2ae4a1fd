// GA::Destination: what a destination reaches of its tracker.
#include "tracker/destination.h"

#include "protocol/payload.h"
#include "tracker/ga_tracker.h"

namespace GA {

using gat::platform::CriticalSectionGuard;

void Destination::WithConfig(const std::function<void(const gat::TrackerConfig&)>& read) {
  CriticalSectionGuard config(m_tracker.m_configLock);
  read(m_tracker.m_config);
}

std::unique_ptr<gat::HitChannel> Destination::MakeChannel(gat::CTnHTTPComunicator& communicator) {
  return m_tracker.m_services.channel ? m_tracker.m_services.channel(communicator)
                                      : gat::MakeCommunicatorChannel(communicator);
}

void Destination::NoteRequest(const char16_t* destination, const std::u16string& url, const char16_t* what,
                              std::uint64_t hits, std::uint32_t status, std::uint32_t error, std::uint64_t startTick) {
  m_tracker.NoteRequest(destination, url, what, hits, status, error, startTick);
}

void Destination::NoteDropped(std::uint64_t hits, const char16_t* why) { m_tracker.NoteDropped(hits, why); }

std::uint32_t Destination::Tick() { return m_tracker.Tick(); }

std::int64_t Destination::NowMicros() { return m_tracker.UnixTimeMicros(); }

bool Destination::Waited(const gat::HitRecord& hit) const { return m_tracker.Waited(hit); }

gat::ConsentChoice Destination::Consent() { return m_tracker.m_gate.Consent(); }

std::u16string Destination::V1Payload(const gat::HitRecord& hit) { return m_tracker.BuildPayload(hit); }

gat::ParamMap Destination::SessionParams() { return m_tracker.SessionParams(); }

std::u16string Destination::DeviceClass() const { return m_tracker.m_deviceClass; }

std::u16string Destination::UserAgentSystemText() const { return m_tracker.m_machine->UserAgentSystemText(); }

}  // namespace GA

#pragma once
// What the tracker reaches outside itself, as seams a test can replace: the
// channel its hits are posted through, the machine it describes, a hook on
// the settings it has read, the tick count and the bound of its hit queue.
// An empty TrackerServices is the production set: the tracker's own
// CTnHTTPComunicator, this machine, the settings as read, the system tick
// count and 10,000 queued hits.
//
// Threads: the channel is used by the tracking thread for Post and by host
// threads for SetHeaderValues (at the same time; an implementation makes
// SetHeaderValues safe against a running Post). The machine source is used
// on the tracking thread, and for the User-Agent's system text on the host
// thread too; the settings hook runs once, inside the tracker's construction.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sysinfo/system_profile.h"

namespace GA {
class Destination;
class Tracker;
}  // namespace GA

namespace gat {

class CTnHTTPComunicator;
class TrackerConfig;

// Where the tracker posts its hits.
class HitChannel {
 public:
  virtual ~HitChannel() = default;
  // Posts the UTF-8 body to url and returns the outcome code the
  // communicator leaves in m_status (CTnHTTPComunicator::Status).
  virtual std::uint32_t Post(const std::u16string& url, const std::string& body) = 0;
  // The Retry-After header of the last Post's answer (empty: none).
  virtual std::u16string RetryAfter() { return {}; }
  // The system error number that goes with the last Post's outcome (the
  // communicator's m_lastError; 0: none).
  virtual std::uint32_t LastError() { return 0; }
  // Replaces each non-empty header text (the tracker passes only the agent).
  virtual void SetHeaderValues(const std::u16string& contentType, const std::u16string& accept,
                               const std::u16string& agent) = 0;
};

// The channel over a communicator (the production channel).
std::unique_ptr<HitChannel> MakeCommunicatorChannel(CTnHTTPComunicator& communicator);

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// What the tracker learns about the machine. The defaults ask this machine.
class MachineSource {
 public:
  virtual ~MachineSource() = default;
  // On the tracking thread, before its first hit.
  virtual SystemProfile Profile();
  virtual std::u16string DeviceClass();
  virtual std::vector<DisplayInfo> Displays();
  virtual std::u16string DiagnosticReport();
  // Any thread.
  virtual ScreenSize PrimaryScreen();
  // The operating-system part of the User-Agent ("X11; Linux x86_64").
  virtual std::u16string UserAgentSystemText();
};

struct TrackerServices {
  // Makes the channel over the tracker's communicator; empty: the
  // communicator itself.
  std::function<std::unique_ptr<HitChannel>(CTnHTTPComunicator&)> channel;
  // Empty: this machine.
  std::shared_ptr<MachineSource> machine;
  // Runs on the settings right after they are read (before the product
  // tracking name, client id and User-Agent are derived from them).
  std::function<void(TrackerConfig&)> settings;
  // Empty: the system tick count.
  std::function<std::uint32_t()> tickCount;
  // Wall clock in microseconds since 1970 (GA4 session ids). Empty: the
  // system clock.
  std::function<std::int64_t()> unixTimeMicros;
  // Hits kept while the tracking thread runs; a hit beyond it is dropped.
  std::size_t queueLimit = 10000;
  // Adds destinations after the tracker's own, at its construction (a test
  // registers a destination of its own here). Empty: only the tracker's.
  std::function<void(GA::Tracker&, std::vector<std::unique_ptr<GA::Destination>>&)> destinations;
};

}  // namespace gat

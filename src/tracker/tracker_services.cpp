// The production seams: the communicator as channel and this machine.
#include "tracker/tracker_services.h"

#include "platform/display_devices.h"
#include "platform/system_name.h"
#include "sysinfo/device_class.h"
#include "transport/http_communicator.h"

namespace gat {
namespace {

class CommunicatorChannel final : public HitChannel {
 public:
  explicit CommunicatorChannel(CTnHTTPComunicator& communicator) : m_communicator(communicator) {}
  std::uint32_t Post(const std::u16string& url, const std::string& body) override {
    m_communicator.Post(url, body);  // the response text is not used
    return m_communicator.m_status;
  }
  std::u16string RetryAfter() override { return m_communicator.m_retryAfter; }
  std::uint32_t LastError() override { return m_communicator.m_lastError; }
  void SetHeaderValues(const std::u16string& contentType, const std::u16string& accept,
                       const std::u16string& agent) override {
    m_communicator.SetHeaderValues(contentType, accept, agent);
  }

 private:
  CTnHTTPComunicator& m_communicator;
};

}  // namespace

std::unique_ptr<HitChannel> MakeCommunicatorChannel(CTnHTTPComunicator& communicator) {
  return std::make_unique<CommunicatorChannel>(communicator);
}

SystemProfile MachineSource::Profile() { return CollectSystemProfile(); }
std::u16string MachineSource::DeviceClass() { return DecideDeviceClass(); }
std::vector<DisplayInfo> MachineSource::Displays() { return EnumerateDisplays(); }
std::u16string MachineSource::DiagnosticReport() { return ComposeDiagnosticReport(); }

ScreenSize MachineSource::PrimaryScreen() {
  return ScreenSize{platform::GetSystemMetrics(platform::kSmCxScreen),
                    platform::GetSystemMetrics(platform::kSmCyScreen)};
}

std::u16string MachineSource::UserAgentSystemText() { return platform::UserAgentSystemText(); }

}  // namespace gat

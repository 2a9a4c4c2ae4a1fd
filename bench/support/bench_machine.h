#pragma once
// A machine description for trackers under benchmark: fixed answers, so that
// a run measures the tracker and not the system's queries.
#include <string>
#include <vector>

#include "tracker/tracker_services.h"

namespace gat::bench {

class BenchMachine final : public gat::MachineSource {
 public:
  gat::SystemProfile Profile() override { return {}; }
  std::u16string DeviceClass() override { return u"Desktop"; }
  std::vector<gat::DisplayInfo> Displays() override { return {}; }
  std::u16string DiagnosticReport() override { return {}; }
  gat::ScreenSize PrimaryScreen() override { return {1920, 1080}; }
  std::u16string UserAgentSystemText() override { return u"X11; Linux x86_64"; }
};

}  // namespace gat::bench

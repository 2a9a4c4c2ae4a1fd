// The system-information contract suites on the recorded machines
// (tests/data/machines) through the Linux backend's tree roots.
#include <string>

#include "platform/posix/display_devices_linux.h"
#include "platform/posix/wmi_provider_linux.h"
#include "sysinfo_contract.h"

namespace gat::platform {
namespace {

struct Laptop {
  static constexpr const char* kName = "laptop";
};
struct DesktopNvidia {
  static constexpr const char* kName = "desktop-nvidia";
};
struct VirtualMachine {
  static constexpr const char* kName = "vm";
};
struct MicroVm {
  static constexpr const char* kName = "microvm";
};
struct Container {
  static constexpr const char* kName = "container";
};

template <class Machine>
std::string Root() {
  return std::string(GAT_MACHINES_DIR) + "/" + Machine::kName;
}

template <class Machine>
struct RecordedProvider {
  static std::unique_ptr<WmiLocator> Open() { return CreateWmiLocator(Root<Machine>()); }
};
template <class Machine>
struct RecordedDisplays {
  static std::unique_ptr<DisplayDeviceSource> Open() { return OpenDrmDisplayDevices(Root<Machine>()); }
};

using Providers =
    ::testing::Types<RecordedProvider<Laptop>, RecordedProvider<DesktopNvidia>, RecordedProvider<VirtualMachine>,
                     RecordedProvider<MicroVm>, RecordedProvider<Container>>;
using Displays =
    ::testing::Types<RecordedDisplays<Laptop>, RecordedDisplays<DesktopNvidia>, RecordedDisplays<VirtualMachine>,
                     RecordedDisplays<MicroVm>, RecordedDisplays<Container>>;
INSTANTIATE_TYPED_TEST_SUITE_P(Recorded, WmiLocatorContract, Providers);
INSTANTIATE_TYPED_TEST_SUITE_P(Recorded, DisplaySourceContract, Displays);

}  // namespace
}  // namespace gat::platform

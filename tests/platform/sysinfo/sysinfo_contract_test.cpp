// The system-information contract suites on this machine's own provider and
// displays, for every backend.
#include "sysinfo_contract.h"

#include <thread>

namespace gat::platform {
namespace {

struct MachineProvider {
  static std::unique_ptr<WmiLocator> Open() { return CreateWmiLocator(); }
};
struct MachineDisplays {
  static std::unique_ptr<DisplayDeviceSource> Open() { return OpenDisplayDevices(); }
};

// Apartments answer as CoInitializeEx does, per thread.
TEST(ApartmentContract, AnswersPerThreadAsCoInitializeExDoes) {
  std::thread([] {
    ASSERT_EQ(ApartmentDepth(), 0);
    ASSERT_EQ(ApartmentInitialize(Apartment::kMultiThreaded), kApartmentOk);
    EXPECT_EQ(ApartmentInitialize(Apartment::kMultiThreaded), kApartmentAlready);
    EXPECT_EQ(ApartmentInitialize(Apartment::kSingleThreaded), kApartmentChangedMode);
    EXPECT_EQ(ApartmentDepth(), 2);
    std::thread([] { EXPECT_EQ(ApartmentDepth(), 0) << "another thread has its own"; }).join();
    ApartmentUninitialize();
    ApartmentUninitialize();
    EXPECT_EQ(ApartmentDepth(), 0);
  }).join();
}

INSTANTIATE_TYPED_TEST_SUITE_P(Machine, WmiLocatorContract, ::testing::Types<MachineProvider>);
INSTANTIATE_TYPED_TEST_SUITE_P(Machine, DisplaySourceContract, ::testing::Types<MachineDisplays>);

}  // namespace
}  // namespace gat::platform

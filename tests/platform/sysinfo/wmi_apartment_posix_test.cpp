// The apartment model and depth of the in-process provider on POSIX.
#include <gtest/gtest.h>

#include "platform/posix/wmi_provider_linux.h"

namespace gat::platform {
namespace {

TEST(ApartmentTest, ModelsAndDepth) {
  EXPECT_EQ(ApartmentDepth(), 0);
  EXPECT_EQ(ApartmentInitialize(Apartment::kSingleThreaded), kApartmentOk);
  EXPECT_EQ(ApartmentInitialize(Apartment::kSingleThreaded), kApartmentAlready);
  EXPECT_EQ(ApartmentInitialize(Apartment::kMultiThreaded), kApartmentChangedMode);
  EXPECT_EQ(ApartmentDepth(), 2);
  ApartmentUninitialize();
  ApartmentUninitialize();
  ApartmentUninitialize();  // unbalanced: ignored
  EXPECT_EQ(ApartmentDepth(), 0);
}

}  // namespace
}  // namespace gat::platform

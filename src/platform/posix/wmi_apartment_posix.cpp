// The stand-in for COM's per-thread apartments: there is no COM on POSIX, so
// an apartment is a per-thread model and depth with CoInitializeEx's answers.
#include "platform/wmi_provider.h"

namespace gat::platform {

namespace {
struct ApartmentState {
  int depth = 0;
  Apartment model = Apartment::kSingleThreaded;
};
thread_local ApartmentState t_apartment;
}  // namespace

ApartmentResult ApartmentInitialize(Apartment model) noexcept {
  ApartmentState& s = t_apartment;
  if (s.depth == 0) {
    s.model = model;
    s.depth = 1;
    return kApartmentOk;
  }
  if (s.model != model) return kApartmentChangedMode;
  ++s.depth;
  return kApartmentAlready;
}

void ApartmentUninitialize() noexcept {
  if (t_apartment.depth > 0) --t_apartment.depth;
}

int ApartmentDepth() noexcept { return t_apartment.depth; }

}  // namespace gat::platform

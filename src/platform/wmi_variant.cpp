// Portable part of the provider service: variant construction and access.
#include <cstring>

#include "platform/wmi_provider.h"

namespace gat::platform {

Variant Variant::Of(std::uint16_t vt, std::uint64_t bits) {
  Variant v;
  v.vt = vt;
  v.bits = bits;
  return v;
}
Variant Variant::Boolean(bool b) { return Of(kVtBool, b ? kVariantTrue : 0); }
Variant Variant::I4(std::int32_t x) { return Of(kVtI4, static_cast<std::uint32_t>(x)); }
Variant Variant::UI4(std::uint32_t x) { return Of(kVtUI4, x); }
Variant Variant::I8(std::int64_t x) { return Of(kVtI8, static_cast<std::uint64_t>(x)); }
Variant Variant::UI8(std::uint64_t x) { return Of(kVtUI8, x); }
Variant Variant::R4(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return Of(kVtR4, b);
}
Variant Variant::R8(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return Of(kVtR8, b);
}
Variant Variant::Date(double oleDate) {
  Variant v = R8(oleDate);
  v.vt = kVtDate;
  return v;
}
Variant Variant::Bstr(std::u16string s) {
  Variant v;
  v.vt = kVtBstr;
  v.text = std::move(s);
  return v;
}
Variant Variant::BstrArray(std::vector<std::u16string> s) {
  Variant v;
  v.vt = kVtArray | kVtBstr;
  v.texts = std::move(s);
  return v;
}

double Variant::AsDouble() const noexcept {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

float Variant::AsFloat() const noexcept {
  auto low = static_cast<std::uint32_t>(bits);
  float f;
  std::memcpy(&f, &low, sizeof f);
  return f;
}

}  // namespace gat::platform

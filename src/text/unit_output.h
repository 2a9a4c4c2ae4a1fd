#pragma once
// Where a code-page conversion writes its units: a caller's buffer of cap
// units or, with cap 0, nowhere, only counting them (the size a buffer would
// need). Shared by the code-page services of both backends.
#include <cstddef>
#include <cstring>

namespace gat::platform {

template <typename T>
struct UnitOutput {
  T* dst;
  std::size_t cap;  // 0: count only
  std::size_t n = 0;
  bool overflow = false;
  void Put(T v) {
    if (cap != 0) {
      if (n >= cap) {
        overflow = true;
        return;
      }
      dst[n] = v;
    }
    ++n;
  }
  // Appends `count` units stored as raw bytes at `bytes`.
  void Append(const char* bytes, std::size_t count) {
    if (cap != 0) {
      if (count > cap - n) {
        overflow = true;
        return;
      }
      std::memcpy(dst + n, bytes, count * sizeof(T));
    }
    n += count;
  }
  // The units written (or counted) as a Win32 conversion returns them: 0
  // for none, for an overflow, or for more than an int holds.
  int Result() const { return overflow || n == 0 || n > 0x7FFFFFFF ? 0 : static_cast<int>(n); }
};

}  // namespace gat::platform

#pragma once
// The exception that platform services raise for failures other than memory
// exhaustion, carrying the system's error number (mapped to the matching
// Win32 error code where the library reports codes).
#include <cstdint>
#include <stdexcept>

namespace gat::platform {

class SystemError : public std::runtime_error {
 public:
  SystemError(std::uint32_t code, const char* what) : std::runtime_error(what), m_code(code) {}
  std::uint32_t Code() const noexcept { return m_code; }

 private:
  std::uint32_t m_code;
};

}  // namespace gat::platform

// Binds the RkOSAL text classes to the platform layer's services.
#include "osal/string_platform.h"

#include <cstring>
#include <string>

#include "platform/utf16.h"

namespace gat::osal {

// Interim bindings until the platform's code-page, resource and message
// services are wired in: UTF-8 for the default code page and 65001.
int MultiByteToWide(std::uint32_t codepage, const char* src, int srcLength, char16_t* dst, int dstCapacity) {
  if (src == nullptr || (codepage != 0 && codepage != 65001)) return 0;
  const std::size_t n = srcLength < 0 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcLength);
  std::u16string wide = gat::platform::Utf8ToUtf16(std::string_view(src, n));
  if (dstCapacity == 0) return static_cast<int>(wide.size());
  if (wide.size() > static_cast<std::size_t>(dstCapacity)) return 0;
  std::memcpy(dst, wide.data(), wide.size() * sizeof(char16_t));
  return static_cast<int>(wide.size());
}

int WideToMultiByte(std::uint32_t codepage, const char16_t* src, int srcLength, char* dst, int dstCapacity) {
  if (src == nullptr || (codepage != 0 && codepage != 65001)) return 0;
  const std::size_t n = srcLength < 0 ? gat::platform::U16Length(src) + 1 : static_cast<std::size_t>(srcLength);
  std::string narrow = gat::platform::Utf16ToUtf8(std::u16string_view(src, n));
  if (dstCapacity == 0) return static_cast<int>(narrow.size());
  if (narrow.size() > static_cast<std::size_t>(dstCapacity)) return 0;
  std::memcpy(dst, narrow.data(), narrow.size());
  return static_cast<int>(narrow.size());
}

int LoadStringResource(unsigned int, char16_t* buffer, int size) {
  if (size > 0) buffer[0] = 0;
  return 0;
}

bool FormatMessageText(const char16_t*, va_list*, std::u16string&) { return false; }

bool SystemErrorText(std::uint32_t, std::u16string&) { return false; }

}  // namespace gat::osal

// Binds the RkOSAL text classes to the platform layer's services.
#include "osal/string_platform.h"

#include "osal/osal_text.h"

#include "platform/codepage.h"
#include "text/message_format.h"
#include "text/string_resources.h"

namespace gat::osal {

// Flags 0, as the Win32 converters are called: undecodable input is replaced,
// not refused.
int MultiByteToWide(std::uint32_t codepage, const char* src, int srcLength, RkWChar* dst, int dstCapacity) {
  return gat::platform::MultiByteToUtf16(codepage, 0, src, srcLength, AsUtf16(dst), dstCapacity);
}

int WideToMultiByte(std::uint32_t codepage, const RkWChar* src, int srcLength, char* dst, int dstCapacity) {
  return gat::platform::Utf16ToMultiByte(codepage, 0, AsUtf16(src), srcLength, dst, dstCapacity);
}

int LoadStringResource(unsigned int id, RkWChar* buffer, int size) {
  return gat::platform::LoadStringResource(id, AsUtf16(buffer), size);
}

bool FormatMessageText(const RkWChar* format, va_list* args, std::u16string& out) {
  return gat::platform::FormatMessageV(AsUtf16(format), *args, out);
}

bool SystemErrorText(std::uint32_t code, std::u16string& out) {
  const char16_t* text = gat::platform::SystemErrorText(code);
  if (text == nullptr) return false;
  out = text;
  return true;
}

}  // namespace gat::osal

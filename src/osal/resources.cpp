// The exported string-table entry points (include/osal/resources.h) over the
// library's string table. No C++ exception leaves them.
#include "osal/resources.h"

#include <new>
#include <string_view>

#include "text/string_resources.h"
#include "text/utf16.h"

extern "C" {

RKOSAL_API int RkOSAL_SetStringResource(unsigned int id, const RkWChar* text) {
  // The host's units are UTF-16 units of the same size (osal/wide_char.h).
  const char16_t* units = reinterpret_cast<const char16_t*>(text);
  try {
    gat::platform::SetStringResource(
        id, units == nullptr ? std::u16string_view() : std::u16string_view(units, gat::platform::U16Length(units)));
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

RKOSAL_API int RkOSAL_SetStringResourceUtf8(unsigned int id, const char* text) {
  try {
    gat::platform::SetStringResource(id, gat::platform::Utf8ToUtf16(text));
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

RKOSAL_API void RkOSAL_ClearStringResources(void) { gat::platform::ClearStringResources(); }

}  // extern "C"

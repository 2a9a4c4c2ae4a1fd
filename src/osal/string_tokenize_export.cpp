// RkString::Tokenize as the library's own exported function, for hosts built
// against headers in which it was not inline: they import it by its mangled
// name. It is defined here under that name (an assembler label) rather than
// as the member, which the header now defines inline; nothing in this file
// calls the member, so no inline copy of it meets this one. A host that
// calls this copy gets list nodes from the library's runtime, as before.
#include <type_traits>

#include "osal/string.h"

// RkWChar in the mangled name: wchar_t ("w") where osal/wide_char.h makes it
// wchar_t, char16_t ("Ds") elsewhere.
#if defined(_WIN32)
#define GAT_RKWCHAR_MANGLED "w"
#else
#define GAT_RKWCHAR_MANGLED "Ds"
#endif
static_assert(std::is_same_v<RkWChar, wchar_t> == (sizeof(GAT_RKWCHAR_MANGLED) == 2),
              "the mangled name follows RkWChar");

namespace RkOSAL {

RKOSAL_API bool TokenizeForEarlierHosts(const RkString* self, const RkWChar* delimiter, RkStringList& list) __asm__(
    "_ZNK6RkOSAL8RkString8TokenizeEPK" GAT_RKWCHAR_MANGLED "RNSt7__cxx114listIS0_SaIS0_EEE");

bool TokenizeForEarlierHosts(const RkString* self, const RkWChar* delimiter, RkStringList& list) {
  return detail::TokenizeInto(*self, delimiter, list);
}

}  // namespace RkOSAL

#pragma once
// Test access to RkString's protected storage: the header, the character
// pointer and the sentinel.
#include <string>

#include "osal/rk_text.h"
#include "osal/string.h"

namespace gat::test {

struct StringProbe : RkOSAL::RkString {
  using RkOSAL::RkString::RkString;

  static RkOSAL::RkStringData* Data(const RkOSAL::RkString& s) {
    auto getData = &StringProbe::GetData;
    return (s.*getData)();
  }
  static const RkWChar* Chars(const RkOSAL::RkString& s) {
    auto chars = &StringProbe::m_pchData;
    return s.*chars;
  }
  static int Refs(const RkOSAL::RkString& s) { return Data(s)->nRefs; }
  static const RkOSAL::RkStringData* Nil() { return &s_nilData; }
  static bool OnNil(const RkOSAL::RkString& s) { return Data(s) == Nil(); }

  // Protected members, reachable from a derived object.
  using RkOSAL::RkString::AllocCopy;
  using RkOSAL::RkString::ConcatCopy;
  using RkOSAL::RkString::CopyBeforeWrite;
  using RkOSAL::RkString::SafeStrlen;
};

inline RkText Text(const RkOSAL::RkString& s) { return RkText(s.c_str(), static_cast<std::size_t>(s.GetLength())); }

}  // namespace gat::test

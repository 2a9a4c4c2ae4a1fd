// The User-Agent system text from uname(2).
#include <sys/utsname.h>

#include "platform/system_name.h"
#include "text/utf16.h"

namespace gat::platform {

std::u16string MachineArchitecture() {
  static const std::u16string machine = [] {
    struct utsname name {};
    if (uname(&name) != 0) return std::u16string();
    return Utf8ToUtf16(static_cast<const char*>(name.machine));
  }();
  return machine;
}

std::u16string UserAgentSystemText() {
  std::u16string machine = MachineArchitecture();
  return machine.empty() ? std::u16string(u"X11; Linux") : u"X11; Linux " + machine;
}

}  // namespace gat::platform

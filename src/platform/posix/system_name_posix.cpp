// The User-Agent system text from uname(2): "X11; Linux <machine>" with the
// machine field ("x86_64", ...), the text desktop browsers send on Linux;
// "X11; Linux" alone when the architecture cannot be read.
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

#pragma once
// The operating system as a browser names it in its User-Agent header, and
// the machine architecture that name carries.
//
// Linux: the system text is "X11; Linux <machine>" with the machine field of
// uname(2) ("x86_64", "aarch64", ...), the text desktop browsers send on
// Linux. Computed once per process; any thread may call these.
#include <string>

namespace gat::platform {

// The machine hardware name (uname -m); empty when it cannot be read.
std::u16string MachineArchitecture();

// The operating-system part of a User-Agent: "X11; Linux x86_64"; "X11;
// Linux" alone when the architecture cannot be read.
std::u16string UserAgentSystemText();

}  // namespace gat::platform

#pragma once
// The operating system as a browser names it in its User-Agent header, and
// the machine architecture that name carries.
//
// Computed once per process; any thread may call these.
#include <string>

namespace gat::platform {

// The machine hardware name ("x86_64", "aarch64", ...); empty when it
// cannot be read.
std::u16string MachineArchitecture();

// The operating-system part of a User-Agent, as a desktop browser on this
// system writes it.
std::u16string UserAgentSystemText();

}  // namespace gat::platform

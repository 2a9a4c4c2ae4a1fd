// The User-Agent system text on Windows: "Windows NT <major>.<minor>" from
// RtlGetVersion, which reports the real version whatever the host's
// compatibility manifest says (GetVersionExW stops at 6.2 without one), and
// "; WOW64" when GetNativeSystemInfo reports an AMD64 machine, as browsers on
// 64-bit Windows name it.

#include "platform/system_name.h"
#include "platform/win/windows_api.h"

namespace gat::platform {
namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

std::u16string Decimal(unsigned long value) {
  std::u16string text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return text;
}

WORD NativeArchitecture() {
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

// "major.minor", empty when the version cannot be read.
std::u16string VersionText() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return {};
  const auto rtlGetVersion =
      reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtlGetVersion == nullptr) return {};
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (rtlGetVersion(&info) != 0) return {};
  return Decimal(info.dwMajorVersion) + u"." + Decimal(info.dwMinorVersion);
}

}  // namespace

std::u16string MachineArchitecture() {
  static const std::u16string machine = [] {
    switch (NativeArchitecture()) {
      case PROCESSOR_ARCHITECTURE_AMD64:
        return std::u16string(u"AMD64");
      case PROCESSOR_ARCHITECTURE_ARM64:
        return std::u16string(u"ARM64");
      case PROCESSOR_ARCHITECTURE_INTEL:
        return std::u16string(u"x86");
      case PROCESSOR_ARCHITECTURE_ARM:
        return std::u16string(u"ARM");
      default:
        return std::u16string();
    }
  }();
  return machine;
}

std::u16string UserAgentSystemText() {
  static const std::u16string text = [] {
    const std::u16string version = VersionText();
    std::u16string system = version.empty() ? std::u16string(u"Windows NT") : u"Windows NT " + version;
    if (NativeArchitecture() == PROCESSOR_ARCHITECTURE_AMD64) system += u"; WOW64";
    return system;
  }();
  return text;
}

}  // namespace gat::platform

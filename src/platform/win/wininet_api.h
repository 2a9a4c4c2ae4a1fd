#pragma once
// WinINet, loaded from the system folder at first use: wininet.dll is not a
// KnownDLL, and a static import of it would be looked for in the host's
// folder first (system_library_win.h).
#include "platform/win/windows_api.h"
#include <wininet.h>

namespace gat::platform::win {

struct WinInetApi {
  decltype(&::InternetOpenW) InternetOpenW = nullptr;
  decltype(&::InternetSetStatusCallbackW) InternetSetStatusCallbackW = nullptr;
  decltype(&::InternetSetOptionW) InternetSetOptionW = nullptr;
  decltype(&::InternetConnectW) InternetConnectW = nullptr;
  decltype(&::InternetCloseHandle) InternetCloseHandle = nullptr;
  decltype(&::HttpOpenRequestW) HttpOpenRequestW = nullptr;
  decltype(&::HttpAddRequestHeadersW) HttpAddRequestHeadersW = nullptr;
  decltype(&::HttpSendRequestW) HttpSendRequestW = nullptr;
  decltype(&::HttpSendRequestExW) HttpSendRequestExW = nullptr;
  decltype(&::InternetWriteFile) InternetWriteFile = nullptr;
  decltype(&::HttpEndRequestW) HttpEndRequestW = nullptr;
  decltype(&::HttpQueryInfoW) HttpQueryInfoW = nullptr;
  decltype(&::InternetQueryDataAvailable) InternetQueryDataAvailable = nullptr;
  decltype(&::InternetReadFile) InternetReadFile = nullptr;
  decltype(&::InternetGetConnectedState) InternetGetConnectedState = nullptr;
  bool complete = false;  // every function above was found
};

// The functions, loaded once; `complete` is false when wininet.dll could not
// be loaded from the system folder or lacks one of them (then none is used).
const WinInetApi& WinInet() noexcept;

}  // namespace gat::platform::win

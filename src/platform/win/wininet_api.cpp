// WinINet from the system folder (wininet_api.h).
#include "platform/win/wininet_api.h"

#include <type_traits>

#include "platform/win/system_library_win.h"

namespace gat::platform::win {
namespace {

WinInetApi Load() noexcept {
  WinInetApi api;
  const HMODULE module = LoadSystemLibrary(L"wininet.dll");
  bool found = module != nullptr;
  auto take = [&](auto& function, const char* name) {
    function = SystemFunction<std::remove_reference_t<decltype(function)>>(module, name);
    found = found && function != nullptr;
  };
  take(api.InternetOpenW, "InternetOpenW");
  take(api.InternetSetStatusCallbackW, "InternetSetStatusCallbackW");
  take(api.InternetSetOptionW, "InternetSetOptionW");
  take(api.InternetConnectW, "InternetConnectW");
  take(api.InternetCloseHandle, "InternetCloseHandle");
  take(api.HttpOpenRequestW, "HttpOpenRequestW");
  take(api.HttpAddRequestHeadersW, "HttpAddRequestHeadersW");
  take(api.HttpSendRequestW, "HttpSendRequestW");
  take(api.HttpSendRequestExW, "HttpSendRequestExW");
  take(api.InternetWriteFile, "InternetWriteFile");
  take(api.HttpEndRequestW, "HttpEndRequestW");
  take(api.HttpQueryInfoW, "HttpQueryInfoW");
  take(api.InternetQueryDataAvailable, "InternetQueryDataAvailable");
  take(api.InternetReadFile, "InternetReadFile");
  take(api.InternetGetConnectedState, "InternetGetConnectedState");
  api.complete = found;
  return api;
}

}  // namespace

const WinInetApi& WinInet() noexcept {
  static const WinInetApi api = Load();
  return api;
}

}  // namespace gat::platform::win

// A MinGW host built against the installed tree only: it loads
// gatracker.dll through its import library, reads the DLL's version
// resource, uses the exported string class with wchar_t text, and creates
// the tracker, queues hits and destroys it (install.cfg beside this
// program names a collector on a closed loopback port).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "osal/string.h"
#include "tracker/tracker.h"

namespace {

std::wstring VersionString(const wchar_t* module, const wchar_t* name) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(module, &ignored);
  if (size == 0) return L"";
  std::wstring block(size, L'\0');
  if (!GetFileVersionInfoW(module, 0, size, block.data())) return L"";
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return L"";
  return static_cast<const wchar_t*>(value);
}

int Fail(const char* what) {
  std::printf("consumer failed: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  HMODULE dll = GetModuleHandleW(L"gatracker.dll");
  if (dll == nullptr) return Fail("gatracker.dll is not loaded");
  wchar_t path[MAX_PATH];
  if (GetModuleFileNameW(dll, path, MAX_PATH) == 0) return Fail("no module path");
  if (VersionString(path, L"ProductName") != L"gatracker") return Fail("version resource: ProductName");
  if (VersionString(path, L"ProductVersion") != GATRACKER_EXPECTED_VERSION)
    return Fail("version resource: ProductVersion");

  RkOSAL::RkString text(L"consumer");
  text += L" linked";
  if (text.GetLength() != 15 || std::wcscmp(text.c_str(), L"consumer linked") != 0) return Fail("RkString");

  GA::ITracker* tracker = GetGAInstance();
  if (tracker == nullptr) return Fail("GetGAInstance returned null");
  if (tracker->GetVersion() != 0x03050000u) return Fail("GetVersion");
  if (!tracker->IsEnabled()) return Fail("install.cfg beside the program was not read");
  tracker->TrackPageView(L"Start Page");
  tracker->TrackEvent(L"Editor", L"Export", L"mp4", L"3", L"", false);
  tracker->TrackPurchase(nullptr, L"Pen", 1.5, L"T-1", 2);
  tracker->TrackException(L"render.dll", L"0x1234", L"1.0", false);
  GAStatus status{};
  status.size = sizeof status;
  if (!GAGetStatus(&status) || status.state != GA_STATE_RUNNING || (status.destinations & GA_DESTINATION_MP_V1) == 0)
    return Fail("GAGetStatus");
  // Run by DestroyGAInstance if it has to wait for the tracking thread.
  static bool ran = false;
  if (!GAPostThreadCallback(
          0, [](void*) { ran = true; }, nullptr))
    return Fail("GAPostThreadCallback");
  const ULONGLONG start = GetTickCount64();
  DestroyGAInstance();
  std::printf("consumer linked; DestroyGAInstance took %llu ms%s\n",
              static_cast<unsigned long long>(GetTickCount64() - start), ran ? ", posted callback run" : "");
  return 0;
}

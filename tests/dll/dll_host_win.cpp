// gat-dll-host: a host program that loads gatracker.dll the way applications
// and plug-in hosts do, in one role per run (the first argument), and tells
// by its exit code whether the library behaved:
//   0   as a host may rely on
//   3   gatracker.dll still loaded after DestroyGAInstance and FreeLibrary
//   4   a call took longer than its bound
//   5   a callback the host posted to itself did not run
//   6   the host's own CoInitializeSecurity failed
//   7   the library, the plug-in or an entry point was not found
//   8   a C++ exception of the host's own was not caught where it was thrown
//   99  the watchdog ended a host that hung
// Roles:
//   unload          GetGAInstance, a hit, a pause, DestroyGAInstance,
//                   FreeLibrary; the DLL must be gone, and the host's own
//                   exceptions still work
//   unload-at-once  the same without the pause (the tracking thread is still
//                   describing the machine); prints DestroyGAInstance's time
//   unload-running  FreeLibrary while the tracker runs (no DestroyGAInstance):
//                   prompt, and the host's own exceptions still work
//   exit            GetGAInstance and a hit, then leaves main without
//                   DestroyGAInstance; prints the tick count at the return
//   plugin          loads gat-test-plugin.dll, which calls GetGAInstance, and
//                   unloads it at once: its DllMain calls DestroyGAInstance
//                   under the loader lock
//   foreign-post    posts a callback to itself, lets another process post
//                   the library's message names to its thread (parameters:
//                   ExitProcess and 77), then runs DestroyGAInstance
//   poster TID      the other process of foreign-post
//   co-security     GetGAInstance, waits while the tracking thread describes
//                   the machine, then sets the process's COM security itself
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tracker/tracker.h"

namespace {

using GetInstanceFn = GA::ITracker* (*)();
using DestroyInstanceFn = void (*)();
using PostFn = bool (*)(std::uint32_t, void (*)(void*), void*);

struct Library {
  HMODULE module = nullptr;
  GetInstanceFn getInstance = nullptr;
  DestroyInstanceFn destroyInstance = nullptr;
  PostFn post = nullptr;
};

template <typename F>
F Find(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

Library Load() {
  Library lib;
  lib.module = ::LoadLibraryW(L"gatracker.dll");
  if (lib.module == nullptr) {
    std::fprintf(stderr, "host: gatracker.dll not loaded (%lu)\n", ::GetLastError());
    std::exit(7);
  }
  lib.getInstance = Find<GetInstanceFn>(lib.module, "GetGAInstance");
  lib.destroyInstance = Find<DestroyInstanceFn>(lib.module, "DestroyGAInstance");
  lib.post = Find<PostFn>(lib.module, "GAPostThreadCallback");
  if (!lib.getInstance || !lib.destroyInstance || !lib.post) std::exit(7);
  return lib;
}

GA::ITracker* Start(const Library& lib) {
  GA::ITracker* tracker = lib.getInstance();
  if (tracker == nullptr) std::exit(7);
  tracker->TrackPageView(RK_WTEXT("Start Page"));
  return tracker;
}

// A throw and catch of the host's own: it passes through every vectored
// handler in the process.
void ThrowAndCatch() {
  try {
    throw std::runtime_error("host");
  } catch (const std::runtime_error&) {
    return;
  }
  std::exit(8);
}

DWORD WINAPI Watchdog(LPVOID) {
  ::Sleep(40000);
  std::fprintf(stderr, "host: hung\n");
  std::fflush(stderr);
  ::ExitProcess(99);
}

bool g_ran = false;
void MarkRan(void*) { g_ran = true; }

std::wstring SelfPath() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, n);
}

int RunPoster(const char* tidText) {
  const DWORD tid = static_cast<DWORD>(std::strtoul(tidText, nullptr, 10));
  FARPROC exitProcess = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "ExitProcess");
  // The names the library has used for its thread messages, with a function
  // pointer and its argument where a callback would be.
  for (const wchar_t* name : {L"gatracker.ThreadCallback", L"gatracker.ThreadCallbackWake"}) {
    const UINT message = ::RegisterWindowMessageW(name);
    ::PostThreadMessageW(tid, message, reinterpret_cast<WPARAM>(exitProcess), 77);
  }
  return 0;
}

int RunForeignPost() {
  const Library lib = Load();
  Start(lib);
  if (!lib.post(0, &MarkRan, nullptr)) return 5;
  std::wstring command = L"\"" + SelfPath() + L"\" poster " + std::to_wstring(::GetCurrentThreadId());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return 7;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  lib.destroyInstance();  // drains the thread's queue
  return g_ran ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string role = argv[1];
  if (role == "poster" && argc > 2) return RunPoster(argv[2]);
  ::CloseHandle(::CreateThread(nullptr, 0, &Watchdog, nullptr, 0, nullptr));

  if (role == "unload" || role == "unload-at-once") {
    Library lib = Load();
    Start(lib);
    if (role == "unload") ::Sleep(1500);  // past the tracking thread's start
    const ULONGLONG before = ::GetTickCount64();
    lib.destroyInstance();
    std::printf("%llu\n", static_cast<unsigned long long>(::GetTickCount64() - before));
    std::fflush(stdout);
    ::FreeLibrary(lib.module);
    if (::GetModuleHandleW(L"gatracker.dll") != nullptr) return 3;
    ThrowAndCatch();
    return 0;
  }
  if (role == "unload-running") {
    Library lib = Load();
    Start(lib);
    ::Sleep(500);
    const ULONGLONG before = ::GetTickCount64();
    ::FreeLibrary(lib.module);
    if (::GetTickCount64() - before > 1000) return 4;
    ThrowAndCatch();
    return 0;
  }
  if (role == "exit") {
    Library lib = Load();
    Start(lib);
    ::Sleep(1000);
    std::printf("%llu\n", static_cast<unsigned long long>(::GetTickCount64()));
    std::fflush(stdout);
    return 0;
  }
  if (role == "plugin") {
    HMODULE plugin = ::LoadLibraryW(L"gat-test-plugin.dll");
    if (plugin == nullptr) return 7;
    auto start = Find<int (*)()>(plugin, "PluginStart");
    if (start == nullptr || start() != 0) return 7;
    const ULONGLONG before = ::GetTickCount64();
    ::FreeLibrary(plugin);  // the plug-in's DllMain calls DestroyGAInstance
    const ULONGLONG took = ::GetTickCount64() - before;
    std::printf("%llu\n", static_cast<unsigned long long>(took));
    std::fflush(stdout);
    return took > 8000 ? 4 : 0;
  }
  if (role == "foreign-post") return RunForeignPost();
  if (role == "co-security") {
    const Library lib = Load();
    Start(lib);
    ::Sleep(3000);  // the tracking thread has described the machine
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const HRESULT hr = ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                              RPC_C_IMP_LEVEL_IDENTIFY, nullptr, EOAC_NONE, nullptr);
    if (SUCCEEDED(init)) ::CoUninitialize();
    lib.destroyInstance();
    if (FAILED(hr)) {
      std::fprintf(stderr, "host: CoInitializeSecurity 0x%08lX\n", static_cast<unsigned long>(hr));
      return 6;
    }
    return 0;
  }
  return 2;
}

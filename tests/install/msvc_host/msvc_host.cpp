// A host built for the MSVC ABI (clang --target=x86_64-pc-windows-msvc,
// linked by lld-link against gatracker.lib) with no C runtime: it calls the
// tracker through the interface's vtable and through the flat C functions.
// GAT_MARK in the environment names the texts of its hits; install.cfg
// beside the program names the collector. Prints "msvc host reported" and
// exits 0, or names the first check that failed and exits 1.
#include "tracker/tracker.h"
#include "tracker/tracker_c.h"

extern "C" {
__declspec(dllimport, noreturn) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableW(const wchar_t* name, wchar_t* buffer,
                                                                      unsigned long size);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) void __stdcall Sleep(unsigned long ms);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size, unsigned long* written,
                                              void* overlapped);
int _fltused = 0;  // the program uses floating point (a purchase's price)
}

namespace {

void Print(const char* text) {
  unsigned long length = 0;
  while (text[length] != 0) ++length;
  unsigned long written = 0;
  WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, length, &written, nullptr);
}

[[noreturn]] void Fail(const char* what) {
  Print("msvc host failed: ");
  Print(what);
  Print("\n");
  ExitProcess(1);
}

// prefix followed by the mark, into out.
const wchar_t* Marked(wchar_t (&out)[96], const wchar_t* prefix, const wchar_t* mark) {
  int i = 0;
  for (const wchar_t* p = prefix; *p != 0 && i < 40; ++p) out[i++] = *p;
  for (const wchar_t* p = mark; *p != 0 && i < 95; ++p) out[i++] = *p;
  out[i] = 0;
  return out;
}

}  // namespace

extern "C" void mainCRTStartup() {
  wchar_t mark[48];
  if (GetEnvironmentVariableW(L"GAT_MARK", mark, 48) == 0) Fail("GAT_MARK is not set");
  wchar_t page[96], label[96], cpage[96], clabel[96];

  GA::ITracker* tracker = GetGAInstance();
  if (tracker == nullptr) Fail("GetGAInstance");
  // The vtable, slot by slot as the interface lays it out.
  if (tracker->GetVersion() != 0x03050000u) Fail("GetVersion");
  if (!tracker->IsEnabled()) Fail("IsEnabled (install.cfg beside the program)");
  tracker->SuppressKeepAlive(true);
  tracker->SetAuxiliaryFlag(false);
  tracker->TrackPageView(Marked(page, L"MSVC-page-", mark));
  tracker->TrackEvent(L"MSVC-host", L"Export", Marked(label, L"MSVC-label-", mark), L"5", L"", false);
  tracker->TrackPurchase(nullptr, label, 1.25, mark, 4);
  tracker->TrackException(L"msvc_host.exe", L"0x20", mark, true);
  // The same operations through the C functions.
  if (GAGetVersion() != tracker->GetVersion()) Fail("GAGetVersion");
  if (!GAIsEnabled()) Fail("GAIsEnabled");
  if (!GATrackPageView(Marked(cpage, L"C-page-", mark))) Fail("GATrackPageView");
  if (!GATrackEvent(L"C-host", L"Export", Marked(clabel, L"C-label-", mark), L"6", nullptr, false))
    Fail("GATrackEvent");
  Sleep(3000);  // queued hits are dropped at the stop: let the thread send them
  DestroyGAInstance();
  if (GATrackPageView(cpage)) Fail("GATrackPageView after DestroyGAInstance");
  Print("msvc host reported\n");
  ExitProcess(0);
}

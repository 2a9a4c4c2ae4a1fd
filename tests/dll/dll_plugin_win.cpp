// gat-test-plugin.dll: a plug-in that links gatracker.dll (its import
// library), starts the tracker when its host asks, and releases it in its own
// DLL_PROCESS_DETACH, under the loader lock. It also uses the exported
// string class, as a plug-in of the same runtime may, with the public
// headers compiled as strictly as a host would.
#include <windows.h>

#include "osal/string.h"
#include "tracker/tracker.h"

namespace {
bool g_started = false;
}  // namespace

extern "C" __declspec(dllexport) int PluginStart() {
  // The string class and its list: the list's nodes made and freed here, the
  // pieces' buffers by the library.
  RkOSAL::RkString text(RK_WTEXT("a,b,c"));
  RkOSAL::RkStringList pieces;
  text.Tokenize(RK_WTEXT(","), pieces);
  if (pieces.size() != 3 || pieces.back() != RK_WTEXT("c")) return 1;
  // The library's own Tokenize, which hosts built against earlier headers
  // import, is still there and still splits.
  using OwnTokenize = bool (*)(const RkOSAL::RkString*, const RkWChar*, RkOSAL::RkStringList&);
  auto own = reinterpret_cast<OwnTokenize>(reinterpret_cast<void (*)()>(::GetProcAddress(
      ::GetModuleHandleW(L"gatracker.dll"), "_ZNK6RkOSAL8RkString8TokenizeEPKwRNSt7__cxx114listIS0_SaIS0_EEE")));
  RkOSAL::RkStringList again;
  if (own == nullptr || !own(&text, RK_WTEXT(","), again) || again.size() != 3) return 1;
  GA::ITracker* tracker = GetGAInstance();
  if (tracker == nullptr) return 2;
  tracker->TrackEvent(RK_WTEXT("Plugin"), RK_WTEXT("Start"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), false);
  g_started = true;
  return 0;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr && g_started) DestroyGAInstance();
  return TRUE;
}

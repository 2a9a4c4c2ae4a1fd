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
  // The string class and its list, made here and freed here with the
  // library's own runtime on the other side.
  RkOSAL::RkString text(RK_WTEXT("a,b,c"));
  RkOSAL::RkStringList pieces;
  text.Tokenize(RK_WTEXT(","), pieces);
  if (pieces.size() != 3) return 1;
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

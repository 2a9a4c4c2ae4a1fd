// The DLL's entry point (linked into gatracker.dll only). It does nothing
// under the loader lock but note a process exit: the unload code that runs
// after it (static destructors) then only lets go. At FreeLibrary no library
// thread is left running, since each holds a reference to the module until
// its last instruction (thread_win.cpp), and no fault handler is left
// installed, since guards remove theirs when the last one ends.
#include "platform/win/library_module_win.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) gat::platform::win::NoteProcessExit();
  return TRUE;
}

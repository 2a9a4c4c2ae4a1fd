#pragma once
// The library's own lifetime as the system reports it: whether the process
// is ending with the library still loaded, and a handler that runs at
// process exit while the process's other threads still run, where the
// system offers a library such a point.
//
// POSIX: exit() runs the atexit handlers (a shared object's among them)
// while every thread still runs; the library's static destructors run after
// them, or at dlclose.
// Win32: a DLL's own exit table and its static destructors run at its
// DLL_PROCESS_DETACH, under the loader lock; at process exit the system has
// ended every other thread before that. There the library's unload code
// must do nothing but let go (no waiting for a thread, no request, no COM):
// ProcessIsExiting() tells it so.
namespace gat::platform {

// True once the system has begun ending the process with the library
// loaded (Win32: DllMain's DLL_PROCESS_DETACH with lpvReserved != NULL).
// Always false where unload code at exit may still wait and send (POSIX).
bool ProcessIsExiting() noexcept;

// Keeps the library loaded while a tracking thread may run in it, so that a
// host's dlclose never unmaps code that thread still runs. POSIX: a
// reference of the library's own, from a tracker's start until its thread
// has ended (a tracker whose thread could not be stopped keeps it for good);
// released only from a host call (DestroyGAInstance), never from unload or
// exit code. Win32: each library thread holds the DLL itself, so nothing.
// False when no hold was taken (nothing to release then).
bool HoldLibrary() noexcept;
void ReleaseLibrary() noexcept;
// Whether a hold is outstanding (a tracking thread may still run).
bool LibraryHeld() noexcept;

using ProcessExitHandler = void (*)();

// Runs handler at process exit while the other threads still run (POSIX:
// atexit). False, and nothing registered, where a library has no such point
// (a Win32 DLL; linked into an executable, the library registers with its
// atexit).
bool RegisterProcessExitHandler(ProcessExitHandler handler) noexcept;

}  // namespace gat::platform

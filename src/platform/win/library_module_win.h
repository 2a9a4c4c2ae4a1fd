#pragma once
// The module the library's code lives in (the DLL, or the executable that
// links the library's archives), for the Win32 backend's own use.
#include "platform/win/windows_api.h"

namespace gat::platform::win {

// This module's handle, without a reference.
HMODULE ThisModule() noexcept;
// True when address lies in this module's image.
bool AddressInThisModule(const void* address) noexcept;
// One more reference to this module, which the caller gives back with
// FreeLibrary (or FreeLibraryAndExitThread); null when the system refused.
HMODULE ReferenceThisModule() noexcept;
// Called by DllMain when the process ends with the library loaded.
void NoteProcessExit() noexcept;

}  // namespace gat::platform::win

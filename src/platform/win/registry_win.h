#pragma once
// Test seam of the Windows registry backend (registry_win.cpp).
#include <atomic>

#include "platform/registry.h"
#include "platform/win/windows_api.h"

namespace gat::platform::win {

// Makes `key` stand for `root` in every later call of this process (null:
// the system's root again). The key must stay open while it is in use.
// With `writable` false the root behaves as HKEY_CLASSES_ROOT does for a
// user who is not an administrator: creating a key and opening one with a
// write right fail with ERROR_ACCESS_DENIED (Wine does not check the rights
// of registry keys). Tests point the roots at keys of their own;
// RegOverridePredefKey would not do, as Wine bypasses it for
// HKEY_CLASSES_ROOT in the 32-bit view.
void SetRegistryRootForTesting(RegistryRoot root, HKEY key, bool writable = true) noexcept;

// The named mutex under which RegSetValueIfAbsent queries and writes
// (registry_set_if_absent_win.cpp), opened with the rights to wait for it
// and release it; null when it cannot be had. The caller closes it.
HANDLE OpenSetIfAbsentMutex();

}  // namespace gat::platform::win

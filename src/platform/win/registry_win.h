#pragma once
// Test seam of the Windows registry backend (registry_win.cpp).
#include <atomic>

#include "platform/registry.h"
#include "platform/win/windows_api.h"

namespace gat::platform::win {

// Makes `key` stand for `root` in every later call of this process (null:
// the system's root again). The key must stay open while it is in use.
// Tests point the roots at keys of their own; RegOverridePredefKey would not
// do, as Wine bypasses it for HKEY_CLASSES_ROOT in the 32-bit view.
void SetRegistryRootForTesting(RegistryRoot root, HKEY key) noexcept;

}  // namespace gat::platform::win

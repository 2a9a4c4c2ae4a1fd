#pragma once
// The provider on Linux (wmi_provider_linux.cpp): the classes are filled from
// the running machine (/proc, /sys, /etc/os-release and the PCI ID
// database); see docs/sysinfo.md for which file each property comes from.
// The locator is always created.
#include <memory>
#include <string>

#include "platform/wmi_provider.h"

namespace gat::platform {

// The provider over the tree under `root`, the directory that stands for "/"
// when reading /proc, /sys, /etc/os-release and the PCI ID database ("" is
// the real root); tests pass recorded trees.
std::unique_ptr<WmiLocator> CreateWmiLocator(const std::string& root);

}  // namespace gat::platform

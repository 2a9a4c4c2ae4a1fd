#pragma once
// Displays on Linux (display_devices_linux.cpp): the snapshot holds the
// outputs of the X server through RandR when one answers (libX11 and
// libXrandr are loaded at run time, so the library does not require them),
// otherwise the DRM connectors of /sys/class/drm. A device's name is the
// RandR output or the DRM connector. See docs/sysinfo.md for the source of
// each field.
#include <memory>
#include <string>

#include "platform/display_devices.h"

namespace gat::platform {

// The DRM connectors under `root`/sys/class/drm only (tests pass recorded trees).
std::unique_ptr<DisplayDeviceSource> OpenDrmDisplayDevices(const std::string& root = {});
// The X server named by `display` (null: $DISPLAY) through RandR; null when
// no server answers or the libraries are missing.
std::unique_ptr<DisplayDeviceSource> OpenX11DisplayDevices(const char* display = nullptr);

}  // namespace gat::platform

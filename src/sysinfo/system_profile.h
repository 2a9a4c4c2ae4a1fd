#pragma once
// The machine description: the six WMI class lists, the SystemProfile
// record, the display list, the operating system's version and the
// diagnostic report.
//
// The class lists, the profile and the version are process-wide caches: a
// class list is filled at its first non-empty answer (an empty answer is
// asked again at the next call, a non-empty one is never refreshed); the
// profile is marked collected before it is filled, so it is collected once
// even when that fails; the version is kept once non-empty. Filling a cache
// is serialised; every function here may be called from any thread. The
// display list is built anew at every call. Nothing here fails visibly:
// missing sources give empty texts and zeros.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/display_devices.h"
#include "platform/memory_status.h"
#include "sysinfo/wmi.h"

namespace gat {

struct SystemProfile {
  std::u16string processorName;
  std::u16string processorManufacturer;
  std::u16string processorDescription;
  std::u16string diskModels;   // IDE and SCSI disks, joined by "\n"
  std::u16string diskIndices;  // their indices, joined by "\n"
  std::u16string videoDescription;
  std::int64_t videoMemory = 0;  // bytes, 0 when not available
  std::u16string videoProcessor;
  std::u16string boardProduct;
  std::u16string computerModel;
  std::u16string computerManufacturer;
  std::uint64_t totalMemory = 0;  // bytes
};

struct VideoInfo {
  std::u16string description;
  std::int64_t memory = 0;
  std::u16string videoProcessor;
};

struct DiskInfo {
  std::u16string models;
  std::u16string indices;
};

struct DisplayInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bitsPerPixel = 0;
  std::uint32_t frequency = 0;
  std::uint16_t logPixels = 0;  // 96 = 100 %
  std::u16string deviceName;
  std::u16string deviceString;
};

// The cached object lists of Win32_OperatingSystem, Win32_Processor,
// Win32_DiskDrive, Win32_VideoController, Win32_BaseBoard and
// Win32_ComputerSystem (returned by value: a copy of the cache).
std::vector<WmiObject> GetOperatingSystems();
std::vector<WmiObject> GetProcessors();
std::vector<WmiObject> GetDiskDrives();
std::vector<WmiObject> GetVideoControllers();
std::vector<WmiObject> GetBaseBoards();
std::vector<WmiObject> GetComputerSystems();

SystemProfile CollectSystemProfile();
DiskInfo CollectDiskInfo();
VideoInfo CollectVideoInfo();

// Displays attached to the desktop, primary first.
std::vector<DisplayInfo> EnumerateDisplays();
// The same from a given source (tests).
std::vector<DisplayInfo> EnumerateDisplays(platform::DisplayDeviceSource& source);

// The operating system's version as major.minor ("10.0", "6.18"); empty
// when unknown (asked again at the next call).
std::u16string GetOsVersion();

// The five-section diagnostic report (OS, drives, system, processor, GPU).
std::u16string ComposeDiagnosticReport();

// Test seams. SetProfileSources replaces the memory and display sources
// (empty functions restore the machine's); the WMI classes are replaced
// through SetWmiLocatorFactory (wmi.h). ResetProfileCaches empties every
// process cache of this file. Call them while no other thread uses the caches.
struct ProfileSources {
  std::function<bool(platform::MemoryStatus*)> memoryStatus;
  std::function<std::unique_ptr<platform::DisplayDeviceSource>()> openDisplays;
};
void SetProfileSources(ProfileSources sources);
void ResetProfileCaches();

}  // namespace gat

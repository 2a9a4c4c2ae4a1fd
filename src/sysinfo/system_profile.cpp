#include "sysinfo/system_profile.h"

#include <mutex>

#include "sysinfo/sysinfo_text.h"

namespace gat {
namespace {

using namespace sysinfo_text;

// One process-wide list per WMI class; filled under its lock at the first
// non-empty answer, never refreshed afterwards.
struct ClassCache {
  const char16_t* query;
  std::mutex mutex;
  std::vector<WmiObject> objects;  // guarded by mutex
};

ClassCache g_operatingSystems{u"SELECT * FROM Win32_OperatingSystem", {}, {}};
ClassCache g_processors{u"SELECT * FROM Win32_Processor", {}, {}};
ClassCache g_diskDrives{u"SELECT * FROM Win32_DiskDrive", {}, {}};
ClassCache g_videoControllers{u"SELECT * FROM Win32_VideoController", {}, {}};
ClassCache g_baseBoards{u"SELECT * FROM Win32_BaseBoard", {}, {}};
ClassCache g_computerSystems{u"SELECT * FROM Win32_ComputerSystem", {}, {}};

std::mutex g_profileMutex;
bool g_profileCollected = false;  // guarded by g_profileMutex
SystemProfile g_profile;          // guarded by g_profileMutex

std::mutex g_versionMutex;
std::u16string g_fullVersion;  // guarded by g_versionMutex
std::u16string g_majorMinor;   // guarded by g_versionMutex

std::mutex g_sourcesMutex;
ProfileSources g_sources;  // guarded by g_sourcesMutex

std::vector<WmiObject> GetClass(ClassCache& cache) {
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (!cache.objects.empty()) return cache.objects;
  WmiSession session;
  session.initialized = Init(session);
  std::vector<WmiObject> objects;
  if (session.initialized) Query(session, cache.query, &objects);
  Uninit(session);
  // What a stop cut short is not kept: the next description asks again.
  if (!WmiStopRequested()) cache.objects = objects;
  return objects;
}

std::uint64_t TotalPhysicalMemory() {
  std::function<bool(platform::MemoryStatus*)> source;
  {
    std::lock_guard<std::mutex> lock(g_sourcesMutex);
    source = g_sources.memoryStatus;
  }
  platform::MemoryStatus status;
  bool ok = source ? source(&status) : platform::GetMemoryStatus(&status);
  return ok ? status.totalPhys : 0;
}

void AppendSection(std::u16string& report, const char16_t* title, const std::vector<WmiObject>& a,
                   const std::vector<WmiObject>* b = nullptr) {
  std::u16string section = u"\n\n------------------\n";
  section += title;
  section += u"------------------\n";
  for (const WmiObject& o : a) section += DumpObject(o);
  if (b)
    for (const WmiObject& o : *b) section += DumpObject(o);
  report += section;
}

}  // namespace

std::vector<WmiObject> GetOperatingSystems() { return GetClass(g_operatingSystems); }
std::vector<WmiObject> GetProcessors() { return GetClass(g_processors); }
std::vector<WmiObject> GetDiskDrives() { return GetClass(g_diskDrives); }
std::vector<WmiObject> GetVideoControllers() { return GetClass(g_videoControllers); }
std::vector<WmiObject> GetBaseBoards() { return GetClass(g_baseBoards); }
std::vector<WmiObject> GetComputerSystems() { return GetClass(g_computerSystems); }

SystemProfile CollectSystemProfile() {
  std::lock_guard<std::mutex> lock(g_profileMutex);
  if (g_profileCollected) return g_profile;
  // Marked before it is filled: a collection that finds nothing is not retried.
  g_profileCollected = true;
  SystemProfile& p = g_profile;
  p.totalMemory = TotalPhysicalMemory();
  std::vector<WmiObject> processors = GetProcessors();
  if (!processors.empty()) {
    p.processorName = GetPropertyText(processors.front(), u"Name");
    p.processorManufacturer = GetPropertyText(processors.front(), u"Manufacturer");
    p.processorDescription = GetPropertyText(processors.front(), u"Description");
  }
  DiskInfo disks = CollectDiskInfo();
  p.diskModels = std::move(disks.models);
  p.diskIndices = std::move(disks.indices);
  VideoInfo video = CollectVideoInfo();
  p.videoDescription = std::move(video.description);
  p.videoMemory = video.memory;
  p.videoProcessor = std::move(video.videoProcessor);
  std::vector<WmiObject> boards = GetBaseBoards();
  if (!boards.empty()) p.boardProduct = GetPropertyText(boards.front(), u"Product");
  std::vector<WmiObject> systems = GetComputerSystems();
  if (!systems.empty()) {
    p.computerModel = GetPropertyText(systems.front(), u"Model");
    p.computerManufacturer = GetPropertyText(systems.front(), u"Manufacturer");
  }
  if (WmiStopRequested()) {
    // Given up for a stop: the next description collects again.
    SystemProfile partial = std::move(p);
    p = SystemProfile{};
    g_profileCollected = false;
    return partial;
  }
  return p;
}

DiskInfo CollectDiskInfo() {
  DiskInfo info;
  for (const WmiObject& disk : GetDiskDrives()) {
    std::u16string interface = GetPropertyText(disk, u"InterfaceType");
    if (!EqualsNoCase(interface, u"ide") && !EqualsNoCase(interface, u"scsi")) continue;
    if (!info.models.empty()) info.models += u"\n";
    if (!info.indices.empty()) info.indices += u"\n";
    info.models += GetPropertyText(disk, u"Model");
    info.indices += GetPropertyText(disk, u"Index");
  }
  return info;
}

VideoInfo CollectVideoInfo() {
  VideoInfo info;
  std::vector<WmiObject> controllers = GetVideoControllers();
  if (controllers.empty()) return info;
  const WmiObject& first = controllers.front();
  info.description = GetPropertyText(first, u"Description");
  for (const WmiProperty& p : first.properties) {
    if (p.name != u"ADAPTERRAM") continue;
    if ((p.kind == kWmiInteger || p.kind == kWmiText) && p.integer >= 0) info.memory = p.integer;
    break;
  }
  info.videoProcessor = GetPropertyText(first, u"VIDEOPROCESSOR");
  return info;
}

std::vector<DisplayInfo> EnumerateDisplays(platform::DisplayDeviceSource& source) {
  std::vector<DisplayInfo> list;
  platform::DisplayDevice device;
  for (std::uint32_t index = 0; source.EnumDevice(index, &device); ++index) {
    platform::DisplayMode mode;  // zeros when the mode cannot be read
    source.CurrentMode(device.deviceName, &mode);
    DisplayInfo info;
    info.width = mode.width;
    info.height = mode.height;
    info.bitsPerPixel = mode.bitsPerPixel;
    info.frequency = mode.frequency;
    info.logPixels = mode.logPixels;
    info.deviceName = device.deviceName;
    info.deviceString = device.deviceString;
    if ((device.stateFlags & platform::kDisplayAttachedToDesktop) == 0) continue;
    if (device.stateFlags & platform::kDisplayPrimaryDevice) list.insert(list.begin(), std::move(info));
    else list.push_back(std::move(info));
  }
  return list;
}

std::vector<DisplayInfo> EnumerateDisplays() {
  std::function<std::unique_ptr<platform::DisplayDeviceSource>()> open;
  {
    std::lock_guard<std::mutex> lock(g_sourcesMutex);
    open = g_sources.openDisplays;
  }
  std::unique_ptr<platform::DisplayDeviceSource> source = open ? open() : platform::OpenDisplayDevices();
  if (!source) return {};
  return EnumerateDisplays(*source);
}

std::u16string GetOsVersion() {
  std::lock_guard<std::mutex> lock(g_versionMutex);
  if (!g_majorMinor.empty()) return g_majorMinor;
  if (g_fullVersion.empty()) {
    std::vector<WmiObject> systems = GetOperatingSystems();
    if (!systems.empty()) g_fullVersion = GetPropertyText(systems.front(), u"Version");
  }
  // The first two non-empty pieces between dots.
  std::u16string result;
  int pieces = 0;
  std::size_t pos = 0;
  while (pos <= g_fullVersion.size() && pieces < 2) {
    std::size_t dot = g_fullVersion.find(u'.', pos);
    if (dot == std::u16string::npos) dot = g_fullVersion.size();
    if (dot > pos) {
      result.append(g_fullVersion, pos, dot - pos);
      result += u'.';
      ++pieces;
    }
    pos = dot + 1;
  }
  while (!result.empty() && result.back() == u'.') result.pop_back();
  g_majorMinor = result;
  return result;
}

std::u16string ComposeDiagnosticReport() {
  std::u16string report;
  AppendSection(report, u"OS Information\n", GetOperatingSystems());
  AppendSection(report, u"Drive Information\n", GetDiskDrives());
  std::vector<WmiObject> systems = GetComputerSystems();
  std::vector<WmiObject> boards = GetBaseBoards();
  AppendSection(report, u"System Information\n", systems, &boards);
  AppendSection(report, u"Processor Information\n", GetProcessors());
  AppendSection(report, u"GPU Information\n", GetVideoControllers());
  return report;
}

void SetProfileSources(ProfileSources sources) {
  std::lock_guard<std::mutex> lock(g_sourcesMutex);
  g_sources = std::move(sources);
}

void ResetProfileCaches() {
  for (ClassCache* c :
       {&g_operatingSystems, &g_processors, &g_diskDrives, &g_videoControllers, &g_baseBoards, &g_computerSystems}) {
    std::lock_guard<std::mutex> lock(c->mutex);
    c->objects.clear();
  }
  {
    std::lock_guard<std::mutex> lock(g_profileMutex);
    g_profileCollected = false;
    g_profile = SystemProfile{};
  }
  std::lock_guard<std::mutex> lock(g_versionMutex);
  g_fullVersion.clear();
  g_majorMinor.clear();
}

}  // namespace gat

#pragma once
// The system-profile hit: the page view of type HitSystemProfile that
// reports the processor, memory, graphics adapter, device class and the
// first two displays, with the screen resolution and the user language;
// and the two vendor classifications and the byte-size format it uses.
//
// Pure functions of their arguments: any thread, no locks, no failures.
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/hit_record.h"
#include "sysinfo/system_profile.h"

namespace gat {

// "AMD", "Intel" or the manufacturer text unchanged.
std::u16string ClassifyProcessorVendor(const SystemProfile& profile);
// "AMD", "Intel", "Mirror", "NVIDIA" or the video processor text unchanged.
std::u16string ClassifyVideoVendor(const VideoInfo& video);
// "16.0 GB", "1024.0 MB", "512 Byte", "0 Bytes" (whole units, rounded up).
std::u16string FormatByteSize(std::uint64_t bytes);
// logPixels * 100 / 96, fraction dropped (96 -> 100, 120 -> 125, 0 -> 0).
std::uint16_t DisplayScalePercent(std::uint16_t logPixels);

// What the hit is built from; the tracker reads the product tracking name
// under its configuration lock and the screen size at the moment of sending.
struct SystemProfileHitInput {
  std::u16string productTrackingName;
  int screenWidth = 0;  // system metrics SM_CXSCREEN, SM_CYSCREEN
  int screenHeight = 0;
  std::u16string language;            // the "language" setting as stored
  SystemProfile profile;              // the tracker's copy made at start
  std::u16string deviceClass;         // "Tablet", "Laptop", "Desktop", "Virtual Machine"
  std::vector<DisplayInfo> displays;  // primary first
};

// The record of type HitSystemProfile (keys 0, 17, 1, 6, 7, 8, 9, 11, 12 to
// 16, 18 to 21). Empty values are stored too; the renderer leaves them out.
HitRecord BuildSystemProfileHit(const SystemProfileHitInput& input);

}  // namespace gat

#include "sysinfo/profile_hit.h"

#include <cmath>

#include "sysinfo/sysinfo_text.h"
#include "text/wformat.h"

namespace gat {
namespace {

using namespace sysinfo_text;

struct Vendor {
  const char16_t* name;
  std::initializer_list<const char16_t*> words;
};

// Consulted in this order (names ascending), words in the order given.
const Vendor kProcessorVendors[] = {
    {u"AMD", {u"amd"}},
    {u"Intel", {u"intel"}},
};
const Vendor kVideoVendors[] = {
    {u"AMD", {u"amd", u"ati", u"radeon"}},
    {u"Intel", {u"intel"}},
    {u"Mirror", {u"mirror"}},
    {u"NVIDIA", {u"nvidia", u"geforce"}},
};

bool Contains(const std::u16string& text, const char16_t* word) { return text.find(word) != std::u16string::npos; }

std::u16string Resolution(std::int64_t width, std::int64_t height) {
  return platform::U16FormatString(u"%dx%d", static_cast<int>(width), static_cast<int>(height));
}

// The value rounded up to a whole number, in the given "%.1f <unit>" format.
std::u16string WholeUnits(const char16_t* format, double value) {
  return platform::U16FormatString(format, std::ceil(value));
}

}  // namespace

std::u16string ClassifyProcessorVendor(const SystemProfile& profile) {
  std::u16string lower = ToLower(profile.processorManufacturer);
  for (const Vendor& v : kProcessorVendors)
    for (const char16_t* word : v.words)
      if (Contains(lower, word)) return v.name;
  return profile.processorManufacturer;
}

std::u16string ClassifyVideoVendor(const VideoInfo& video) {
  std::u16string processor = ToLower(video.videoProcessor);
  std::u16string description = ToLower(video.description);
  for (const Vendor& v : kVideoVendors)
    for (const char16_t* word : v.words)
      if (Contains(processor, word) || Contains(description, word)) return v.name;
  return video.videoProcessor;
}

std::u16string FormatByteSize(std::uint64_t bytes) {
  constexpr double K = 1024.0;
  const double b = static_cast<double>(bytes);
  if (bytes >= 1099511627776ull) return WholeUnits(u"%.1f TB", b / (K * K * K * K));
  if (bytes >= 1073741824ull) return WholeUnits(u"%.1f GB", b / (K * K * K));
  if (bytes >= 1048576ull) return WholeUnits(u"%.1f MB", b / (K * K));
  if (bytes >= 1024ull) return WholeUnits(u"%.1f kB", b / K);
  if (bytes != 0) return platform::U16FormatString(u"%d Byte", static_cast<int>(bytes));
  return u"0 Bytes";
}

std::uint16_t DisplayScalePercent(std::uint16_t logPixels) {
  // Truncated to an integer first, then to 16 bits.
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<double>(logPixels) * 100.0 / 96.0));
}

HitRecord BuildSystemProfileHit(const SystemProfileHitInput& in) {
  HitRecord hit(HitSystemProfile);
  // An insertion never replaces a key already present.
  auto put = [&hit](int key, std::u16string value) { hit.params.emplace(key, std::move(value)); };
  const SystemProfile& p = in.profile;

  put(Key(HitParam::Page), in.productTrackingName);
  put(Key(HitParam::ScreenResolution), Resolution(in.screenWidth, in.screenHeight));
  std::u16string language = in.language;
  for (char16_t& c : language) c = c == u'_' ? u'-' : Lower(c);
  put(Key(HitParam::Language), std::move(language));
  put(Key(HitParam::Dimension1), p.processorName);
  put(Key(HitParam::Dimension2), ClassifyProcessorVendor(p));
  put(8, p.boardProduct);
  put(Key(HitParam::Dimension3), p.totalMemory ? FormatByteSize(p.totalMemory) : std::u16string());
  put(11, p.computerManufacturer);
  VideoInfo video{p.videoDescription, p.videoMemory, p.videoProcessor};
  put(Key(HitParam::Dimension5), p.videoDescription);
  put(Key(HitParam::Dimension6),
      p.videoMemory ? FormatByteSize(static_cast<std::uint64_t>(p.videoMemory)) : std::u16string());
  put(Key(HitParam::Dimension4), p.videoProcessor);
  put(Key(HitParam::Dimension12), ClassifyVideoVendor(video));
  put(Key(HitParam::Dimension7), in.deviceClass);
  bool first = true;
  for (const DisplayInfo& d : in.displays) {
    std::u16string resolution = Resolution(d.width, d.height);
    std::u16string scale = platform::U16FormatString(u"%d", static_cast<int>(DisplayScalePercent(d.logPixels)));
    put(Key(first ? HitParam::Dimension8 : HitParam::Dimension9), std::move(resolution));
    put(Key(first ? HitParam::Dimension10 : HitParam::Dimension11), std::move(scale));
    first = false;
  }
  return hit;
}

}  // namespace gat

// Display devices on Linux: a snapshot of the X server's RandR outputs when a
// server answers (libX11 and libXrandr loaded at run time), else of the DRM
// connectors in /sys/class/drm. Screen metrics come from the primary one.
#include <dlfcn.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/display_devices.h"
#include "platform/posix/display_devices_linux.h"
#include "platform/posix/pci_devices.h"
#include "platform/posix/sysfs_reader.h"
#include "platform/power_status.h"

namespace gat::platform {
namespace {

// The mode has meaning only while hasMode is set. An output without a mode, such as a disconnected
// connector, is still listed as a device.
struct Output {
  DisplayDevice device;
  DisplayMode mode;
  bool hasMode = false;
};

// Owns the list it was built with, so indexes, names and modes agree from call to call. A display
// plugged in later shows up only in a newly opened source.
class SnapshotSource final : public DisplayDeviceSource {
 public:
  explicit SnapshotSource(std::vector<Output> outputs) : m_outputs(std::move(outputs)) {}
  bool EnumDevice(std::uint32_t index, DisplayDevice* out) override {
    // The first index past the end returns false, which is how callers counting up from 0 know to
    // stop; *out is then left as it was.
    if (index >= m_outputs.size()) return false;
    *out = m_outputs[index].device;
    return true;
  }
  bool CurrentMode(std::u16string_view name, DisplayMode* out) override {
    for (const Output& o : m_outputs) {
      // The name must match exactly what EnumDevice gave out. An output that has no mode gives the
      // same false as an unknown name.
      if (o.device.deviceName == name) {
        if (!o.hasMode) return false;
        *out = o.mode;
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<Output> m_outputs;
};

// Marks the first attached output as primary when none is.
void EnsurePrimary(std::vector<Output>& outputs) {
  // A mark that is already set wins; otherwise vector order decides. With no attached output
  // nothing is marked, and GetSystemMetrics then reports a screen size of 0.
  for (const Output& o : outputs)
    if (o.device.stateFlags & kDisplayPrimaryDevice) return;
  for (Output& o : outputs) {
    if (o.device.stateFlags & kDisplayAttachedToDesktop) {
      o.device.stateFlags |= kDisplayPrimaryDevice;
      return;
    }
  }
}

// The description of a PCI display adapter ("NVIDIA GeForce RTX 2060").
std::string AdapterDescription(const std::string& root, const posix::PciDevice& dev) {
  posix::PciNames names;
  names.Load(root, {{dev.vendor, dev.device}});
  return posix::NameAdapter(names, dev).description;
}

// --- DRM --------------------------------------------------------------------

// Refresh rate of the first detailed timing of an EDID block whose active
// size is width x height; 0 when there is none.
std::uint32_t EdidRefresh(const std::string& edid, std::uint32_t width, std::uint32_t height) {
  static const unsigned char kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  // The size check comes first: it covers the header comparison and every index b() makes below,
  // the highest being 125.
  if (edid.size() < 128 || std::memcmp(edid.data(), kHeader, 8) != 0) return 0;
  // Four descriptors of 18 bytes each start at 54, 72, 90 and 108; the last one ends just before
  // byte 126.
  for (std::size_t at = 54; at + 18 <= 126; at += 18) {
    // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended, which
    // would spoil the shifts and ORs below.
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(edid[at + i])); };
    std::uint32_t clock10k = b(0) | (b(1) << 8);
    if (clock10k == 0) continue;  // a display descriptor, not a timing
    // Each size has its low 8 bits in a byte of its own and its high 4 bits in half of a shared
    // byte. With b(2) = 0x80, b(3) = 0x18 and b(4) = 0x71, hActive is 0x780 = 1920 and hBlank is
    // 0x118 = 280.
    std::uint32_t hActive = b(2) | ((b(4) & 0xF0) << 4), hBlank = b(3) | ((b(4) & 0x0F) << 8);
    std::uint32_t vActive = b(5) | ((b(7) & 0xF0) << 4), vBlank = b(6) | ((b(7) & 0x0F) << 8);
    if (hActive != width || vActive != height) continue;
    double total = static_cast<double>(hActive + hBlank) * static_cast<double>(vActive + vBlank);
    if (total <= 0) continue;
    // The clock counts units of 10 kHz, and the total includes blanking: 14850 with 2200 x 1125
    // pixels is 148500000 / 2475000 = 60 Hz. Rounding turns 59.94 into 60.
    return static_cast<std::uint32_t>(std::lround(clock10k * 10000.0 / total));
  }
  return 0;
}

// Reads "1920x1080": the first number must end exactly at the 'x', while text after the second is
// ignored, so "1920x1080i" gives 1920 x 1080. The upper limit also rejects the huge value strtoul
// returns on overflow. *w and *h are written only on success.
bool ParseModeLine(const std::string& line, std::uint32_t* w, std::uint32_t* h) {
  std::size_t x = line.find('x');
  if (x == std::string::npos || x == 0) return false;
  char* end = nullptr;
  unsigned long width = std::strtoul(line.c_str(), &end, 10);
  if (end != line.c_str() + x) return false;
  unsigned long height = std::strtoul(line.c_str() + x + 1, &end, 10);
  if (end == line.c_str() + x + 1 || width == 0 || height == 0 || width > 100000 || height > 100000) return false;
  *w = static_cast<std::uint32_t>(width);
  *h = static_cast<std::uint32_t>(height);
  return true;
}

// Works in two passes: the connectors are first collected and sorted, then read one by one into
// outputs, so the output order does not depend on the directory listing.
std::vector<Output> DrmOutputs(const std::string& root) {
  struct Connector {
    int card = 0;
    std::uint64_t order = 0;
    std::string cardDir, name, dir;
  };
  const std::string drm = posix::RootedPath(root, "/sys/class/drm");
  std::vector<Connector> connectors;
  for (const std::string& entry : posix::ListDirectory(drm)) {
    if (entry.compare(0, 4, "card") != 0) continue;
    // The first dash ends the card part, and later ones belong to the connector: "card0-HDMI-A-1"
    // is card 0 with "HDMI-A-1". A plain "card0" is the card itself and is skipped.
    std::size_t dash = entry.find('-');
    if (dash == std::string::npos || dash == 4) continue;
    // "card<N>-<connector>" with N a decimal that fits an int.
    const char* digits = entry.data() + 4;
    const char* digitsEnd = entry.data() + dash;
    Connector c;
    auto parsed = std::from_chars(digits, digitsEnd, c.card);
    if (parsed.ec != std::errc() || parsed.ptr != digitsEnd || c.card < 0) continue;
    c.cardDir = drm + "/" + entry.substr(0, dash);
    c.name = entry.substr(dash + 1);
    c.dir = drm + "/" + entry;
    // A connector without a readable id sorts behind the others of its card; the name then breaks
    // ties.
    c.order = posix::ReadNumber(c.dir + "/connector_id").value_or(UINT64_MAX);
    connectors.push_back(std::move(c));
  }
  // Cards compare as numbers, so card 2 comes before card 10. This order sets the device indexes
  // and decides which output becomes primary.
  std::sort(connectors.begin(), connectors.end(), [](const Connector& a, const Connector& b) {
    if (a.card != b.card) return a.card < b.card;
    if (a.order != b.order) return a.order < b.order;
    return a.name < b.name;
  });
  std::vector<Output> outputs;
  std::map<std::string, std::string> adapterNames;  // by PCI address
  for (const Connector& c : connectors) {
    std::string link = posix::ReadLinkText(c.cardDir + "/device");
    // Takes the last component of the link target. Without a slash, npos + 1 wraps to 0 and the
    // whole text, even an empty one, goes to the address check.
    std::string address = link.substr(link.find_last_of('/') + 1);
    posix::PciDevice dev;
    bool isPci = posix::IsPciAddress(address) && posix::ReadPciDevice(root, address, &dev);
    Output o;
    o.device.deviceName = posix::Widen(c.name);
    if (isPci) {
      // Connectors of one card share a PCI address, so the adapter's name is looked up once and
      // then reused.
      auto named = adapterNames.find(address);
      if (named == adapterNames.end()) named = adapterNames.emplace(address, AdapterDescription(root, dev)).first;
      o.device.deviceString = posix::Widen(named->second);
    }
    bool connected = posix::ReadTrimmed(c.dir + "/status") == "connected";
    bool enabled = posix::ReadTrimmed(c.dir + "/enabled") == "enabled";
    // A connected but disabled output does not count as part of the desktop, though it can still
    // get a mode below.
    if (connected && enabled) o.device.stateFlags |= kDisplayAttachedToDesktop;
    std::uint32_t w = 0, h = 0;
    // The first line of the list is reported as the mode; an empty or malformed line leaves
    // hasMode false.
    if (connected && ParseModeLine(posix::ReadFirstLine(c.dir + "/modes"), &w, &h)) {
      o.hasMode = true;
      o.mode.width = w;
      o.mode.height = h;
      o.mode.bitsPerPixel = 32;  // the console's XRGB8888 framebuffer
      o.mode.logPixels = 96;     // no desktop scale without a display server
      if (auto edid = posix::ReadWholeFile(c.dir + "/edid", 4096)) o.mode.frequency = EdidRefresh(*edid, w, h);
    }
    // The first attached output on the adapter the machine booted with becomes primary. If there
    // is none, EnsurePrimary falls back to the first attached output on any card.
    if (isPci && dev.bootVga && (o.device.stateFlags & kDisplayAttachedToDesktop)) {
      bool first = std::none_of(outputs.begin(), outputs.end(),
                                [](const Output& x) { return x.device.stateFlags & kDisplayPrimaryDevice; });
      if (first) o.device.stateFlags |= kDisplayPrimaryDevice;
    }
    outputs.push_back(std::move(o));
  }
  EnsurePrimary(outputs);
  return outputs;
}

// --- X11 / RandR ------------------------------------------------------------

struct XApi {
  // The pointers below may be called only while this is true; they have no initializers of their
  // own, and after a failed load they may point into an unloaded library.
  bool ok = false;
  decltype(&XOpenDisplay) OpenDisplay;
  decltype(&XCloseDisplay) CloseDisplay;
  decltype(&XDefaultRootWindow) GetDefaultRootWindow;
  decltype(&XDefaultScreen) GetDefaultScreen;
  decltype(&XDefaultDepth) GetDefaultDepth;
  decltype(&XDisplayWidth) GetDisplayWidth;
  decltype(&XDisplayHeight) GetDisplayHeight;
  decltype(&XListPixmapFormats) ListPixmapFormats;
  decltype(&XFree) Free;
  decltype(&XResourceManagerString) ResourceManagerString;
  decltype(&XSetErrorHandler) SetErrorHandler;
  decltype(&XRRQueryExtension) RRQueryExtension;
  decltype(&XRRQueryVersion) RRQueryVersion;
  decltype(&XRRGetScreenResourcesCurrent) RRGetScreenResourcesCurrent;
  decltype(&XRRFreeScreenResources) RRFreeScreenResources;
  decltype(&XRRGetOutputInfo) RRGetOutputInfo;
  decltype(&XRRFreeOutputInfo) RRFreeOutputInfo;
  decltype(&XRRGetCrtcInfo) RRGetCrtcInfo;
  decltype(&XRRFreeCrtcInfo) RRFreeCrtcInfo;
  decltype(&XRRGetOutputPrimary) RRGetOutputPrimary;
};

// The outcome of the first call is final: if a library or function is missing then, ok stays false
// for the rest of the process and no later call tries again.
const XApi& LoadXApi() {
  static XApi api;
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept loaded for the life of the process once every function is found.
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void* xrandr = x11 ? ::dlopen("libXrandr.so.2", RTLD_NOW | RTLD_LOCAL) : nullptr;
    auto unload = [&] {
      if (xrandr) ::dlclose(xrandr);
      if (x11) ::dlclose(x11);
    };
    if (!x11 || !xrandr) return unload();
    bool ok = true;
    // The cast takes its type from the field being filled. A missing symbol clears ok, but the
    // remaining lookups still run.
    auto load = [&](void* lib, auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      ok = ok && fn != nullptr;
    };
    load(x11, api.OpenDisplay, "XOpenDisplay");
    load(x11, api.CloseDisplay, "XCloseDisplay");
    load(x11, api.GetDefaultRootWindow, "XDefaultRootWindow");
    load(x11, api.GetDefaultScreen, "XDefaultScreen");
    load(x11, api.GetDefaultDepth, "XDefaultDepth");
    load(x11, api.GetDisplayWidth, "XDisplayWidth");
    load(x11, api.GetDisplayHeight, "XDisplayHeight");
    load(x11, api.ListPixmapFormats, "XListPixmapFormats");
    load(x11, api.Free, "XFree");
    load(x11, api.ResourceManagerString, "XResourceManagerString");
    load(x11, api.SetErrorHandler, "XSetErrorHandler");
    load(xrandr, api.RRQueryExtension, "XRRQueryExtension");
    load(xrandr, api.RRQueryVersion, "XRRQueryVersion");
    load(xrandr, api.RRGetScreenResourcesCurrent, "XRRGetScreenResourcesCurrent");
    load(xrandr, api.RRFreeScreenResources, "XRRFreeScreenResources");
    load(xrandr, api.RRGetOutputInfo, "XRRGetOutputInfo");
    load(xrandr, api.RRFreeOutputInfo, "XRRFreeOutputInfo");
    load(xrandr, api.RRGetCrtcInfo, "XRRGetCrtcInfo");
    load(xrandr, api.RRFreeCrtcInfo, "XRRFreeCrtcInfo");
    load(xrandr, api.RRGetOutputPrimary, "XRRGetOutputPrimary");
    api.ok = ok;
    if (!ok) unload();  // an incomplete library is not used
  });
  return api;
}

std::mutex g_xMutex;  // one X snapshot at a time
// Our connection while a snapshot is being taken, null otherwise. It is written under g_xMutex,
// but the error handler reads it without that lock, hence the atomic.
std::atomic<Display*> g_xOwn{nullptr};
// Read by the handler on whichever thread reports an X error.
std::atomic<XErrorHandler> g_xPreviousHandler{nullptr};

// Errors on our own connection (an output unplugged mid-query) are ignored;
// others go to the handler that was installed before.
int IgnoreOwnErrors(Display* d, XErrorEvent* e) {
  if (d == g_xOwn.load()) return 0;
  XErrorHandler previous = g_xPreviousHandler.load();
  return previous ? previous(d, e) : 0;
}

// The desktop's logical DPI: the Xft.dpi resource, else 96.
std::uint16_t XLogicalDpi(const XApi& x, Display* dpy) {
  const char* resources = x.ResourceManagerString(dpy);
  if (!resources) return 96;
  std::string_view text = resources;
  // The key counts only at the start of the text or right after a newline, so a longer key that
  // merely ends in "Xft.dpi:" is passed over.
  std::size_t at = text.find("Xft.dpi:");
  while (at != std::string_view::npos && at != 0 && text[at - 1] != '\n') at = text.find("Xft.dpi:", at + 1);
  if (at == std::string_view::npos) return 96;
  std::string_view value = text.substr(at + 8);
  value = value.substr(0, value.find('\n'));
  auto dpi = posix::ParseDecimal(value);
  // The range check makes the rounded value fit 16 bits: 143.6 becomes 144, while 0, 10000 or text
  // that is not a number gives 96.
  return dpi && *dpi >= 1 && *dpi < 10000 ? static_cast<std::uint16_t>(std::lround(*dpi)) : 96;
}

// Depth counts the colour bits, whereas a pixel may take more room: depth 24 is commonly stored in
// 32 bits. If the server lists no format for the depth, the depth itself is returned.
std::uint32_t XBitsPerPixel(const XApi& x, Display* dpy, int depth) {
  int count = 0;
  XPixmapFormatValues* formats = x.ListPixmapFormats(dpy, &count);
  std::uint32_t bpp = static_cast<std::uint32_t>(depth);
  for (int i = 0; formats && i < count; ++i)
    if (formats[i].depth == depth) bpp = static_cast<std::uint32_t>(formats[i].bits_per_pixel);
  if (formats) x.Free(formats);
  return bpp;
}

// False means that no X snapshot could be taken, and *result is then untouched. Past the opened
// display there is no early return, so the connection is closed and the error handler restored on
// the way out.
bool X11Outputs(const char* displayName, std::vector<Output>* result) {
  const XApi& x = LoadXApi();
  if (!x.ok) return false;
  if (!displayName && !std::getenv("DISPLAY")) return false;
  std::lock_guard<std::mutex> lock(g_xMutex);
  Display* dpy = x.OpenDisplay(displayName);
  if (!dpy) return false;
  // Set before the handler is installed, so that the handler recognises this connection from its
  // first error on.
  g_xOwn.store(dpy);
  g_xPreviousHandler.store(x.SetErrorHandler(IgnoreOwnErrors));

  std::string adapter;
  // The first display controller names every output, since outputs are not matched to adapters
  // here; without a controller the description stays empty.
  std::vector<posix::PciDevice> adapters = posix::ListDisplayControllers({});
  if (!adapters.empty()) adapter = AdapterDescription({}, adapters.front());
  int screen = x.GetDefaultScreen(dpy);
  int depth = x.GetDefaultDepth(dpy, screen);
  std::uint32_t bpp = XBitsPerPixel(x, dpy, depth);
  std::uint16_t dpi = XLogicalDpi(x, dpy);

  std::vector<Output> outputs;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  XRRScreenResources* res = nullptr;
  // The two calls used below, for current resources and for the primary output, need RandR 1.3.
  // Version 1.2 fails this test and leaves res null, which leads to the single-screen fallback.
  if (x.RRQueryExtension(dpy, &eventBase, &errorBase) && x.RRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 3))) {
    res = x.RRGetScreenResourcesCurrent(dpy, x.GetDefaultRootWindow(dpy));
  }
  if (res) {
    RROutput primary = x.RRGetOutputPrimary(dpy, x.GetDefaultRootWindow(dpy));
    for (int i = 0; i < res->noutput; ++i) {
      XRROutputInfo* info = x.RRGetOutputInfo(dpy, res, res->outputs[i]);
      if (!info) continue;
      Output o;
      o.device.deviceName = posix::Widen(std::string_view(info->name, static_cast<std::size_t>(info->nameLen)));
      o.device.deviceString = posix::Widen(adapter);
      // An output that is unplugged or driven by no CRTC is still listed by name, but without a
      // mode or the attached flag.
      if (info->connection == RR_Connected && info->crtc) {
        if (XRRCrtcInfo* crtc = x.RRGetCrtcInfo(dpy, res, info->crtc)) {
          if (crtc->mode) {
            o.device.stateFlags |= kDisplayAttachedToDesktop;
            if (res->outputs[i] == primary) o.device.stateFlags |= kDisplayPrimaryDevice;
            o.hasMode = true;
            o.mode.width = crtc->width;
            o.mode.height = crtc->height;
            o.mode.bitsPerPixel = bpp;
            o.mode.logPixels = dpi;
            for (int m = 0; m < res->nmode; ++m) {
              const XRRModeInfo& mi = res->modes[m];
              if (mi.id != crtc->mode) continue;
              // Doublescan draws each line twice, and interlace sends half the lines per field. A
              // 74250000 Hz clock with 2200 x 1125 totals, interlaced, gives 74250000 / (2200 x
              // 562.5) = 60 Hz.
              double vTotal = mi.vTotal;
              if (mi.modeFlags & RR_DoubleScan) vTotal *= 2;
              if (mi.modeFlags & RR_Interlace) vTotal /= 2;
              if (mi.hTotal && vTotal > 0)
                o.mode.frequency =
                    static_cast<std::uint32_t>(std::lround(static_cast<double>(mi.dotClock) / (mi.hTotal * vTotal)));
            }
          }
          x.RRFreeCrtcInfo(crtc);
        }
      }
      x.RRFreeOutputInfo(info);
      outputs.push_back(std::move(o));
    }
    x.RRFreeScreenResources(res);
  }
  if (outputs.empty()) {
    // A server without RandR: its default screen as one display.
    Output o;
    o.device.deviceName = u"screen" + posix::Widen(std::to_string(screen));
    o.device.deviceString = posix::Widen(adapter);
    o.device.stateFlags = kDisplayAttachedToDesktop | kDisplayPrimaryDevice;
    o.hasMode = true;
    o.mode.width = static_cast<std::uint32_t>(x.GetDisplayWidth(dpy, screen));
    o.mode.height = static_cast<std::uint32_t>(x.GetDisplayHeight(dpy, screen));
    o.mode.bitsPerPixel = bpp;
    o.mode.logPixels = dpi;
    outputs.push_back(std::move(o));
  }
  // Closing comes before the handler is restored, because XCloseDisplay can still deliver pending
  // errors of this connection.
  x.CloseDisplay(dpy);
  // Put the previous handler back, unless the host installed one of its own meanwhile.
  XErrorHandler current = x.SetErrorHandler(g_xPreviousHandler.load());
  // Setting a handler returns the one it replaced. If that was not ours, the host's handler has
  // just been displaced and is put back.
  if (current != IgnoreOwnErrors) x.SetErrorHandler(current);
  g_xPreviousHandler.store(nullptr);
  // A later connection could be allocated at the same address; a stale pointer here would hide its
  // errors.
  g_xOwn.store(nullptr);
  EnsurePrimary(outputs);
  *result = std::move(outputs);
  return true;
}

}  // namespace

std::unique_ptr<DisplayDeviceSource> OpenX11DisplayDevices(const char* display) {
  std::vector<Output> outputs;
  if (!X11Outputs(display, &outputs)) return nullptr;
  return std::make_unique<SnapshotSource>(std::move(outputs));
}

std::unique_ptr<DisplayDeviceSource> OpenDrmDisplayDevices(const std::string& root) {
  return std::make_unique<SnapshotSource>(DrmOutputs(root));
}

// The DRM source is returned even when it holds no outputs, so the result is not null and
// GetSystemMetrics uses it without a check.
std::unique_ptr<DisplayDeviceSource> OpenDisplayDevices() {
  if (auto x = OpenX11DisplayDevices()) return x;
  return OpenDrmDisplayDevices({});
}

// Each screen size query takes a fresh snapshot, so width and height asked for in turn come from
// two snapshots. The tablet query is answered without opening a display.
int GetSystemMetrics(int index) {
  if (index == kSmTabletPc) return IsTabletChassis() ? 1 : 0;
  if (index != kSmCxScreen && index != kSmCyScreen) return 0;
  std::unique_ptr<DisplayDeviceSource> source = OpenDisplayDevices();
  DisplayDevice device;
  for (std::uint32_t i = 0; source->EnumDevice(i, &device); ++i) {
    if ((device.stateFlags & kDisplayPrimaryDevice) == 0) continue;
    DisplayMode mode;
    if (!source->CurrentMode(device.deviceName, &mode)) return 0;
    return static_cast<int>(index == kSmCxScreen ? mode.width : mode.height);
  }
  return 0;
}

}  // namespace gat::platform

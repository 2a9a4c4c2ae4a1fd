#include "config/tracker_config.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "config/identity.h"
#include "platform/ini_file.h"
#include "platform/module_path.h"
#include "platform/registry_wait.h"
#include "platform/version_info.h"
#include "text/trace.h"
#include "text/wchar_class.h"

namespace gat {
namespace {

// GetModuleFileNameW's buffer: longer paths are cut as Windows cuts them.
constexpr std::size_t kModulePathBufferUnits = 32780;
constexpr std::uint32_t kFirstSettingBufferUnits = 255;
// Checked before doubling. From 255 the last size below this cap is 1,069,547,520, so the largest
// buffer is 2,139,095,040 units and the 32-bit size never wraps.
constexpr std::uint32_t kMaxSettingBufferUnits = 1u << 30;

// Assigns all four fields each time, so after a reload nothing survives from the previous file: a
// key missing from the new one gives its default.
void ReadGa4Settings(TrackerConfig& config, const std::u16string& file) {
  config.m_ga4MeasurementId = ReadSettingText(u"GA4", u"MeasurementId", u"", file);
  config.m_ga4ApiSecret = ReadSettingText(u"GA4", u"ApiSecret", u"", file);
  config.m_ga4Url = ReadSettingText(u"GA4", u"URL", kDefaultGa4CollectionUrl, file);
  config.m_ga4Currency = ReadSettingText(u"GA4", u"Currency", u"", file);
}

void ReadConsentMode(TrackerConfig& config, const std::u16string& file) {
  const std::u16string text = ReadSettingText(u"Consent", u"Mode", u"", file);
  std::u16string lower;
  for (char16_t c : text) lower.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
  if (lower.empty() || lower == u"granted") {
    config.m_consentMode = ConsentValue::kGranted;
  } else if (lower == u"pending") {
    config.m_consentMode = ConsentValue::kNotAsked;
  } else if (lower == u"denied") {
    config.m_consentMode = ConsentValue::kDenied;
  } else {
    config.m_consentMode = ConsentValue::kGranted;
    platform::Trace(platform::kTraceError, u"Setting Consent/Mode=%s is not understood; granted is used", text.c_str());
  }
}

// One unit an amount may be written with, and what it multiplies by.
struct AmountUnit {
  std::u16string_view name;  // compared without regard to ASCII case
  std::uint64_t factor;
};

// A setting's amount and what is done with the values it may not take.
struct AmountBounds {
  std::uint32_t defaultValue;
  std::uint32_t floor;
  std::uint32_t ceiling;
  bool zeroIsDefault;  // 0 means the default rather than the floor
};

// Decimal digits, then optionally blanks and one of units (none: the bare
// number); saturates at the largest value. Nothing for anything else: a
// sign, a fraction, an exponent, an unknown unit.
std::optional<std::uint64_t> ParseAmount(std::u16string_view text, std::span<const AmountUnit> units) {
  std::size_t at = 0;
  std::uint64_t value = 0;
  for (; at < text.size() && platform::AsciiIsDigit(text[at]); ++at) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[at] - u'0');
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  if (at == 0) return std::nullopt;  // no digits: "", "-5", "abc", ".5"
  while (at < text.size() && platform::AsciiIsSpace(text[at])) ++at;
  const std::u16string_view unit = text.substr(at);
  if (unit.empty()) return value;
  for (const AmountUnit& known : units) {
    if (known.name.size() == unit.size() &&
        platform::U16CompareNoCaseN(known.name.data(), unit.data(), unit.size()) == 0) {
      return value > UINT64_MAX / known.factor ? UINT64_MAX : value * known.factor;
    }
  }
  return std::nullopt;  // "4X", "1e6", "2.5"
}

// The units a size or a time of the "Delivery" section may carry; a number
// without one counts bytes or milliseconds.
constexpr AmountUnit kSizeUnits[] = {{u"K", 1u << 10}, {u"KB", 1u << 10}, {u"KiB", 1u << 10},
                                     {u"M", 1u << 20}, {u"MB", 1u << 20}, {u"MiB", 1u << 20},
                                     {u"G", 1u << 30}, {u"GB", 1u << 30}, {u"GiB", 1u << 30}};
constexpr AmountUnit kTimeUnits[] = {{u"ms", 1}, {u"s", 1000}, {u"min", 60000}};

// A size or time setting: a missing or empty value is the default; one that
// is not an amount is refused (the default, traced); one outside the bounds
// is raised or lowered to the nearer bound (traced).
std::uint32_t ReadAmountSetting(const char16_t* key, std::span<const AmountUnit> units, const AmountBounds& bounds,
                                const std::u16string& file) {
  const std::u16string text = ReadSettingText(u"Delivery", key, u"", file);
  if (text.empty()) return bounds.defaultValue;
  const std::optional<std::uint64_t> amount = ParseAmount(text, units);
  if (!amount) {
    platform::Trace(platform::kTraceError, u"Setting Delivery/%s=%s is not understood; %u is used", key, text.c_str(),
                    bounds.defaultValue);
    return bounds.defaultValue;
  }
  if (*amount == 0 && bounds.zeroIsDefault) return bounds.defaultValue;
  if (*amount < bounds.floor || *amount > bounds.ceiling) {
    const std::uint32_t clamped = *amount < bounds.floor ? bounds.floor : bounds.ceiling;
    platform::Trace(platform::kTraceError, u"Setting Delivery/%s=%s is out of bounds; %u is used", key, text.c_str(),
                    clamped);
    return clamped;
  }
  return static_cast<std::uint32_t>(*amount);
}

void ReadDeliverySettings(TrackerConfig& config, const std::u16string& file) {
  using Settings = DeliverySettings;
  DeliverySettings& delivery = config.m_delivery;
  delivery.durable = ReadSettingInt(u"Delivery", u"Durable", 0, file) == 1;
  delivery.spoolLimit =
      ReadAmountSetting(u"SpoolLimit", kSizeUnits,
                        {Settings::kDefaultSpoolLimit, Settings::kMinSpoolLimit, Settings::kMaxSpoolLimit, true}, file);
  delivery.retryMinMs =
      ReadAmountSetting(u"RetryMin", kTimeUnits,
                        {Settings::kDefaultRetryMinMs, Settings::kMinRetryMs, Settings::kMaxRetryMs, false}, file);
  delivery.retryMaxMs =
      ReadAmountSetting(u"RetryMax", kTimeUnits,
                        {Settings::kDefaultRetryMaxMs, Settings::kMinRetryMs, Settings::kMaxRetryMs, false}, file);
  delivery.stopFlushMs = ReadAmountSetting(u"StopFlush", kTimeUnits, {0, 0, Settings::kMaxStopFlushMs, false}, file);
  if (delivery.retryMaxMs < delivery.retryMinMs) delivery.retryMaxMs = delivery.retryMinMs;
}

// A process-wide text computed at first use; an empty result is computed
// again at the next use.
class CachedText {
 public:
  template <typename Compute>
  std::u16string Get(Compute compute) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Computed with the lock held, so threads racing for the first value do the work once. The
    // mutex is not recursive: compute must never call Get on the same object.
    if (m_value.empty()) m_value = compute();
    return m_value;
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_value.clear();
  }

 private:
  std::mutex m_lock;
  std::u16string m_value;
};

// A function-local static is built at the first call, with thread-safe initialisation, so it does
// not depend on the order in which other globals are built.
CachedText& ProgramDirectoryCache() {
  static CachedText cache;
  return cache;
}
CachedText& ExecutablePathCache() {
  static CachedText cache;
  return cache;
}
CachedText& ExecutableVersionCache() {
  static CachedText cache;
  return cache;
}

std::u16string ModuleFileName() {
  std::u16string path = platform::ExecutablePath();
  // One unit of the buffer is kept for the terminator, so at most 32779 units of path remain.
  if (path.size() > kModulePathBufferUnits - 1) path.resize(kModulePathBufferUnits - 1);
  return path;
}

// The result refers either to file or to storage, so both must outlive its use. It can still be
// empty when no default file is known.
const std::u16string& OrDefaultFile(const std::u16string& file, std::u16string& storage) {
  if (!file.empty()) return file;
  storage = GetDefaultSettingsFile();
  return storage;
}

void AppendHexWord(std::u16string& out, std::uint16_t word) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  // Highest digit first and always four digits: 0x0409 gives "0409".
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(word >> shift) & 0xF]);
}

}  // namespace

std::size_t LastPathSeparator(std::u16string_view path) noexcept { return path.find_last_of(u"/\\"); }

std::u16string GetProgramDirectory() {
  return ProgramDirectoryCache().Get([] {
    const std::u16string path = ModuleFileName();
    const std::size_t cut = LastPathSeparator(path);
    // The separator is kept so that a file name can be appended directly: "/opt/app/host" is cut
    // at index 8 and gives "/opt/app/".
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
  });
}

std::u16string GetDefaultSettingsFile() {
  // Without a known program directory there is no default file: reads give
  // their defaults and writes fail rather than land in the working directory.
  const std::u16string dir = GetProgramDirectory();
  return dir.empty() ? std::u16string() : dir + kSettingsFileName;
}

std::u16string GetExecutablePath() { return ExecutablePathCache().Get(ModuleFileName); }

std::u16string GetExecutableProductVersion() {
  // Runs with the version cache's lock held and then takes the path cache's lock. Code that takes
  // both must keep this order, or two threads could deadlock.
  return ExecutableVersionCache().Get([] { return ReadProductVersion(GetExecutablePath()); });
}

void ResetConfigCachesForTesting() {
  ProgramDirectoryCache().Reset();
  // The path is cleared before the version. The other way round, a call in between could fill the
  // version again from the old path.
  ExecutablePathCache().Reset();
  ExecutableVersionCache().Reset();
}

std::u16string ReadSettingText(const std::u16string& section, const std::u16string& key,
                               const std::u16string& defaultValue, const std::u16string& file) {
  std::u16string storage;
  const std::u16string& path = OrDefaultFile(file, storage);
  std::vector<char16_t> buffer;
  std::uint32_t size = kFirstSettingBufferUnits;
  std::uint32_t count = 0;
  for (;;) {
    buffer.assign(size, 0);
    count = platform::GetPrivateProfileString(section, key, defaultValue.c_str(), buffer.data(), size, path);
    // A count of size-1 means the value may have been cut: read again with
    // twice the room.
    if (count != size - 1 || size >= kMaxSettingBufferUnits) break;
    // A 300-unit value fills the first buffer with count 254, then fits in 510 and ends the loop.
    // A value of exactly 254 units costs one extra read.
    size *= 2;
  }
  std::u16string text(buffer.data(), count);
  // The text ends at the first NUL even if count reaches further, so no setting carries embedded
  // terminators.
  const std::size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

std::uint32_t ReadSettingInt(const std::u16string& section, const std::u16string& key, std::uint32_t defaultValue,
                             const std::u16string& file) {
  std::u16string storage;
  return platform::GetPrivateProfileInt(section, key, defaultValue, OrDefaultFile(file, storage));
}

bool WriteSetting(const std::u16string& section, const std::u16string& key, const std::u16string& value,
                  const std::u16string& file) {
  std::u16string storage;
  const std::u16string& path = OrDefaultFile(file, storage);
  if (path.empty()) return false;
  return platform::WritePrivateProfileString(section, key, value, path);
}

// Builds the query path from the first translation, language before code page: 0x0409 and 0x04B0
// with "ProductName" give "\StringFileInfo\040904b0\ProductName". A string present only under a
// later translation is not found.
std::u16string ReadVersionString(const std::u16string& path, const std::u16string& name) {
  platform::VersionResource resource;
  if (!resource.Load(path)) return {};
  const std::vector<platform::VersionTranslation> translations = resource.Translations();
  if (translations.empty()) return {};
  std::u16string block = u"\\StringFileInfo\\";
  AppendHexWord(block, translations.front().language);
  AppendHexWord(block, translations.front().codePage);
  block += u"\\";
  block += name;
  return resource.QueryString(block).value_or(std::u16string());
}

std::u16string ReadProductVersion(const std::u16string& path) {
  std::u16string version = ReadVersionString(path, u"ProductVersion");
  // Only the commas change, spaces stay: "1, 2, 0, 5" becomes "1. 2. 0. 5".
  for (char16_t& c : version)
    if (c == u',') c = u'.';
  return version;
}

// The delegated constructor has finished before LoadIdentity runs, so m_modulePath is already set
// when the client id is looked up.
TrackerConfig::TrackerConfig() : TrackerConfig(WithoutIdentity{}) { LoadIdentity(); }

void TrackerConfig::LoadIdentity() {
  // The identity's store accesses share one wait for a locked store.
  const platform::RegistryWaitScope storeWait;
  m_userId = GetUserId(std::u16string());
  LoadClientId(*this);
  LoadUserChoice();
}

namespace {
// The user's recorded choice over what a settings file says.
void ApplyUserChoice(TrackerConfig& config) {
  // Sequentially consistent with the choice's store: a reload on one thread
  // and LoadUserChoice on another end with the choice in force.
  const TrackingChoice choice = config.m_userChoice.load();
  if (choice != TrackingChoice::kNone) config.m_enabled.store(choice == TrackingChoice::kOn);
}
}  // namespace

void TrackerConfig::LoadUserChoice() {
  const TrackingChoice choice = ReadUserTrackingChoice(GetExecutablePath());
  m_userChoice.store(choice);
  ApplyUserChoice(*this);
  if (choice == TrackingChoice::kOff) {
    platform::Trace(platform::kTraceError,
                    u"Tracking is off: this user opted out (SetEnabled(false), kept in the user's own store); nothing "
                    u"is sent until SetEnabled(true)");
  } else if (choice == TrackingChoice::kOn) {
    platform::Trace(platform::kTraceInfo,
                    u"Tracking is on: this user opted in (SetEnabled(true)), whatever Enabled says");
  }
}

TrackerConfig::TrackerConfig(WithoutIdentity) {
  const std::u16string none;
  m_url = ReadSettingText(u"UA", u"URL", kDefaultCollectionUrl, none);
  m_version = ReadSettingText(u"UA", u"Version", u"1", none);
  m_id = ReadSettingText(u"UA", u"Id", none, none);
  m_userId.clear();
  m_clientId.clear();
  m_modulePath = GetExecutablePath();
  m_productVersion = GetExecutableProductVersion();
  m_configPath = GetDefaultSettingsFile();
  m_phash = ReadSettingText(u"install", u"phash", none, none);
  m_language = ReadSettingText(u"install", u"language", none, none);
  m_regKey = ReadSettingText(u"install", u"RegKey", none, none);
  m_installType = ReadSettingText(u"install", u"InstallType", none, none);
  m_enabled.store(ReadSettingInt(u"UA", u"Enabled", 0, none) == 1, std::memory_order_relaxed);
  m_debug = ReadSettingInt(u"UA", u"Debug", 0, none) == 1;
  m_pingTimeOut = ReadSettingInt(u"UA", u"PingTimeOut", 300000, none);
  m_sendTimeOut = ReadSettingInt(u"UA", u"SendTimeOut", 150, none);
  m_productTrackingName.clear();
  ReadGa4Settings(*this, none);
  ReadDeliverySettings(*this, none);
  ReadConsentMode(*this, none);
}

bool TrackerConfig::ReloadForModule(const std::u16string& path, ClientIdReload clientId) {
  if (path.empty() || !platform::PathExists(path)) return false;
  m_modulePath = path;
  // The settings file beside the module; a bare file name lies in the
  // working directory, like the module itself.
  const std::size_t cut = LastPathSeparator(path);
  std::u16string settings =
      cut == std::u16string::npos ? std::u16string(kSettingsFileName) : path.substr(0, cut + 1) + kSettingsFileName;
  if (!platform::PathExists(settings)) settings.clear();
  m_configPath = settings;
  m_productVersion = ReadProductVersion(m_modulePath);
  m_url = ReadSettingText(u"UA", u"URL", kDefaultCollectionUrl, m_configPath);
  m_version = ReadSettingText(u"UA", u"Version", u"1", m_configPath);
  m_id = ReadSettingText(u"UA", u"Id", u"", m_configPath);
  m_phash = ReadSettingText(u"install", u"phash", u"", m_configPath);
  m_enabled.store(ReadSettingInt(u"UA", u"Enabled", 0, m_configPath) == 1, std::memory_order_relaxed);
  ApplyUserChoice(*this);
  m_language = ReadSettingText(u"install", u"language", u"", m_configPath);
  ReadGa4Settings(*this, m_configPath);
  ReadDeliverySettings(*this, m_configPath);
  if (clientId == kReloadClientId) LoadClientId(*this);
  return true;
}

// Each source is consulted only while the result is still empty, and the member is assigned once
// at the end. The fallbacks use the current m_configPath and m_modulePath, so a reload for a
// module has to come first for its names to count.
void TrackerConfig::ResolveProductTrackingName(const std::u16string& name) {
  std::u16string resolved = name;
  if (resolved.empty()) resolved = ReadSettingText(u"install", u"ProductTrackingName", u"", m_configPath);
  if (resolved.empty()) resolved = ReadSettingText(u"install", u"ProductName", u"", m_configPath);
  if (resolved.empty()) resolved = ReadVersionString(m_modulePath, u"ProductName");
  m_productTrackingName = std::move(resolved);
}

void TrackerConfig::SetEnabled(bool enabled) {
  m_enabled.store(enabled, std::memory_order_relaxed);
  m_userChoice.store(enabled ? TrackingChoice::kOn : TrackingChoice::kOff);
  const std::u16string value = enabled ? u"1" : u"0";
  // A user who may not write the install folder cannot change install.cfg:
  // the user's own store keeps the choice all the same.
  const bool enabledWritten = WriteSetting(u"UA", u"Enabled", value, u"");
  const bool trackingWritten = WriteSetting(u"install", u"tracking", value, u"");
  if (!enabledWritten || !trackingWritten) {
    platform::Trace(platform::kTraceError, u"tracking %s: %s not written", enabled ? u"on" : u"off",
                    GetDefaultSettingsFile().c_str());
  }
  if (!WriteUserTrackingChoice(GetExecutablePath(), enabled)) {
    platform::Trace(platform::kTraceError, u"tracking %s: the user's store not written", enabled ? u"on" : u"off");
  }
}

}  // namespace gat

#include "config/tracker_config.h"

#include <mutex>
#include <vector>

#include "config/identity.h"
#include "platform/ini_file.h"
#include "platform/module_path.h"
#include "platform/registry_wait.h"
#include "platform/version_info.h"
#include "text/trace.h"

namespace gat {
namespace {

// GetModuleFileNameW's buffer: longer paths are cut as Windows cuts them.
constexpr std::size_t kModulePathBufferUnits = 32780;
constexpr std::uint32_t kFirstSettingBufferUnits = 255;
constexpr std::uint32_t kMaxSettingBufferUnits = 1u << 30;

void ReadGa4Settings(TrackerConfig& config, const std::u16string& file) {
  config.m_ga4MeasurementId = ReadSettingText(u"GA4", u"MeasurementId", u"", file);
  config.m_ga4ApiSecret = ReadSettingText(u"GA4", u"ApiSecret", u"", file);
  config.m_ga4Url = ReadSettingText(u"GA4", u"URL", kDefaultGa4CollectionUrl, file);
  config.m_ga4Currency = ReadSettingText(u"GA4", u"Currency", u"", file);
}

void ReadDeliverySettings(TrackerConfig& config, const std::u16string& file) {
  DeliverySettings& delivery = config.m_delivery;
  delivery.durable = ReadSettingInt(u"Delivery", u"Durable", 0, file) == 1;
  delivery.spoolLimit = ReadSettingInt(u"Delivery", u"SpoolLimit", DeliverySettings::kDefaultSpoolLimit, file);
  delivery.stopFlushMs = ReadSettingInt(u"Delivery", u"StopFlush", 0, file);
  if (delivery.spoolLimit == 0) delivery.spoolLimit = DeliverySettings::kDefaultSpoolLimit;
  delivery.retryMinMs = ReadSettingInt(u"Delivery", u"RetryMin", DeliverySettings::kDefaultRetryMinMs, file);
  delivery.retryMaxMs = ReadSettingInt(u"Delivery", u"RetryMax", DeliverySettings::kDefaultRetryMaxMs, file);
  if (delivery.retryMaxMs < delivery.retryMinMs) delivery.retryMaxMs = delivery.retryMinMs;
}

// A process-wide text computed at first use; an empty result is computed
// again at the next use.
class CachedText {
 public:
  template <typename Compute>
  std::u16string Get(Compute compute) {
    std::lock_guard<std::mutex> guard(m_lock);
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
  if (path.size() > kModulePathBufferUnits - 1) path.resize(kModulePathBufferUnits - 1);
  return path;
}

const std::u16string& OrDefaultFile(const std::u16string& file, std::u16string& storage) {
  if (!file.empty()) return file;
  storage = GetDefaultSettingsFile();
  return storage;
}

void AppendHexWord(std::u16string& out, std::uint16_t word) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(word >> shift) & 0xF]);
}

}  // namespace

std::size_t LastPathSeparator(std::u16string_view path) noexcept { return path.find_last_of(u"/\\"); }

std::u16string GetProgramDirectory() {
  return ProgramDirectoryCache().Get([] {
    const std::u16string path = ModuleFileName();
    const std::size_t cut = LastPathSeparator(path);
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
  return ExecutableVersionCache().Get([] { return ReadProductVersion(GetExecutablePath()); });
}

void ResetConfigCachesForTesting() {
  ProgramDirectoryCache().Reset();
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
    size *= 2;
  }
  std::u16string text(buffer.data(), count);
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
  for (char16_t& c : version)
    if (c == u',') c = u'.';
  return version;
}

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
  m_userChoice.store(ReadUserTrackingChoice(GetExecutablePath()));
  ApplyUserChoice(*this);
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
}

void TrackerConfig::ReloadForModule(const std::u16string& path) {
  if (path.empty() || !platform::PathExists(path)) return;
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
  LoadClientId(*this);
}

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

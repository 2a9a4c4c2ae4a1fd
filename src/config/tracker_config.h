#pragma once
// TrackerConfig: the tracker's settings record, loaded from the settings file
// install.cfg beside the host's executable, from the executable's version
// resource and from the identity routines (identity.h).
//
// The record owns its texts; it has no lock of its own. The tracker guards
// m_productTrackingName with its m_configLock and m_clientId with its
// m_identityLock; m_enabled is a relaxed atomic flag so that the tracking
// thread may read it while a host thread switches it.
//
// The free functions below are the routines the record rests on. They may be
// called from any thread. Failures are results: a missing file, section, key,
// sidecar or executable path gives the documented default or empty text;
// WriteSetting reports a failed write as false. Paths are cut at their last
// "/" or "\" (native paths on Linux, Windows paths still understood).
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/user_choice.h"

namespace gat {

// Collection endpoint used when "UA"/"URL" is not set.
inline constexpr char16_t kDefaultCollectionUrl[] = u"https://www.google-analytics.com/collect";
// GA4 collection endpoint used when "GA4"/"URL" is not set.
inline constexpr char16_t kDefaultGa4CollectionUrl[] = u"https://www.google-analytics.com/mp/collect";
// File name of the settings file.
inline constexpr char16_t kSettingsFileName[] = u"install.cfg";

// Durable delivery, section "Delivery" (docs/durable.md): off by default.
// Read at construction and by ReloadForModule; the tracking thread uses the
// values it finds when it starts.
// SpoolLimit, RetryMin and RetryMax are amounts: a size in
// bytes or with K, M or G (binary multiples), a time in milliseconds or with
// ms, s or min. A value that is not an amount gives the default; one outside
// the bounds below gives the nearer bound.
struct DeliverySettings {
  static constexpr std::uint32_t kDefaultSpoolLimit = 4u << 20;  // bytes
  static constexpr std::uint32_t kMinSpoolLimit = 8u << 10;      // a v1 hit of the largest size
  static constexpr std::uint32_t kMaxSpoolLimit = 1u << 30;
  static constexpr std::uint32_t kDefaultRetryMinMs = 2000;
  static constexpr std::uint32_t kDefaultRetryMaxMs = 300000;
  static constexpr std::uint32_t kMinRetryMs = 100;      // RetryMin and RetryMax
  static constexpr std::uint32_t kMaxRetryMs = 3600000;  // one hour, as for Retry-After
  static constexpr std::uint32_t kMaxStopFlushMs = 60000;

  bool durable = false;                           // "Durable" = 1
  std::uint32_t spoolLimit = kDefaultSpoolLimit;  // "SpoolLimit"; 0: the default
  std::uint32_t retryMinMs = kDefaultRetryMinMs;  // "RetryMin": first back-off, ms
  std::uint32_t retryMaxMs = kDefaultRetryMaxMs;  // "RetryMax": longest back-off, ms (at least RetryMin)
  // "StopFlush" (an amount of time, up to a minute): at a stop, how long
  // queued hits are still sent before the session end; 0: they are dropped.
  // Not used in durable mode, where they stay in the spool.
  std::uint32_t stopFlushMs = 0;
};

class TrackerConfig {
 public:
  // Reads every setting from the default settings file, the executable's
  // version resource and the identity routines, in the documented order,
  // and loads or creates the client id.
  TrackerConfig();
  // The same without the identity: every setting is read, m_userId and
  // m_clientId stay empty until LoadIdentity (which reaches the id stores).
  struct WithoutIdentity {};
  explicit TrackerConfig(WithoutIdentity);
  // What the default constructor does after the settings: the user id, then
  // the client id loaded or created for m_modulePath, then LoadUserChoice.
  void LoadIdentity();
  // Reads the current user's own tracking choice for the executable
  // (user_choice.h); when there is one, it sets m_enabled, and it keeps
  // winning over "UA"/"Enabled" at every ReloadForModule.
  void LoadUserChoice();
  TrackerConfig(const TrackerConfig&) = delete;
  TrackerConfig& operator=(const TrackerConfig&) = delete;

  // Points the record at the module file path: its path, its product
  // version, the install.cfg beside it (empty m_configPath when there is
  // none, so the default settings file is read) and a reload of URL,
  // Version, Id, phash, Enabled, language and the client id. An empty path
  // or one that does not exist changes nothing; true when the record was
  // reloaded. kKeepClientId leaves the client id as it is, for a caller that
  // loads it for the new path itself (outside its locks).
  enum ClientIdReload { kReloadClientId, kKeepClientId };
  bool ReloadForModule(const std::u16string& path, ClientIdReload clientId = kReloadClientId);

  // m_productTrackingName becomes the first non-empty of: name,
  // "install"/"ProductTrackingName" and "install"/"ProductName" of
  // m_configPath, the "ProductName" of m_modulePath's version resource.
  void ResolveProductTrackingName(const std::u16string& name);

  // Sets m_enabled, writes "UA"/"Enabled" then "install"/"tracking" ("1" or
  // "0") into the default settings file, whatever m_configPath is, and
  // records the choice in the current user's store (user_choice.h), which
  // every user can write and which wins at the next start. A write that
  // fails is traced.
  void SetEnabled(bool enabled);

  std::u16string m_url;
  std::u16string m_version;
  std::u16string m_id;
  std::u16string m_userId;
  std::u16string m_clientId;
  std::u16string m_modulePath;
  std::u16string m_productVersion;
  std::u16string m_configPath;
  std::u16string m_phash;
  std::u16string m_language;
  std::u16string m_regKey;
  std::u16string m_installType;
  std::atomic<bool> m_enabled{false};
  std::atomic<TrackingChoice> m_userChoice{TrackingChoice::kNone};  // as LoadUserChoice or SetEnabled left it
  bool m_debug = false;
  std::uint32_t m_pingTimeOut = 300000;
  std::uint32_t m_sendTimeOut = 150;
  std::u16string m_productTrackingName;
  // The GA4 destination, section "GA4": "MeasurementId", "ApiSecret", "URL"
  // (default kDefaultGa4CollectionUrl) and "Currency" (of purchases; empty:
  // none). Read like the "UA" keys, at construction and by ReloadForModule.
  // The API secret is a setting, never built in and never traced.
  std::u16string m_ga4MeasurementId;
  std::u16string m_ga4ApiSecret;
  std::u16string m_ga4Url;
  std::u16string m_ga4Currency;
  DeliverySettings m_delivery;
  // "Consent"/"Mode": granted (the default), pending or denied; the
  // analytics consent in force until the user's recorded one or the host's
  // SetConsent replaces it. Read at construction only.
  ConsentValue m_consentMode = ConsentValue::kGranted;

  // The destinations in force: GA4 with a measurement id; MP v1 with a
  // tracking id, and also without one unless GA4 is configured (a file with
  // only "UA" settings behaves as it always did). Without either id the
  // tracker starts no thread at all (StartTracking), so nothing is sent.
  bool Ga4Configured() const { return !m_ga4MeasurementId.empty(); }
  bool V1Configured() const { return !m_id.empty() || m_ga4MeasurementId.empty(); }
};

// The directory of the process's executable with its trailing separator;
// cached for the process (computed again while it comes out empty).
std::u16string GetProgramDirectory();
// GetProgramDirectory() followed by install.cfg.
std::u16string GetDefaultSettingsFile();
// The executable's full path (cached like the program directory).
std::u16string GetExecutablePath();
// ReadProductVersion of the executable's path (cached likewise).
std::u16string GetExecutableProductVersion();

// One value of a settings file; an empty file means the default settings
// file. A value of any length is read in full (buffers of 255, 510, ...).
std::u16string ReadSettingText(const std::u16string& section, const std::u16string& key,
                               const std::u16string& defaultValue, const std::u16string& file);
// The value read as a non-negative decimal integer, or defaultValue.
std::uint32_t ReadSettingInt(const std::u16string& section, const std::u16string& key, std::uint32_t defaultValue,
                             const std::u16string& file);
// Writes or replaces one value; true when the file was written.
bool WriteSetting(const std::u16string& section, const std::u16string& key, const std::u16string& value,
                  const std::u16string& file);

// One string of a file's version resource, from its first translation;
// empty when the file, the resource, the translation or the string is absent.
std::u16string ReadVersionString(const std::u16string& path, const std::u16string& name);
// "ProductVersion" with every "," replaced by ".".
std::u16string ReadProductVersion(const std::u16string& path);

// For the diagnostic log (call it only while the log is on: it reads the
// settings file again): traces which settings file config was read from, or
// that none was found; each line of it that is not understood, with its
// number (a value with an inline comment, an Enabled or Debug that is not 0
// or 1, an Id that is not a tracking id, a MeasurementId that is not a
// measurement id, an unknown key of [UA] or [GA4], a line that is neither a
// section, a setting nor a comment); and the destinations in force. The
// value of a secret setting (ApiSecret, any key naming a secret, password
// or token) is written only as set or not set.
void TraceSettings(const TrackerConfig& config);

// Index of the last "/" or "\" in path, or npos.
std::size_t LastPathSeparator(std::u16string_view path) noexcept;

// Test support: forgets the three process-wide cached values so that a test
// can point the executable path somewhere else. Never called by the library.
void ResetConfigCachesForTesting();

}  // namespace gat

// The settings as the diagnostic log reports them: the file read, the lines
// a user most often gets wrong, the destinations in force.
#include <string>
#include <string_view>

#include "config/tracker_config.h"
#include "platform/ini_file.h"
#include "platform/module_path.h"
#include "text/trace.h"

namespace gat {
namespace {

using platform::IniLine;
using platform::kTraceError;
using platform::kTraceInfo;
using platform::Trace;

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

bool ContainsNoCase(std::u16string_view text, std::u16string_view part) {
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
  return false;
}

bool IsSecretKey(std::u16string_view key) {
  return ContainsNoCase(key, u"secret") || ContainsNoCase(key, u"password") || ContainsNoCase(key, u"token");
}

bool IsDigits(std::u16string_view text) {
  if (text.empty()) return false;
  for (char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// "UA-" digits "-" digits.
bool IsTrackingId(std::u16string_view id) {
  if (!id.starts_with(u"UA-")) return false;
  const std::u16string_view rest = id.substr(3);
  const std::size_t dash = rest.find(u'-');
  return dash != std::u16string_view::npos && IsDigits(rest.substr(0, dash)) && IsDigits(rest.substr(dash + 1));
}

// "G-" and letters or digits.
bool IsMeasurementId(std::u16string_view id) {
  if (!id.starts_with(u"G-") || id.size() == 2) return false;
  for (char16_t c : id.substr(2))
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))) return false;
  return true;
}

// A ";" or "#" that starts the value or follows a blank: the reader keeps it
// as part of the value.
bool HasInlineComment(std::u16string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if ((value[i] == u';' || value[i] == u'#') && (i == 0 || value[i - 1] == u' ' || value[i - 1] == u'\t')) {
      return true;
    }
  }
  return false;
}

constexpr std::u16string_view kUaKeys[] = {u"URL",   u"Version",     u"Id",         u"Enabled",
                                           u"Debug", u"PingTimeOut", u"SendTimeOut"};
constexpr std::u16string_view kGa4Keys[] = {u"MeasurementId", u"ApiSecret", u"URL", u"Currency"};

template <std::size_t N>
bool Known(const std::u16string_view (&keys)[N], std::u16string_view key) {
  for (std::u16string_view known : keys)
    if (EqualsNoCase(known, key)) return true;
  return false;
}

// The line as the log shows it: a secret's value is left out.
std::u16string Shown(const IniLine& line) {
  if (line.kind == IniLine::Kind::kKey && IsSecretKey(line.key)) {
    return line.key + (line.value.empty() ? u"= (not set)" : u"= (set, not shown)");
  }
  return line.text;
}

void Report(const std::u16string& path, const IniLine& line, const char16_t* why) {
  Trace(kTraceError, u"Settings %s line %u: %s: %s", path.c_str(), static_cast<unsigned>(line.number),
        Shown(line).c_str(), why);
}

void CheckLine(const std::u16string& path, const IniLine& line) {
  constexpr const char16_t* kHash = u"\"#\" does not start a comment; comments are lines that start with \";\"";
  if (line.kind == IniLine::Kind::kOther) {
    const std::size_t first = line.text.find_first_not_of(u" \t");
    if (first != std::u16string::npos && line.text[first] == u'#') {
      Report(path, line, kHash);
    } else if (line.section.empty()) {
      Report(path, line, u"ignored: it comes before the first [section]");
    } else {
      Report(path, line, u"not understood (neither [section], key=value nor a ; comment)");
    }
    return;
  }
  if (line.kind != IniLine::Kind::kKey) return;
  if (line.key.starts_with(u'#')) {
    Report(path, line, kHash);
    return;
  }
  const bool ua = EqualsNoCase(line.section, u"UA");
  const bool ga4 = EqualsNoCase(line.section, u"GA4");
  if (HasInlineComment(line.value)) {
    Report(
        path, line,
        u"the value has an inline comment, which is no comment there (a text keeps it, a number reads only its leading "
        u"digits); put comments on lines of their own");
    return;
  }
  if (ua && (EqualsNoCase(line.key, u"Enabled") || EqualsNoCase(line.key, u"Debug")) && line.value != u"0" &&
      line.value != u"1") {
    Report(path, line, u"not understood: only 1 switches it on (0 or nothing: off)");
  } else if (ua && (EqualsNoCase(line.key, u"PingTimeOut") || EqualsNoCase(line.key, u"SendTimeOut")) &&
             !line.value.empty() && !IsDigits(line.value)) {
    Report(path, line, u"not a number of milliseconds: only its leading digits are read");
  } else if (ua && EqualsNoCase(line.key, u"Id") && !line.value.empty() && !IsTrackingId(line.value)) {
    Report(path, line, u"not a tracking id (UA-<account>-<property>, such as UA-12345-6)");
  } else if (ga4 && EqualsNoCase(line.key, u"MeasurementId") && !line.value.empty() && !IsMeasurementId(line.value)) {
    Report(path, line, u"not a measurement id (G- and letters or digits, such as G-ABC123XYZ9)");
  } else if ((ua && !Known(kUaKeys, line.key)) || (ga4 && !Known(kGa4Keys, line.key))) {
    Report(path, line, u"unknown setting, ignored");
  }
}

}  // namespace

void TraceSettings(const TrackerConfig& config) {
  if (!platform::TraceEnabled()) return;
  const std::u16string path = config.m_configPath.empty() ? GetDefaultSettingsFile() : config.m_configPath;
  if (path.empty()) {
    Trace(kTraceError, u"Settings: the program's folder is unknown, no settings file was read");
  } else if (const std::optional<std::vector<IniLine>> lines = platform::ReadIniLines(path)) {
    Trace(kTraceInfo, u"Settings file read: %s", path.c_str());
    for (const IniLine& line : *lines) CheckLine(path, line);
  } else {
    Trace(kTraceError, u"Settings file not found: %s (install.cfg belongs beside the executable); defaults are used",
          path.c_str());
  }
  std::u16string destinations;
  if (config.V1Configured()) {
    destinations += u"MP v1 " + platform::UrlForTrace(config.m_url) + u" (tracking id " +
                    (config.m_id.empty() ? std::u16string(u"not set") : config.m_id) + u")";
  }
  if (config.Ga4Configured()) {
    if (!destinations.empty()) destinations += u", ";
    destinations += u"GA4 " + platform::UrlForTrace(config.m_ga4Url) + u" (measurement id " +
                    config.m_ga4MeasurementId + u", API secret " +
                    (config.m_ga4ApiSecret.empty() ? u"not set" : u"set") + u")";
  }
  if (config.m_id.empty() && !config.Ga4Configured()) destinations = u"none";
  Trace(kTraceInfo, u"Destinations: %s; durable delivery %s", destinations.c_str(),
        config.m_delivery.durable ? u"on" : u"off");
  if (config.m_id.empty() && !config.Ga4Configured()) {
    Trace(kTraceError,
          u"Tracking not started: no tracking id ([UA] Id) and no measurement id ([GA4] MeasurementId) is set");
  } else if (ReadSettingText(u"UA", u"Enabled", u"", config.m_configPath) != u"1") {
    // The user's own recorded choice, read later, may still switch it on
    // (LoadUserChoice says so).
    const std::u16string enabled = ReadSettingText(u"UA", u"Enabled", u"", config.m_configPath);
    Trace(kTraceError, u"Tracking is off: [UA] Enabled is %s, not 1; nothing is sent unless this user opted in",
          enabled.empty() ? u"not set" : enabled.c_str());
  }
}

}  // namespace gat

// Names and values of GA4 events within the protocol's limits.
#include "protocol/ga4_limits.h"

#include <algorithm>
#include <iterator>

namespace gat::ga4 {
namespace {

constexpr std::string_view kReservedEventNames[] = {
    "ad_activeview", "ad_click", "ad_exposure", "ad_impression", "ad_query", "ad_reward", "adunit_exposure",
    "app_background", "app_clear_data", "app_exception", "app_remove", "app_store_refund",
    "app_store_subscription_cancel", "app_store_subscription_convert", "app_store_subscription_renew", "app_update",
    "app_upgrade", "dynamic_link_app_open", "dynamic_link_app_update", "dynamic_link_first_open", "error", "first_open",
    "first_visit", "in_app_purchase", "notification_dismiss", "notification_foreground", "notification_open",
    "notification_receive", "os_update", "session_start", "session_start_with_rollout", "user_engagement",
    // Accepted for app streams only (like ad_impression and in_app_purchase
    // above); the library sends to a web stream.
    "screen_view"};

constexpr std::string_view kReservedPrefixes[] = {"_", "firebase_", "ga_", "google_", "gtag."};

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsNameChar(char16_t c) { return IsLetter(c) || (c >= u'0' && c <= u'9') || c == u'_'; }

}  // namespace

bool IsReservedEventName(std::string_view name) {
  return std::any_of(std::begin(kReservedEventNames), std::end(kReservedEventNames),
                     [name](std::string_view reserved) { return EqualsNoCase(name, reserved); });
}

bool HasReservedPrefix(std::string_view name) {
  if (EqualsNoCase(name, "firebase_conversion")) return true;
  return std::any_of(std::begin(kReservedPrefixes), std::end(kReservedPrefixes),
                     [name](std::string_view prefix) { return StartsWithNoCase(name, prefix); });
}

std::string Ga4EventName(std::u16string_view text, std::string_view fallback) {
  std::string name;
  name.reserve(std::min<std::size_t>(text.size(), 64));
  bool inRun = false;
  for (char16_t c : text) {
    if (IsNameChar(c)) {
      name.push_back(static_cast<char>(c));
      inRun = false;
    } else if (!inRun) {
      name.push_back('_');
      inRun = true;
    }
  }
  const std::size_t first = name.find_first_not_of('_');
  if (first == std::string::npos) {
    name.clear();
  } else {
    name.erase(0, first);
    name.erase(name.find_last_not_of('_') + 1);
  }
  if (name.empty()) name = fallback;
  if (!IsLetter(static_cast<unsigned char>(name[0])) || IsReservedEventName(name) || HasReservedPrefix(name)) {
    name.insert(0, "e_");
  }
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  return name;
}

std::u16string_view CutText(std::u16string_view text, std::size_t maxUnits) {
  if (text.size() <= maxUnits) return text;
  std::size_t n = maxUnits;
  // The unit before the cut opens a pair whose second half would be cut off.
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF && text[n] >= 0xDC00 && text[n] <= 0xDFFF) --n;
  return text.substr(0, n);
}

}  // namespace gat::ga4

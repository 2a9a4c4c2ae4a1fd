// GA4 events and requests from hit records. JSON is written by the JSON
// library (objects keep their insertion order, so the text is stable).
#include "protocol/ga4_request.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "protocol/ga4_limits.h"
#include "text/utf16.h"

namespace gat {
namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

const std::u16string* Value(const HitRecord& hit, HitParam key) {
  const std::u16string* value = hit.Find(key);
  return value != nullptr && !value->empty() ? value : nullptr;
}

// A whole decimal text as a number; false for anything else (a non-finite
// decimal included: JSON has no such number).
bool ParseInteger(const std::u16string* text, std::int64_t& value) {
  if (text == nullptr) return false;
  const std::string digits = Utf8(*text);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

bool ParseDecimal(const std::u16string* text, double& value) {
  if (text == nullptr) return false;
  const std::string digits = Utf8(*text);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() && std::isfinite(value);
}

std::u16string LowerAscii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// The parameters of one event: empty texts are left out, texts are cut to
// the value limit, and the mapping's parameters stop two short of the bound
// so that session_id and engagement_time_msec always fit.
class Params {
 public:
  void Text(const char* name, const std::u16string* value) {
    if (value != nullptr) Text(name, std::u16string_view(*value));
  }
  void Text(const char* name, std::u16string_view value) {
    if (value.empty() || !Room()) return;
    const std::u16string_view cut = ga4::CutText(value);
    if (cut.size() < value.size()) ++m_limited;
    m_json[name] = Utf8(cut);
  }
  template <typename T>
  void Number(const char* name, bool present, T value) {
    if (!present || !Room()) return;
    m_json[name] = value;
  }
  void Raw(const char* name, Json value) {
    if (!Room()) return;
    m_json[name] = std::move(value);
  }
  // Values cut to the value limit, and parameters left out for the bound.
  std::uint32_t Limited() const { return m_limited; }
  Json Finish(const Ga4SessionState& state) {
    m_json["session_id"] = std::to_string(state.sessionId);
    m_json["engagement_time_msec"] = kGa4EngagementTimeMsec;
    return std::move(m_json);
  }

 private:
  bool Room() {
    if (m_json.size() < ga4::kMaxParams - 2) return true;
    ++m_limited;
    return false;
  }
  Json m_json = Json::object();
  std::uint32_t m_limited = 0;
};

Ga4Event MakeEvent(std::string name, Params& params, const Ga4SessionState& state) {
  Json event = Json::object();
  event["name"] = name;
  event["params"] = params.Finish(state);
  return Ga4Event{std::move(name), Dump(event), {}, params.Limited()};
}

std::u16string PageLocation(const Ga4Context& context, std::u16string_view page) {
  if (!page.empty() && (page.front() == u'/' || page.front() == u'\\')) page.remove_prefix(1);
  std::u16string location = u"app://";
  location.append(context.appHost).append(u"/").append(page);
  return location;
}

Ga4Event PageView(const Ga4Context& context, const Ga4SessionState& state, const HitRecord& hit) {
  const std::u16string* page = Value(hit, HitParam::Page);
  Params params;
  params.Text("page_location", PageLocation(context, page ? std::u16string_view(*page) : std::u16string_view()));
  params.Text("page_title", page);
  return MakeEvent("page_view", params, state);
}

std::string EventName(const HitRecord& hit) {
  const std::u16string* category = Value(hit, HitParam::Category);
  const std::u16string* action = Value(hit, HitParam::Action);
  const std::u16string* label = Value(hit, HitParam::Label);
  // The library's own events get names of their own.
  if (category && *category == u"TRACKER" && action) return ga4::Ga4EventName(u"tracker_" + LowerAscii(*action));
  if (category && *category == u"Installer" && action && *action == u"count" && label) {
    return ga4::Ga4EventName(u"installer_" + LowerAscii(*label));
  }
  if (action) return ga4::Ga4EventName(*action);
  if (category) return ga4::Ga4EventName(*category);
  return "event";
}

Ga4Event CustomEvent(const Ga4SessionState& state, const HitRecord& hit) {
  Params params;
  params.Text("event_category", Value(hit, HitParam::Category));
  params.Text("event_label", Value(hit, HitParam::Label));
  std::int64_t value = 0;
  const bool hasValue = ParseInteger(Value(hit, HitParam::Value), value);
  params.Number("value", hasValue, value);
  return MakeEvent(EventName(hit), params, state);
}

Ga4Event Purchase(const Ga4Context& context, const Ga4SessionState& state, const HitRecord& hit) {
  const std::u16string* id = Value(hit, HitParam::TransactionId);
  double price = 0;
  std::int64_t quantity = 0;
  const bool hasPrice = ParseDecimal(Value(hit, HitParam::ItemPrice), price);
  const bool hasQuantity = ParseInteger(Value(hit, HitParam::ItemQuantity), quantity);
  // The revenue of the transaction this item belongs to; without it, the
  // item's own total.
  double revenue = 0;
  bool hasRevenue = false;
  if (id && *id == state.transactionId && !state.transactionRevenue.empty()) {
    hasRevenue = ParseDecimal(&state.transactionRevenue, revenue);
  } else if (hasPrice && hasQuantity) {
    revenue = price * static_cast<double>(quantity);
    hasRevenue = true;
  }

  Json item = Json::object();
  if (const std::u16string* name = Value(hit, HitParam::ItemName)) item["item_name"] = Utf8(ga4::CutText(*name));
  if (hasPrice) item["price"] = price;
  if (hasQuantity) item["quantity"] = quantity;

  Params params;
  params.Text("transaction_id", id);
  params.Number("value", hasRevenue, revenue);
  params.Text("currency", context.currency);
  params.Text("affiliation", Value(hit, HitParam::Affiliation));
  if (!item.empty()) params.Raw("items", Json::array({std::move(item)}));
  return MakeEvent("purchase", params, state);
}

Ga4Event Exception(const Ga4SessionState& state, const HitRecord& hit) {
  const std::u16string* fatal = Value(hit, HitParam::ExceptionFatal);
  Params params;
  params.Text("description", Value(hit, HitParam::ExceptionDescription));
  // v1 counts an absent exf as fatal.
  params.Raw("fatal", fatal == nullptr || *fatal != u"0");
  return MakeEvent("exception", params, state);
}

struct Dimension {
  const char* name;
  HitParam key;
};
constexpr Dimension kProfileParams[] = {
    {"screen_resolution", HitParam::ScreenResolution},
    {"language", HitParam::Language},
    {"cpu", HitParam::Dimension1},
    {"cpu_vendor", HitParam::Dimension2},
    {"memory", HitParam::Dimension3},
    {"gpu_processor", HitParam::Dimension4},
    {"gpu", HitParam::Dimension5},
    {"gpu_memory", HitParam::Dimension6},
    {"device_class", HitParam::Dimension7},
    {"display1_resolution", HitParam::Dimension8},
    {"display2_resolution", HitParam::Dimension9},
    {"display1_scale", HitParam::Dimension10},
    {"display2_scale", HitParam::Dimension11},
    {"gpu_vendor", HitParam::Dimension12},
};
// The profile values that describe the user's machine across sessions.
constexpr Dimension kProfileUserProperties[] = {
    {"device_class", HitParam::Dimension7},
    {"cpu_vendor", HitParam::Dimension2},
    {"gpu_vendor", HitParam::Dimension12},
    {"memory", HitParam::Dimension3},
};

Ga4Event SystemProfile(const Ga4SessionState& state, const HitRecord& hit) {
  Params params;
  for (const Dimension& d : kProfileParams) params.Text(d.name, Value(hit, d.key));
  Ga4Event event = MakeEvent("system_profile", params, state);
  Json properties = Json::object();
  for (const Dimension& d : kProfileUserProperties) {
    const std::u16string* value = Value(hit, d.key);
    if (value == nullptr) continue;
    properties[d.name] = Json{{"value", Utf8(ga4::CutText(*value, ga4::kMaxUserPropertyValueLength))}};
  }
  if (!properties.empty()) event.userProperties = Dump(properties);
  return event;
}

Ga4Event AppInfo(const Ga4SessionState& state, const HitRecord& hit) {
  Params params;
  params.Text("app_name", Value(hit, HitParam::AppName));
  params.Text("app_id", Value(hit, HitParam::AppId));
  params.Text("app_version", Value(hit, HitParam::AppVersion));
  params.Text("app_installer_id", Value(hit, HitParam::AppInstallerId));
  return MakeEvent("app_info", params, state);
}

void AppendQueryValue(std::u16string& out, std::u16string_view value) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  for (unsigned char octet : Utf8(value)) {
    const bool keep = (octet >= 'A' && octet <= 'Z') || (octet >= 'a' && octet <= 'z') ||
                      (octet >= '0' && octet <= '9') || octet == '-' || octet == '.' || octet == '_' || octet == '~';
    if (keep) {
      out.push_back(octet);
    } else {
      out.push_back(u'%');
      out.push_back(kHex[octet >> 4]);
      out.push_back(kHex[octet & 0xF]);
    }
  }
}

}  // namespace

std::string Ga4ClientId(std::u16string_view clientId) {
  // FNV-1a over the UTF-8 bytes: stable across runs and platforms.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char octet : Utf8(clientId)) {
    hash ^= octet;
    hash *= 1099511628211ull;
  }
  const std::uint64_t first = (hash >> 33) + 1;           // 1 .. 2^31
  const std::uint64_t second = (hash & 0x7FFFFFFFu) + 1;  // 1 .. 2^31
  return std::to_string(first) + "." + std::to_string(second);
}

std::u16string Ga4Currency(std::u16string_view setting) {
  std::u16string code;
  for (char16_t c : setting) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c < u'A' || c > u'Z') return {};
    code.push_back(c);
  }
  return code.size() == 3 ? code : std::u16string();
}

std::u16string Ga4DeviceCategory(std::u16string_view deviceClass) {
  return deviceClass == u"Tablet" ? u"tablet" : u"desktop";
}

void Ga4OperatingSystem(std::u16string_view systemText, std::u16string& name, std::u16string& version) {
  name.clear();
  version.clear();
  constexpr std::u16string_view kWindows = u"Windows NT ";
  if (systemText.starts_with(kWindows)) {
    name = u"Windows";
    std::u16string_view rest = systemText.substr(kWindows.size());
    version = rest.substr(0, rest.find(u';'));
  } else if (systemText.find(u"Linux") != std::u16string_view::npos) {
    name = u"Linux";
  } else if (systemText.find(u"Mac OS X") != std::u16string_view::npos) {
    name = u"Macintosh";
  }
}

Ga4Context MakeGa4Context(const ParamMap& sessionParams, std::u16string_view deviceClass,
                          std::u16string_view userAgentSystemText, std::u16string_view currency) {
  auto session = [&sessionParams](SessionParam key) {
    const std::u16string* value = Find(sessionParams, Key(key));
    return value ? *value : std::u16string();
  };
  Ga4Context context;
  context.clientId = Ga4ClientId(session(SessionParam::ClientId));
  context.userId = session(SessionParam::UserId);
  context.appHost = session(SessionParam::ContentDescription);
  if (context.appHost.empty()) context.appHost = session(SessionParam::DataSource);
  if (context.appHost.empty()) context.appHost = u"app";
  context.currency = Ga4Currency(currency);
  context.deviceCategory = Ga4DeviceCategory(deviceClass);
  context.language = session(SessionParam::UserLanguage);
  context.screenResolution = session(SessionParam::ScreenResolution);
  Ga4OperatingSystem(userAgentSystemText, context.operatingSystem, context.operatingSystemVersion);
  return context;
}

std::optional<Ga4Event> Ga4BuildEvent(const Ga4Context& context, Ga4SessionState& state, const HitRecord& hit,
                                      std::int64_t nowMicros) {
  if (hit.type == HitSessionStart || state.sessionId == 0) {
    const std::int64_t seconds = nowMicros / 1000000;
    state.sessionId = seconds > state.sessionId ? seconds : state.sessionId + 1;
  }
  switch (hit.type) {
    case HitAppView:
    case HitPageView:
    case HitSessionStart:
      return PageView(context, state, hit);
    case HitEvent:
      return CustomEvent(state, hit);
    case HitTransaction: {
      // Sent with its item, as one purchase.
      const std::u16string* id = hit.Find(HitParam::TransactionId);
      const std::u16string* revenue = hit.Find(HitParam::Revenue);
      state.transactionId = id ? *id : std::u16string();
      state.transactionRevenue = revenue ? *revenue : std::u16string();
      return std::nullopt;
    }
    case HitItem:
      return Purchase(context, state, hit);
    case HitException:
      return Exception(state, hit);
    case HitSystemProfile:
      return SystemProfile(state, hit);
    case HitAppInfo:
      return AppInfo(state, hit);
    default:
      return std::nullopt;  // session end, HitNone, unknown types
  }
}

std::string Ga4AssembleRequest(const Ga4Context& context, const Ga4Event* events, std::size_t count,
                               std::int64_t timestampMicros) {
  std::string body;
  body.reserve(256 + count * 256);
  body += "{\"client_id\":";
  body += Dump(Json(context.clientId));
  if (!context.userId.empty()) {
    body += ",\"user_id\":";
    body += Dump(Json(Utf8(context.userId)));
  }
  if (timestampMicros > 0) {
    body += ",\"timestamp_micros\":";
    body += std::to_string(timestampMicros);
  }
  // User properties of the events, the first value of a name winning.
  Json properties = Json::object();
  for (std::size_t i = 0; i < count; ++i) {
    if (events[i].userProperties.empty()) continue;
    const Json own = Json::parse(events[i].userProperties, nullptr, false);
    if (!own.is_object()) continue;
    for (const auto& [name, value] : own.items()) {
      if (properties.size() < ga4::kMaxUserProperties && !properties.contains(name)) properties[name] = value;
    }
  }
  if (!properties.empty()) {
    body += ",\"user_properties\":";
    body += Dump(properties);
  }
  // What the user consented to; without a choice nothing is for advertising.
  body += ",\"consent\":{\"ad_user_data\":\"" + context.adUserData + "\",\"ad_personalization\":\"" +
          context.adPersonalization + "\"}";
  Json device = Json::object();
  auto put = [&device](const char* name, const std::u16string& value) {
    if (!value.empty()) device[name] = Utf8(ga4::CutText(value));
  };
  put("category", context.deviceCategory);
  put("language", context.language);
  put("screen_resolution", context.screenResolution);
  put("operating_system", context.operatingSystem);
  put("operating_system_version", context.operatingSystemVersion);
  if (!device.empty()) {
    body += ",\"device\":";
    body += Dump(device);
  }
  body += ",\"events\":[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) body += ',';
    const Ga4Event& event = events[i];
    if (event.timestampMicros > 0 && !event.json.empty() && event.json.back() == '}') {
      body.append(event.json, 0, event.json.size() - 1);
      body += ",\"timestamp_micros\":";
      body += std::to_string(event.timestampMicros);
      body += '}';
    } else {
      body += event.json;
    }
  }
  body += "]}";
  return body;
}

std::u16string Ga4CollectUrl(std::u16string_view base, std::u16string_view measurementId,
                             std::u16string_view apiSecret) {
  std::u16string url(base);
  url += base.find(u'?') == std::u16string_view::npos ? u"?measurement_id=" : u"&measurement_id=";
  AppendQueryValue(url, measurementId);
  url += u"&api_secret=";
  AppendQueryValue(url, apiSecret);
  return url;
}

}  // namespace gat

// GA4 request validation for the collector. Written from the protocol's
// documented rules, independently of the library's sender, so that a fault
// in one is not repeated in the other.
#include "ga4_validator.h"

#include <algorithm>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "hit_validator.h"

namespace gat::collector {
namespace {

using Json = nlohmann::ordered_json;

// The findings below spell these limits out as literal text ("at most 25", "1 to 40", "longer than
// 36 characters"), so a changed constant needs its messages changed with it.
constexpr std::size_t kMaxEvents = 25;
constexpr std::size_t kMaxParams = 25;
constexpr std::size_t kMaxUserProperties = 25;
constexpr std::size_t kMaxNameLength = 40;
constexpr std::size_t kMaxUserPropertyNameLength = 24;
constexpr std::size_t kMaxValueLength = 100;
constexpr std::size_t kMaxUserPropertyValueLength = 36;
constexpr std::size_t kMaxCustomItemParams = 10;
// 72 hours come to 259,200,000,000 microseconds, which does not fit in 32 bits; the LL keeps the
// multiplication in 64 bits.
constexpr long long kMaxBackdateMicros = 72LL * 3600 * 1000000;

// Entries here and in the other lists searched by IsOneOf or HasPrefix must be lower case: those
// helpers fold the name they are given, not the list, so an entry with a capital would never
// match.
constexpr std::string_view kReservedEvents[] = {"ad_activeview",
                                                "ad_click",
                                                "ad_exposure",
                                                "ad_impression",
                                                "ad_query",
                                                "ad_reward",
                                                "adunit_exposure",
                                                "app_background",
                                                "app_clear_data",
                                                "app_exception",
                                                "app_remove",
                                                "app_store_refund",
                                                "app_store_subscription_cancel",
                                                "app_store_subscription_convert",
                                                "app_store_subscription_renew",
                                                "app_update",
                                                "app_upgrade",
                                                "dynamic_link_app_open",
                                                "dynamic_link_app_update",
                                                "dynamic_link_first_open",
                                                "error",
                                                "first_open",
                                                "first_visit",
                                                "in_app_purchase",
                                                "notification_dismiss",
                                                "notification_foreground",
                                                "notification_open",
                                                "notification_receive",
                                                "os_update",
                                                "session_start",
                                                "session_start_with_rollout",
                                                "user_engagement",
                                                "screen_view"};
// Parameter names go through IsValidName first, so one starting with "_" or "gtag." is reported as
// NAME_INVALID (no leading letter, or a dot) and does not get as far as this list.
constexpr std::string_view kReservedParamPrefixes[] = {"_", "firebase_", "ga_", "google_", "gtag."};
constexpr std::string_view kReservedUserProperties[] = {
    "first_open_time", "first_visit_time", "last_deep_link_referrer", "user_id", "first_open_after_install"};
constexpr std::string_view kReservedUserPropertyPrefixes[] = {"_", "firebase_", "ga_", "google_"};
// An item parameter outside this list counts as custom and uses up one of the kMaxCustomItemParams
// places.
constexpr std::string_view kItemParams[] = {
    "item_id",      "item_name",      "affiliation",    "coupon",         "discount",       "index",
    "item_brand",   "item_category",  "item_category2", "item_category3", "item_category4", "item_category5",
    "item_list_id", "item_list_name", "item_variant",   "location_id",    "price",          "quantity"};
// Parameters copied into the event's shown list for the line DescribeGa4Event prints. They are
// matched by exact case, unlike the reserved names, and being listed here has no effect on
// validity.
constexpr std::string_view kShownParams[] = {
    "page_location", "page_title", "event_category", "event_label", "cpu",   "device_class",
    "app_name",      "value",      "transaction_id", "description", "fatal", "app_version"};

// Folds A to Z alone, independent of the locale; bytes of multi-byte UTF-8 characters pass through
// unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// Compares without regard to ASCII case: "Session_Start" becomes "session_start" and is found in
// kReservedEvents.
template <std::size_t N>
bool IsOneOf(std::string_view name, const std::string_view (&list)[N]) {
  const std::string lower = LowerText(name);
  return std::find(std::begin(list), std::end(list), lower) != std::end(list);
}

// Like IsOneOf, folds the name first, so "GA_total" becomes "ga_total" and matches the prefix
// "ga_".
template <std::size_t N>
bool HasPrefix(std::string_view name, const std::string_view (&prefixes)[N]) {
  const std::string lower = LowerText(name);
  return std::any_of(std::begin(prefixes), std::end(prefixes),
                     [&lower](std::string_view p) { return lower.starts_with(p); });
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The empty test has to come before name[0] is read. The length is in bytes, which equals
// characters for each name that passes, since the final test admits ASCII alone.
bool IsValidName(std::string_view name, std::size_t maxLength) {
  if (name.empty() || name.size() > maxLength || !IsLetter(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

// Length in UTF-16 units of valid UTF-8 text: the stricter of the two
// readings of "characters".
std::size_t Utf16Units(std::string_view text) {
  // Continuation bytes (10xxxxxx) are skipped and each lead byte counts once, or twice from 0xF0
  // up, where UTF-16 needs a surrogate pair. The bytes C3 A9 give 1 unit and F0 9F 98 80 give 2.
  // The callers pass strings out of parsed JSON, whose UTF-8 the parser has already checked.
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Keeps a long name from swelling a message. The cut is at 80 bytes, not characters, so it may
// fall inside a UTF-8 sequence.
std::string Quoted(std::string_view text) { return "\"" + JsonEscape(text.substr(0, 80)) + "\""; }

// Appends to a vector owned by the caller, which must outlive this object. The same checks can
// thus write to the request's messages or to one event's, depending on which vector was given.
class Findings {
 public:
  explicit Findings(std::vector<Ga4Message>& out) : m_out(out) {}
  void Add(std::string fieldPath, std::string code, std::string description) {
    // Ga4Message is filled by position and takes the description before the code, the reverse of
    // Add's parameters.
    m_out.push_back(Ga4Message{std::move(fieldPath), std::move(description), std::move(code)});
  }

 private:
  std::vector<Ga4Message>& m_out;
};

// Shared by the request's timestamp and each event's own; path names the field reported and where
// is put in front of the text. A fraction such as 1.5, or digits in quotes, is refused as not an
// integer. At most one finding is added per call.
void CheckTimestamp(Findings& f, const char* path, const Json& value, bool enforce, long long nowMicros,
                    const std::string& where) {
  if (!value.is_number_integer() && !value.is_number_unsigned()) {
    f.Add(path, "VALUE_INVALID", where + "timestamp_micros must be an integer");
    return;
  }
  const long long micros = value.get<long long>();
  // The order matters: once micros is known to be positive, the subtraction further down cannot
  // overflow. Up to 60 seconds ahead of nowMicros is tolerated for clocks that differ. The
  // backdating limit applies under enforce alone, and an age of exactly 72 hours still passes.
  if (micros <= 0) {
    f.Add(path, "VALUE_INVALID", where + "timestamp_micros must be positive");
  } else if (micros > nowMicros + 60LL * 1000000) {
    f.Add(path, "VALUE_OUT_OF_BOUNDS", where + "timestamp_micros lies in the future");
  } else if (enforce && nowMicros - micros > kMaxBackdateMicros) {
    f.Add(path, "VALUE_OUT_OF_BOUNDS", where + "timestamp_micros is more than 72 hours back");
  }
}

// Findings carry the field path "events", so the position is given in the text instead, as in
// "events[0]: items[2]: ". An item that is not an object is reported and skipped, and the
// remaining items are still checked.
void CheckItems(Findings& f, const Json& items, const std::string& where) {
  if (!items.is_array()) {
    f.Add("events", "VALUE_INVALID", where + "items must be an array");
    return;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Json& item = items[i];
    const std::string at = where + "items[" + std::to_string(i) + "]: ";
    if (!item.is_object()) {
      f.Add("events", "VALUE_INVALID", at + "an item must be an object");
      continue;
    }
    if (!item.contains("item_id") && !item.contains("item_name")) {
      f.Add("events", "VALUE_REQUIRED", at + "item_id or item_name is required");
    }
    std::size_t custom = 0;
    for (const auto& [name, value] : item.items()) {
      // Counting and name checking are separate: a badly named custom parameter is reported and
      // also counts towards the limit of 10.
      if (!IsOneOf(name, kItemParams)) ++custom;
      if (!IsValidName(name, kMaxNameLength)) f.Add("events", "NAME_INVALID", at + "item parameter " + Quoted(name));
      if (value.is_string()) {
        if (Utf16Units(value.get<std::string>()) > kMaxValueLength) {
          f.Add("events", "VALUE_OUT_OF_BOUNDS", at + Quoted(name) + " is longer than 100 characters");
        }
      } else if (!value.is_number()) {
        // Narrower than for event parameters: a boolean is accepted there but reported here, as
        // are null, arrays and nested objects.
        f.Add("events", "VALUE_INVALID", at + Quoted(name) + " must be text or a number");
      }
    }
    if (custom > kMaxCustomItemParams) {
      f.Add("events", "EXCEEDED_MAX_ENTITIES", at + "more than 10 custom item parameters");
    }
  }
}

// Fills one event's verdict in place. Findings accumulate instead of stopping at the first, so a
// bad name does not hide a bad parameter; the function returns early just where there is nothing
// further to look into.
void CheckEvent(const Json& event, std::size_t index, bool enforce, long long nowMicros, Ga4EventVerdict& out) {
  Findings f(out.messages);
  const std::string where = "events[" + std::to_string(index) + "]: ";
  // Taken before the checks, so that even an event that is not an object keeps its text. The
  // ordered JSON type keeps the members in the order received, and the replace handler keeps dump
  // from throwing on bad UTF-8.
  out.json = event.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!event.is_object()) {
    f.Add("events", "VALUE_INVALID", where + "an event must be an object");
    return;
  }
  const auto name = event.find("name");
  if (name == event.end()) {
    f.Add("events", "VALUE_REQUIRED", where + "name is required");
  } else if (!name->is_string()) {
    f.Add("events", "VALUE_INVALID", where + "name must be text");
  } else {
    // Stored before it is judged, so that an invalid or reserved name can still be shown in the
    // event's description.
    out.name = name->get<std::string>();
    if (!IsValidName(out.name, kMaxNameLength)) {
      f.Add("events", "NAME_INVALID",
            where + "event name " + Quoted(out.name) + " must be letters, digits and _, a letter first, 1 to 40");
    } else if (IsOneOf(out.name, kReservedEvents)) {
      f.Add("events", "NAME_RESERVED", where + "event name " + Quoted(out.name) + " is reserved");
    }
  }
  if (const auto ts = event.find("timestamp_micros"); ts != event.end()) {
    CheckTimestamp(f, "events", *ts, enforce, nowMicros, where);
  }
  const auto params = event.find("params");
  // An event without params is not an error. Leaving here keeps shown empty and inReports as it
  // was initialised.
  if (params == event.end()) return;
  if (!params->is_object()) {
    f.Add("events", "VALUE_INVALID", where + "params must be an object");
    return;
  }
  // The count includes "items" as one parameter. Going over the limit adds one finding, and each
  // parameter is still checked below.
  if (params->size() > kMaxParams) {
    f.Add("events", "EXCEEDED_MAX_ENTITIES", where + std::to_string(params->size()) + " parameters, at most 25");
  }
  for (const auto& [key, value] : params->items()) {
    const std::string at = where + "parameter " + Quoted(key) + ": ";
    if (!IsValidName(key, kMaxNameLength)) {
      f.Add("events", "NAME_INVALID", at + "names are letters, digits and _, a letter first, 1 to 40");
    } else if (HasPrefix(key, kReservedParamPrefixes) || LowerText(key) == "firebase_conversion") {
      f.Add("events", "NAME_RESERVED", at + "the name is reserved");
    }
    // "items" is the one parameter allowed to hold a structure, so it goes to CheckItems and
    // bypasses the scalar and length tests.
    if (key == "items") {
      CheckItems(f, value, where);
    } else if (value.is_string()) {
      if (Utf16Units(value.get<std::string>()) > kMaxValueLength) {
        f.Add("events", "VALUE_OUT_OF_BOUNDS", at + "longer than 100 characters");
      }
    } else if (!value.is_number() && !value.is_boolean()) {
      f.Add("events", "VALUE_INVALID", at + "a value must be text, a number or a boolean");
    }
    if (std::find(std::begin(kShownParams), std::end(kShownParams), key) != std::end(kShownParams)) {
      // Text is stored without its quotes; other values are stored as their JSON, for example 12.5
      // or true.
      out.shown.emplace_back(key, value.is_string() ? value.get<std::string>() : value.dump());
    }
  }
  // Not a validation finding: an event can be valid and still have inReports false. The session
  // must be a number or non-empty text, while for the engagement time mere presence is enough.
  // DescribeGa4Event turns false into a note.
  const auto session = params->find("session_id");
  const auto engagement = params->find("engagement_time_msec");
  out.inReports = session != params->end() && engagement != params->end() &&
                  (session->is_number() || (session->is_string() && !session->get<std::string>().empty()));
}

void CheckUserProperties(Findings& f, const Json& properties) {
  if (!properties.is_object()) {
    f.Add("user_properties", "VALUE_INVALID", "user_properties must be an object");
    return;
  }
  if (properties.size() > kMaxUserProperties) {
    f.Add("user_properties", "EXCEEDED_MAX_ENTITIES", "more than 25 user properties");
  }
  for (const auto& [name, property] : properties.items()) {
    const std::string at = "user property " + Quoted(name) + ": ";
    if (!IsValidName(name, kMaxUserPropertyNameLength)) {
      f.Add("user_properties", "NAME_INVALID", at + "names are letters, digits and _, a letter first, 1 to 24");
    } else if (IsOneOf(name, kReservedUserProperties) || HasPrefix(name, kReservedUserPropertyPrefixes)) {
      f.Add("user_properties", "NAME_RESERVED", at + "the name is reserved");
    }
    // The continue is needed as well as the finding: the constant operator[] below requires that
    // the "value" member exists.
    if (!property.is_object() || !property.contains("value")) {
      f.Add("user_properties", "VALUE_REQUIRED", at + "must be an object with a value");
      continue;
    }
    const Json& value = property["value"];
    if (value.is_string()) {
      if (Utf16Units(value.get<std::string>()) > kMaxUserPropertyValueLength) {
        f.Add("user_properties", "VALUE_OUT_OF_BOUNDS", at + "longer than 36 characters");
      }
    } else if (!value.is_number() && !value.is_null()) {
      f.Add("user_properties", "VALUE_INVALID", at + "a value must be text or a number");
    }
  }
}

void CheckConsent(Findings& f, const Json& consent) {
  if (!consent.is_object()) {
    f.Add("consent", "VALUE_INVALID", "consent must be an object");
    return;
  }
  // Names and values are compared by exact case, so "granted" is reported. Neither member is
  // required, and an empty object passes.
  for (const auto& [name, value] : consent.items()) {
    if (name != "ad_user_data" && name != "ad_personalization") {
      f.Add("consent", "NAME_INVALID", "unknown consent " + Quoted(name));
    } else if (!value.is_string() || (value.get<std::string>() != "GRANTED" && value.get<std::string>() != "DENIED")) {
      f.Add("consent", "VALUE_INVALID", Quoted(name) + " must be GRANTED or DENIED");
    }
  }
}

void CheckDevice(Findings& f, const Json& device) {
  if (!device.is_object()) {
    f.Add("device", "VALUE_INVALID", "device must be an object");
    return;
  }
  // Checks types alone; unknown member names are not reported.
  for (const auto& [name, value] : device.items()) {
    if (!value.is_string()) f.Add("device", "VALUE_INVALID", "device " + Quoted(name) + " must be text");
  }
}

// The query's parameters, decoded (the first value of each name).
std::string QueryValue(std::string_view query, std::string_view name, bool& present) {
  present = false;
  // Takes one pair off the front per round: for "a=1&b=2" the first pair is "a=1" and "b=2" is
  // left. Without a further "&", amp is npos, so substr yields the whole rest and the emptied
  // query ends the loop.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    std::string key;
    // The key is decoded before it is compared, so an escaped spelling matches too. A pair without
    // "=" is all key, and comes back as present with an empty value.
    PercentDecode(pair.substr(0, eq), key);
    if (key != name) continue;
    std::string value;
    if (eq != std::string_view::npos) PercentDecode(pair.substr(eq + 1), value);
    present = true;
    return value;
  }
  return {};
}

// Parses body, noting keys that appear twice in one object.
Json Parse(std::string_view body, std::vector<std::string>& duplicates) {
  // One set of keys for each object still open, innermost last. {"a":{"a":1}} has no duplicate
  // because the inner "a" goes into a set of its own; {"a":1,"a":2} reports "a". Arrays push
  // nothing, and each object inside an array gets a fresh set.
  std::vector<std::set<std::string>> open;
  Json::parser_callback_t callback = [&](int, nlohmann::detail::parse_event_t event, Json& parsed) {
    using nlohmann::detail::parse_event_t;
    if (event == parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == parse_event_t::object_end) {
      if (!open.empty()) open.pop_back();
    } else if (event == parse_event_t::key && !open.empty() && parsed.is_string()) {
      const std::string key = parsed.get<std::string>();
      if (!open.back().insert(key).second) duplicates.push_back(key);
    }
    // True tells the parser to keep the element; false would drop it from the result.
    return true;
  };
  // The last argument turns exceptions off: malformed text gives a discarded value, which the
  // caller must test for before using the result.
  return Json::parse(body.begin(), body.end(), callback, false);
}

}  // namespace

bool IsGa4Path(std::string_view path) { return path == "/mp/collect" || path == "/debug/mp/collect"; }

// Works in two stages. Credentials, body size and JSON form come first, and a failure there
// refuses the whole request with an HTTP status and no event verdicts. After that nothing refuses:
// faults are collected per request and per event. On the debug endpoint a missing or different
// measurement_id is a finding instead of a refusal.
Ga4Verdict ValidateGa4Request(std::string_view query, std::string_view body, bool debugEndpoint,
                              const Ga4Expectations& expected, long long nowMicros) {
  Ga4Verdict verdict;
  Findings f(verdict.requestMessages);
  // Sets all the refusal fields and copies the finding into messages, because the merge at the end
  // of the function is not reached. Each call must be followed by a return. The reason is copied
  // into refusal before being moved into the finding.
  auto refuse = [&](int status, std::string reason, const char* fieldPath, const char* code) {
    verdict.refused = true;
    verdict.status = status;
    verdict.refusal = reason;
    f.Add(fieldPath, code, std::move(reason));
    verdict.messages = verdict.requestMessages;
  };

  bool hasId = false;
  bool hasSecret = false;
  const std::string id = QueryValue(query, "measurement_id", hasId);
  const std::string secret = QueryValue(query, "api_secret", hasSecret);
  // Covers both a missing parameter and one given without a value.
  if (id.empty()) {
    if (!debugEndpoint) {
      refuse(400, "no measurement_id in the query", "measurement_id", "VALUE_REQUIRED");
      return verdict;
    }
    f.Add("measurement_id", "VALUE_REQUIRED", "no measurement_id in the query");
  } else if (!expected.measurementId.empty() && id != expected.measurementId) {
    // Reached just when an id is configured and differs; with an empty expected.measurementId,
    // whatever non-empty id was sent is accepted.
    if (!debugEndpoint) {
      refuse(403, "measurement_id " + Quoted(id) + " is not this collector's", "measurement_id", "VALUE_INVALID");
      return verdict;
    }
    f.Add("measurement_id", "VALUE_INVALID", "measurement_id " + Quoted(id) + " is not this collector's");
  }
  // The validation endpoint does not check the secret.
  if (!debugEndpoint && secret.empty()) {
    refuse(403, "no api_secret in the query", "api_secret", "VALUE_REQUIRED");
    return verdict;
  }
  if (!debugEndpoint && !expected.apiSecret.empty() && secret != expected.apiSecret) {
    refuse(403, "wrong api_secret", "api_secret", "VALUE_INVALID");
    return verdict;
  }

  // Tested before parsing, so that no work is spent on an oversized body. It applies to the debug
  // endpoint as well.
  if (body.size() > kGa4MaxBodyBytes) {
    refuse(413, "request body of " + std::to_string(body.size()) + " bytes, at most 130000", "", "VALUE_OUT_OF_BOUNDS");
    return verdict;
  }
  std::vector<std::string> duplicates;
  const Json request = Parse(body, duplicates);
  if (request.is_discarded()) {
    refuse(400, "the body is not JSON (or not UTF-8)", "", "VALUE_INVALID");
    return verdict;
  }
  if (!request.is_object()) {
    refuse(400, "the body is not a JSON object", "", "VALUE_INVALID");
    return verdict;
  }
  // Duplicates are findings, not refusals. The field path is empty because the repeated key may
  // sit at any depth; DescribeGa4Event prints an empty path as "body".
  for (const std::string& key : duplicates) f.Add("", "NAME_DUPLICATED", "member " + Quoted(key) + " appears twice");

  // Decided before the timestamps are checked, since it is passed to each of those checks. The
  // contains test must come first: operator[] on a constant object may not be given a missing key.
  const bool enforce =
      request.contains("validation_behavior") && request["validation_behavior"] == Json("ENFORCE_RECOMMENDATIONS");
  if (const auto v = request.find("validation_behavior");
      v != request.end() && !(*v == Json("RELAXED") || *v == Json("ENFORCE_RECOMMENDATIONS"))) {
    f.Add("validation_behavior", "VALUE_INVALID", "validation_behavior must be RELAXED or ENFORCE_RECOMMENDATIONS");
  }
  const auto clientId = request.find("client_id");
  if (clientId == request.end()) {
    f.Add("client_id", "VALUE_REQUIRED", "client_id is required");
  } else if (!clientId->is_string() || clientId->get<std::string>().empty()) {
    f.Add("client_id", "VALUE_INVALID", "client_id must be non-empty text");
  }
  if (const auto userId = request.find("user_id"); userId != request.end() && !userId->is_string()) {
    f.Add("user_id", "VALUE_INVALID", "user_id must be text");
  }
  if (const auto ts = request.find("timestamp_micros"); ts != request.end()) {
    CheckTimestamp(f, "timestamp_micros", *ts, enforce, nowMicros, "");
  }
  if (const auto p = request.find("user_properties"); p != request.end()) CheckUserProperties(f, *p);
  if (const auto c = request.find("consent"); c != request.end()) CheckConsent(f, *c);
  if (const auto d = request.find("device"); d != request.end()) CheckDevice(f, *d);

  const auto events = request.find("events");
  // A missing member and an empty array are reported alike, as VALUE_REQUIRED; another type is
  // VALUE_INVALID.
  if (events == request.end() || (events->is_array() && events->empty())) {
    f.Add("events", "VALUE_REQUIRED", "at least one event is required");
  } else if (!events->is_array()) {
    f.Add("events", "VALUE_INVALID", "events must be an array");
  } else {
    if (events->size() > kMaxEvents) {
      f.Add("events", "EXCEEDED_MAX_ENTITIES", std::to_string(events->size()) + " events, at most 25");
    }
    // Runs over every event even above the limit, so verdict.events lines up index for index with
    // the request's array.
    for (std::size_t i = 0; i < events->size(); ++i) {
      // The reference from emplace_back is used within this call alone, so the vector may move its
      // elements when the next event is added.
      CheckEvent((*events)[i], i, enforce, nowMicros, verdict.events.emplace_back());
    }
  }
  // Merged last, when both levels are complete: request findings first, then each event's in
  // request order.
  verdict.messages = verdict.requestMessages;
  for (const Ga4EventVerdict& event : verdict.events) {
    verdict.messages.insert(verdict.messages.end(), event.messages.begin(), event.messages.end());
  }
  return verdict;
}

// A fault of the request belongs to each of its events, so the request's findings come before the
// event's own. With one request finding and two event findings, the result has three entries.
std::vector<Ga4Message> Ga4Verdict::MessagesOf(const Ga4EventVerdict& event) const {
  std::vector<Ga4Message> out = requestMessages;
  out.insert(out.end(), event.messages.begin(), event.messages.end());
  return out;
}

std::string Ga4MessagesJson(const std::vector<Ga4Message>& messages) {
  Json array = Json::array();
  for (const Ga4Message& m : messages) {
    array.push_back(
        Json{{"fieldPath", m.fieldPath}, {"description", m.description}, {"validationCode", m.validationCode}});
  }
  // Written without line breaks. The replace handler substitutes a mark for broken UTF-8, which a
  // name cut by Quoted could contain, instead of throwing.
  return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Ga4ValidationResponse(const Ga4Verdict& verdict) {
  // The messages are already JSON text and are inserted as they are; without findings the result
  // is {"validationMessages":[]}.
  return "{\"validationMessages\":" + Ga4MessagesJson(verdict.messages) + "}";
}

std::string DescribeGa4Event(const Ga4Verdict& verdict, const Ga4EventVerdict& event) {
  std::string line = "ga4:" + JsonEscape(event.name.empty() ? "?" : event.name);
  // Pads the label to 22 characters so that the verdicts line up. The max is there because resize
  // would otherwise cut a longer name. "valid  " is padded to the width of "INVALID" for the same
  // reason.
  line.resize(std::max<std::size_t>(line.size(), 22), ' ');
  line += verdict.Valid(event) ? "valid  " : "INVALID";
  for (const auto& [name, value] : event.shown) line += " " + name + "=" + JsonEscape(value.substr(0, 60));
  if (!event.inReports) line += "  (not in reports: no session_id or engagement_time_msec)";
  for (const Ga4Message& m : verdict.MessagesOf(event)) {
    line += "  !! " + m.validationCode + " " + (m.fieldPath.empty() ? "body" : m.fieldPath) + ": " +
            JsonEscape(m.description);
  }
  return line;
}

std::string DescribeGa4Refusal(const Ga4Verdict& verdict) {
  std::string line = "ga4";
  // The same 22-character column as in DescribeGa4Event, so refusals line up with event lines.
  line.resize(22, ' ');
  return line + "REFUSED " + JsonEscape(verdict.refusal);
}

std::string RedactApiSecret(std::string text) {
  // Every key of a key=value pair is compared decoded, so that an escaped
  // key (api%5Fsecret, api_secre%74) is found as the service finds it.
  constexpr std::string_view kStops = "&#; \t\r\n";
  // Everything before at has been dealt with. In "a=1&b=2" the first round ends with at on the "&"
  // (3); the next finds "=" at 5 and takes "b" as the key.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t eq = text.find('=', at);
    if (eq == std::string::npos) break;
    const std::size_t keyStart = text.find_last_of("?&;, \t\r\n", eq);
    // The key starts after the nearest separator before the "=". A separator lying before at
    // belongs to text already handled, so the key then starts at at itself.
    const std::size_t begin = keyStart == std::string::npos || keyStart < at ? at : keyStart + 1;
    std::string key;
    PercentDecode(std::string_view(text).substr(begin, eq - begin), key);
    std::size_t end = text.find_first_of(kStops, eq + 1);
    if (end == std::string::npos) end = text.size();
    if (key == "api_secret") {
      text.replace(eq + 1, end - eq - 1, "<redacted>");
      // The replacement changes the length of text, so end has to be worked out again from eq; the
      // old offset could point past the end or into the middle of a later pair.
      end = eq + 1 + std::string_view("<redacted>").size();
    }
    // end lies beyond the "=" just handled, so each round moves forward and the loop comes to an
    // end, even for an empty value.
    at = end;
  }
  return text;
}

}  // namespace gat::collector

#pragma once
// GA4 Measurement Protocol requests built from the same hit records and
// session values as the v1 payloads (docs/ga4.md has the mapping table).
//
// A hit becomes at most one event (Ga4BuildEvent); one or more events and
// the values fixed for the tracker (Ga4Context) become the JSON body of one
// request (Ga4AssembleRequest). Text is UTF-16 inside and UTF-8 JSON on the
// wire: quotes, backslashes and control characters are escaped, other
// characters are written as their UTF-8 bytes, lone surrogates as U+FFFD.
// Every limit of ga4_limits.h is applied here, so that no host input can make
// the request invalid. Pure functions over their arguments (the session state
// is the caller's); allocation failure throws std::bad_alloc.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/hit_record.h"

namespace gat {

// Default address of the GA4 collection endpoint.
inline constexpr char16_t kDefaultGa4Url[] = u"https://www.google-analytics.com/mp/collect";
// engagement_time_msec of every event: events without it stay out of reports.
inline constexpr std::uint32_t kGa4EngagementTimeMsec = 100;

// What every request of a tracker carries, fixed once the session values are.
struct Ga4Context {
  std::string clientId;     // Ga4ClientId of the client id
  std::u16string userId;    // the v1 uid; empty: no user_id
  std::u16string appHost;   // host part of the app-style page_location
  std::u16string currency;  // "Currency" setting; empty: none sent
  // The device object; empty members are left out.
  std::u16string deviceCategory;    // desktop or tablet
  std::u16string language;          // as the v1 ul
  std::u16string screenResolution;  // as the v1 sr
  std::u16string operatingSystem;
  std::u16string operatingSystemVersion;
  // The consent object: the user's choice for the two advertising signals,
  // "GRANTED" or "DENIED" (not asked: denied).
  std::string adUserData = "DENIED";
  std::string adPersonalization = "DENIED";
};

// What a session carries from one hit to the next (tracking thread only).
struct Ga4SessionState {
  std::int64_t sessionId = 0;    // start time in seconds; 0 before the start
  std::u16string transactionId;  // the last transaction, for its item
  std::u16string transactionRevenue;
};

// One event as JSON text ({"name":...,"params":{...}}), and the user
// properties object that goes with it (empty when none).
struct Ga4Event {
  std::string name;
  std::string json;
  std::string userProperties;
  std::uint32_t limited = 0;  // values the limits cut, or left out for the parameter bound
  // The event's own time, written as its last member by Ga4AssembleRequest;
  // 0 leaves it out (the event then takes the request's time).
  std::int64_t timestampMicros = 0;
};

// The documented client_id form, two positive decimal numbers joined by a
// period, derived from the client id (the same id always gives the same
// text).
std::string Ga4ClientId(std::u16string_view clientId);

// The "Currency" setting as an ISO 4217 code: three ASCII letters, upper
// case; anything else is no currency (left out rather than sent invalid).
std::u16string Ga4Currency(std::u16string_view setting);

// "Desktop", "Laptop", "Virtual Machine" -> desktop; "Tablet" -> tablet.
std::u16string Ga4DeviceCategory(std::u16string_view deviceClass);

// The operating system name and version from the User-Agent system text
// ("Windows NT 10.0; WOW64" -> Windows, 10.0; "X11; Linux x86_64" -> Linux).
void Ga4OperatingSystem(std::u16string_view systemText, std::u16string& name, std::u16string& version);

// The context from the v1 session parameters (client id, user id, content
// description or data source, screen, language) and the other inputs.
Ga4Context MakeGa4Context(const ParamMap& sessionParams, std::u16string_view deviceClass,
                          std::u16string_view userAgentSystemText, std::u16string_view currency);

// The event of hit, or nothing for a hit that sends nothing of its own
// (session end, transaction, HitNone and unknown types). A session start
// opens a new session in state (nowMicros / 1e6, always above the last one).
std::optional<Ga4Event> Ga4BuildEvent(const Ga4Context& context, Ga4SessionState& state, const HitRecord& hit,
                                      std::int64_t nowMicros);

// The request body for events (at most 25, the caller's bound).
// timestampMicros 0 leaves the request's timestamp_micros out; each event's
// own timestampMicros is written inside it.
std::string Ga4AssembleRequest(const Ga4Context& context, const Ga4Event* events, std::size_t count,
                               std::int64_t timestampMicros = 0);

// base + "?measurement_id=...&api_secret=..." ("&" when base has a query),
// both values percent-encoded (RFC 3986 unreserved characters kept).
std::u16string Ga4CollectUrl(std::u16string_view base, std::u16string_view measurementId,
                             std::u16string_view apiSecret);

}  // namespace gat

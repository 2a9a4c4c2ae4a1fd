#pragma once
// Validation of one GA4 Measurement Protocol request, as the collector
// reports it: the query (measurement_id, api_secret), the body's size and
// JSON, and the documented rules for the body (required fields, names,
// reserved names and prefixes, limits, value types). Every finding is a
// validation message in the validation server's shape; a request with none is
// valid. A request that is not JSON, too large, or (outside the debug
// endpoint) without the right measurement id and secret is refused: nothing
// of it is taken as events. Names and values come from the request: whoever
// prints them escapes them (JsonEscape).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gat::collector {

inline constexpr std::size_t kGa4MaxBodyBytes = 130000;

struct Ga4Message {
  std::string fieldPath;  // the top-level member concerned ("events", "client_id", ...)
  std::string description;
  std::string validationCode;  // VALUE_INVALID, VALUE_REQUIRED, NAME_INVALID, NAME_RESERVED,
                               // VALUE_OUT_OF_BOUNDS, EXCEEDED_MAX_ENTITIES, NAME_DUPLICATED
};

struct Ga4EventVerdict {
  std::string name;                                        // as sent ("" when missing or not text)
  std::string json;                                        // the event as received, re-serialised
  std::vector<Ga4Message> messages;                        // this event's own findings
  bool inReports = false;                                  // carries session_id and engagement_time_msec
  std::vector<std::pair<std::string, std::string>> shown;  // a few parameters for the printed line
};

struct Ga4Verdict {
  bool refused = false;
  std::string refusal;                      // why, for people
  int status = 204;                         // the answer of /mp/collect
  std::vector<Ga4Message> messages;         // every finding, the events' included
  std::vector<Ga4Message> requestMessages;  // the findings outside the events
  std::vector<Ga4EventVerdict> events;
  bool Valid() const { return !refused && messages.empty(); }
  // An event is valid when neither it nor the request around it has findings.
  bool Valid(const Ga4EventVerdict& event) const { return requestMessages.empty() && event.messages.empty(); }
  // The findings that concern one event: the request's and its own.
  std::vector<Ga4Message> MessagesOf(const Ga4EventVerdict& event) const;
};

// What the query must carry; empty members accept any non-empty value.
struct Ga4Expectations {
  std::string measurementId;
  std::string apiSecret;
};

// True for the GA4 endpoints: /mp/collect and /debug/mp/collect.
bool IsGa4Path(std::string_view path);

// query: the text after "?" of the request target. debugEndpoint: the
// validation endpoint, which does not check the secret and refuses nothing
// for it. nowMicros: the collector's clock (timestamp checks).
Ga4Verdict ValidateGa4Request(std::string_view query, std::string_view body, bool debugEndpoint,
                              const Ga4Expectations& expected, long long nowMicros);

// {"validationMessages":[...]}: the debug endpoint's answer.
std::string Ga4ValidationResponse(const Ga4Verdict& verdict);
// The messages as a JSON array.
std::string Ga4MessagesJson(const std::vector<Ga4Message>& messages);

// One readable line per event, and the line of a refused request.
std::string DescribeGa4Event(const Ga4Verdict& verdict, const Ga4EventVerdict& event);
std::string DescribeGa4Refusal(const Ga4Verdict& verdict);

// text with the value of every api_secret parameter replaced by "<redacted>":
// the collector neither prints nor stores the secret.
std::string RedactApiSecret(std::string text);

}  // namespace gat::collector

#pragma once
// Validation of one Measurement Protocol v1 hit, as the collector reports it:
// required parameters, hit types and what each type needs, value formats,
// byte limits of the decoded values, the payload limit and unknown
// parameters. ERROR messages make a hit invalid; WARN messages (over-long
// values, unknown parameters, a page path without its slash) do not.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gat::collector {

struct ParserMessage {
  std::string messageType;  // "ERROR", "WARN" or "INFO"
  std::string messageCode;  // VALUE_REQUIRED, VALUE_INVALID, VALUE_TOO_LONG, ...
  std::string description;
  std::string parameter;
};

struct HitVerdict {
  bool valid = false;
  std::vector<ParserMessage> messages;
  // Decoded parameters in payload order.
  std::vector<std::pair<std::string, std::string>> params;
  // What the hit is, for people: session-start, session-end, system-profile,
  // application, pageview, event, transaction, item, exception, ... or
  // "unknown".
  std::string kind;
};

inline constexpr std::size_t kMaxPayloadBytes = 8192;  // a POST body
inline constexpr std::size_t kMaxGetUrlBytes = 8000;   // a GET request's whole URL

HitVerdict ValidateHit(std::string_view payload);
// A hit sent with GET: the payload is the query of target (path and query as
// in the request line), and the URL limit applies instead of the body limit.
HitVerdict ValidateGetHit(std::string_view target);

// The first decoded value of a parameter ("" when absent).
std::string ParamValue(const HitVerdict& verdict, std::string_view name);

// Decodes application/x-www-form-urlencoded text ('+' is a space). Returns
// false on a malformed escape (the text is decoded as far as possible).
bool PercentDecode(std::string_view text, std::string& out);

// JSON string contents for text (quotes not included); bytes that are not
// UTF-8 become U+FFFD.
std::string JsonEscape(std::string_view text);

// The validation server's answer for one hit.
std::string DebugResponseJson(std::string_view payload, const HitVerdict& verdict);

// The messages as a JSON array.
std::string MessagesJson(const std::vector<ParserMessage>& messages);

// One readable line: kind, verdict, the main parameters, problems marked.
// Text from the payload is escaped as in JSON: no line breaks or controls.
std::string DescribeHit(const HitVerdict& verdict);

}  // namespace gat::collector

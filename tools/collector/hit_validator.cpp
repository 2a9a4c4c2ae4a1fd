/*
 * Parses a URL-encoded hit and judges it against a table of known parameters. ValidateHit and
 * ValidateGetHit differ in where the payload lies and which size is limited; both hand over to
 * Validate, which decodes the pairs into verdict.params, checks them one by one and then looks for
 * the required ones. Findings gather as messages in the verdict, and valid and kind are derived
 * last. The remaining functions turn a verdict into JSON or a one-line summary. Apart from
 * constant tables, calls share no state.
 */
#include "hit_validator.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace gat::collector {
namespace {

// One row of the table below; names are compared exactly, case included. The cdN parameters are
// not listed there but recognised by CustomDimensionIndex.
struct ParamRule {
  std::string_view name;
  std::size_t maxBytes;  // 0: no documented limit
};

// Parameters this collector knows, with their documented byte limits.
constexpr std::array<ParamRule, 34> kKnownParams = {{
    {"v", 0},     {"t", 0},     {"tid", 0},   {"aip", 0},  {"ds", 0},     {"cid", 0},  {"uid", 0},
    {"sc", 0},    {"cs", 100},  {"cn", 100},  {"cm", 50},  {"sr", 20},    {"ul", 20},  {"dp", 2048},
    {"cd", 2048}, {"an", 100},  {"aid", 150}, {"av", 100}, {"aiid", 150}, {"ec", 150}, {"ea", 500},
    {"el", 500},  {"ev", 0},    {"ti", 500},  {"ta", 500}, {"tr", 0},     {"in", 500}, {"ip", 0},
    {"iq", 0},    {"exd", 150}, {"exf", 0},   {"z", 0},    {"ni", 0},     {"qt", 0},
}};
constexpr std::size_t kCustomDimensionBytes = 150;

constexpr std::array<std::string_view, 8> kHitTypes = {"pageview", "screenview", "event",     "transaction",
                                                       "item",     "social",     "exception", "timing"};

// Empty text is not a number. The explicit range keeps the test to ASCII, whatever the locale.
bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsInteger(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  return IsDigits(s);
}

bool IsCurrency(std::string_view s) {
  // One leading minus is allowed, a plus is not. "-3" and "12.50" pass; "12." and ".5" fail on an
  // empty part, "1.2.3" because the part after the first dot still holds a dot.
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  const std::size_t dot = s.find('.');
  if (dot == std::string_view::npos) return IsDigits(s);
  return IsDigits(s.substr(0, dot)) && IsDigits(s.substr(dot + 1));
}

// UA-XXXX-Y (and the other documented property prefixes).
bool IsTrackingId(std::string_view s) {
  std::size_t dash = s.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view prefix = s.substr(0, dash);
  if (prefix != "UA" && prefix != "YT" && prefix != "MO") return false;
  // "UA-1234-5" leaves "1234-5" here, and both sides of the next dash must be digits.
  // "UA-1234-5-6" fails, as "5-6" is not.
  s.remove_prefix(dash + 1);
  dash = s.find('-');
  return dash != std::string_view::npos && IsDigits(s.substr(0, dash)) && IsDigits(s.substr(dash + 1));
}

// Custom dimension index 1..200 of "cdN", 0 when name is not one.
int CustomDimensionIndex(std::string_view name) {
  // A leading zero is refused, so "cd01" is no second spelling of "cd1". Plain "cd" is too short
  // and is found in the table instead.
  if (name.size() < 3 || name.substr(0, 2) != "cd" || !IsDigits(name.substr(2)) || name[2] == '0') return 0;
  // At most three digits remain, so std::stoi cannot overflow and throw. "cd200" gives 200,
  // "cd201" gives 0.
  if (name.size() > 5) return 0;
  const int index = std::stoi(std::string(name.substr(2)));
  return index >= 1 && index <= 200 ? index : 0;
}

bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and its continuation bytes must all lie within s; this check keeps the loop
    // below from reading past the end.
    if (s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values beyond Unicode's end. C0 80 decodes to 0,
    // which fits in one byte, so it fails; E2 82 AC gives 0x20AC and passes.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

void Add(HitVerdict& verdict, std::string_view type, std::string_view code, std::string description,
         std::string_view parameter) {
  // Adding a message does not touch verdict.valid; Validate derives that once from the finished
  // list.
  verdict.messages.push_back({std::string(type), std::string(code), std::move(description), std::string(parameter)});
}

const std::string* Find(const HitVerdict& verdict, std::string_view name) {
  // With duplicates the first occurrence wins. The pointer leads into verdict.params and holds
  // only while that vector is unchanged.
  for (const auto& [key, value] : verdict.params) {
    if (key == name) return &value;
  }
  return nullptr;
}

bool Present(const HitVerdict& verdict, std::string_view name) {
  const std::string* value = Find(verdict, name);
  // An empty value counts as missing, so "tid=" draws the same VALUE_REQUIRED as no tid at all.
  return value && !value->empty();
}

void Require(HitVerdict& verdict, std::string_view name, std::string_view why) {
  if (!Present(verdict, name)) {
    Add(verdict, "ERROR", "VALUE_REQUIRED",
        "A value is required for parameter '" + std::string(name) + "'" + std::string(why) + ".", name);
  }
}

std::string Quote(std::string_view value) {
  // The cut is by bytes and may split a UTF-8 sequence; JsonEscape later replaces the broken
  // bytes.
  std::string shown(value.substr(0, 40));
  if (value.size() > 40) shown += "...";
  return "'" + shown + "'";
}

}  // namespace

bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  bool ok = true;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both hex digits must lie inside text. "a%20b+c" gives "a b c"; "50%" keeps its percent
      // sign and returns false, while decoding goes on to the end so that the caller can still
      // show the text.
      if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
        out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
        i += 2;
      } else {
        ok = false;
        out.push_back('%');
      }
    } else {
      out.push_back(c);
    }
  }
  return ok;
}

namespace {

// Declared ahead because the two public functions below call it before its definition.
HitVerdict Validate(std::string_view payload, std::size_t size, std::size_t limit, std::string_view what);

}  // namespace

HitVerdict ValidateHit(std::string_view payload) {
  return Validate(payload, payload.size(), kMaxPayloadBytes, "payload");
}

HitVerdict ValidateGetHit(std::string_view target) {
  const std::size_t query = target.find('?');
  // Without a "?" the payload is empty, so the required parameters are reported as missing. The
  // size limit applies to the whole target, path included.
  const std::string_view payload = query == std::string_view::npos ? std::string_view{} : target.substr(query + 1);
  return Validate(payload, target.size(), kMaxGetUrlBytes, "URL");
}

namespace {

HitVerdict Validate(std::string_view payload, std::size_t size, std::size_t limit, std::string_view what) {
  HitVerdict verdict;
  // An oversized hit is still parsed, so that its other errors are reported too.
  if (size > limit) {
    Add(verdict, "ERROR", "PAYLOAD_TOO_LARGE",
        "The " + std::string(what) + " is " + std::to_string(size) + " bytes; at most " + std::to_string(limit) +
            " are accepted.",
        "");
  }

  // Split and decode.
  std::string_view rest = payload;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string name, value;
    // Without "=" eq is npos, so the whole pair becomes the name and the value stays empty. Only
    // the first "=" splits: "a=b=c" gives the value "b=c".
    const bool nameOk = PercentDecode(pair.substr(0, eq), name);
    const bool valueOk = eq == std::string_view::npos || PercentDecode(pair.substr(eq + 1), value);
    if (!nameOk || !valueOk) {
      Add(verdict, "ERROR", "VALUE_INVALID", "Parameter '" + name + "' has a malformed percent-encoding.", name);
    } else if (!IsValidUtf8(value)) {
      Add(verdict, "WARN", "VALUE_INVALID", "The value of parameter '" + name + "' is not valid UTF-8.", name);
    }
    // The messages above must be built first, since name and value are moved from here.
    verdict.params.emplace_back(std::move(name), std::move(value));
  }

  // Known parameters, limits and formats, occurrence by occurrence.
  for (const auto& [name, value] : verdict.params) {
    // Hides the size limit passed to the function; here it is the byte limit of this one
    // parameter, with 0 for none.
    std::size_t limit = 0;
    bool known = false;
    if (CustomDimensionIndex(name) > 0) {
      known = true;
      limit = kCustomDimensionBytes;
    } else {
      for (const ParamRule& rule : kKnownParams) {
        if (rule.name == name) {
          known = true;
          limit = rule.maxBytes;
          break;
        }
      }
    }
    if (!known) {
      Add(verdict, "WARN", "UNKNOWN_PARAMETER", "Parameter '" + name + "' is not a known parameter.", name);
      // An unknown name is only a warning, and there is no limit or format to check it against.
      continue;
    }
    // Counts bytes after decoding, so "%20" is one. The value in params stays whole.
    if (limit && value.size() > limit) {
      Add(verdict, "WARN", "VALUE_TOO_LONG",
          "The value of parameter '" + name + "' is " + std::to_string(value.size()) +
              " bytes; it will be truncated to " + std::to_string(limit) + ".",
          name);
    }
    // An empty value has no format to check; whether it was required is settled below. This also
    // keeps value.front() further down from reading an empty string.
    if (value.empty()) continue;
    auto invalid = [&](std::string_view what) {
      Add(verdict, "ERROR", "VALUE_INVALID",
          "The value " + Quote(value) + " of parameter '" + name + "' is not " + std::string(what) + ".", name);
    };
    if (name == "v" && value != "1") invalid("the protocol version 1");
    else if (name == "tid" && !IsTrackingId(value)) invalid("a tracking id of the form UA-XXXX-Y");
    else if (name == "t" && std::find(kHitTypes.begin(), kHitTypes.end(), value) == kHitTypes.end())
      invalid("a hit type");
    else if (name == "ev" && !IsDigits(value)) invalid("a non-negative integer");
    else if (name == "iq" && !IsInteger(value)) invalid("an integer");
    else if ((name == "tr" || name == "ip") && !IsCurrency(value)) invalid("a currency amount");
    else if (name == "exf" && value != "0" && value != "1") invalid("a boolean (0 or 1)");
    else if (name == "sc" && value != "start" && value != "end") invalid("'start' or 'end'");
    else if (name == "dp" && value.front() != '/') {
      Add(verdict, "WARN", "VALUE_INVALID", "The page path " + Quote(value) + " should begin with '/'.", name);
    }
  }

  // Required in every hit, then per type.
  Require(verdict, "v", "");
  Require(verdict, "tid", "");
  if (!Present(verdict, "cid") && !Present(verdict, "uid")) {
    Add(verdict, "ERROR", "VALUE_REQUIRED", "A value is required for parameter 'cid' (or 'uid').", "cid");
  }
  Require(verdict, "t", "");
  // The per-type rules go by the first t. An unknown type meets none of them, but has already
  // drawn its error above.
  const std::string type = ParamValue(verdict, "t");
  if (type == "transaction" || type == "item") Require(verdict, "ti", " in a " + type + " hit");
  if (type == "item") Require(verdict, "in", " in an item hit");
  if (type == "event") {
    Require(verdict, "ec", " in an event hit");
    Require(verdict, "ea", " in an event hit");
  }

  // Has to follow the last Add. Warnings leave a hit valid.
  verdict.valid = std::none_of(verdict.messages.begin(), verdict.messages.end(),
                               [](const ParserMessage& m) { return m.messageType == "ERROR"; });

  if (type == "pageview") {
    const std::string sc = ParamValue(verdict, "sc");
    bool dimensions = false;
    for (const auto& param : verdict.params) dimensions = dimensions || CustomDimensionIndex(param.first) > 0;
    // The first match decides: a pageview with both sc=start and cd1 is a session-start, and one
    // with cd1 and an is a system-profile.
    if (sc == "start") verdict.kind = "session-start";
    else if (sc == "end") verdict.kind = "session-end";
    else if (dimensions) verdict.kind = "system-profile";
    else if (Present(verdict, "an")) verdict.kind = "application";
    else verdict.kind = "pageview";
  } else {
    // May be arbitrary text from the payload, so whoever prints kind has to escape it, as
    // DescribeHit does.
    verdict.kind = type.empty() ? "unknown" : type;
  }
  return verdict;
}

}  // namespace

std::string ParamValue(const HitVerdict& verdict, std::string_view name) {
  const std::string* value = Find(verdict, name);
  return value ? *value : std::string();
}

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Copy a whole valid UTF-8 sequence, else one replacement character.
      std::size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      // The length from the lead byte is only a claim: the sequence must fit and pass IsValidUtf8.
      // Otherwise a single byte is replaced and the next one is tried as a new start.
      if (length && i + length <= text.size() && IsValidUtf8(text.substr(i, length))) {
        out.append(text.substr(i, length));
        i += length;
      } else {
        out.append("\\ufffd");
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out.append(escaped);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  return out;
}

std::string MessagesJson(const std::vector<ParserMessage>& messages) {
  std::string json = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const ParserMessage& m = messages[i];
    if (i) json += ",";
    json += "{\"messageType\":\"" + JsonEscape(m.messageType) + "\",\"messageCode\":\"" + JsonEscape(m.messageCode) +
            "\",\"description\":\"" + JsonEscape(m.description) + "\",\"parameter\":\"" + JsonEscape(m.parameter) +
            "\"}";
  }
  return json + "]";
}

std::string DebugResponseJson(std::string_view payload, const HitVerdict& verdict) {
  return "{\"hitParsingResult\":[{\"valid\":" + std::string(verdict.valid ? "true" : "false") + ",\"hit\":\"" +
         JsonEscape(payload) + "\",\"parserMessage\":" + MessagesJson(verdict.messages) + "}]}";
}

std::string DescribeHit(const HitVerdict& verdict) {
  std::string line = JsonEscape(verdict.kind);  // an unknown t value as it came
  // Pads short kinds to 15 characters so that the lines align; the maximum keeps a longer kind
  // from being cut.
  line.resize(std::max<std::size_t>(line.size(), 15), ' ');
  // The three texts are equally wide; the star marks a valid hit with warnings.
  line += verdict.valid ? (verdict.messages.empty() ? "valid  " : "valid* ") : "INVALID";
  static constexpr std::array<std::string_view, 14> kShown = {"dp", "sc", "ec", "ea", "el",  "ev", "ti",
                                                              "tr", "in", "ip", "iq", "exd", "an", "av"};
  for (const auto& [name, value] : verdict.params) {
    // Of the custom dimensions only cd1 is shown. Names that pass this test are plain ASCII and
    // need no escaping, unlike the values.
    if (std::find(kShown.begin(), kShown.end(), name) != kShown.end() || CustomDimensionIndex(name) == 1) {
      line += " " + name + "=" + JsonEscape(value.substr(0, 60));
    }
  }
  for (const ParserMessage& m : verdict.messages) {
    // Names and values in messages come from the payload: escaped, so that
    // the line stays one line without terminal controls.
    line += "  !! " + m.messageType + " " + (m.parameter.empty() ? "payload" : JsonEscape(m.parameter)) + ": " +
            JsonEscape(m.description);
  }
  return line;
}

}  // namespace gat::collector

/*
 * Turns one stored hit into the flat facts that the report counts. ExtractFacts is the entry: it
 * gives an invalid hit its day alone, lets Facts read any other hit, and passes each value through
 * ValidUtf8 before returning it. Facts chooses the reading by the hit's kind: a GA4 hit comes from
 * the target's query, the JSON body and the stored event, any other from form pairs and the
 * User-Agent header. Both ways fill the same struct, and a value that is not found stays empty.
 * Nothing is kept between calls.
 */
#include "hit_facts.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string_view>

#include "hit_store.h"
#include "hit_validator.h"

namespace gat::collector {
namespace {

using Json = nlohmann::json;

// Splits at each "&" and at a pair's first "=" and decodes only then, so an encoded separator
// inside a value does not cut it. "a=1&a=2&b" gives a = "1" and b = "": emplace keeps the first of
// a repeated key, and a pair without "=" has an empty value.
std::map<std::string, std::string> FormPairs(std::string_view text) {
  std::map<std::string, std::string> pairs;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    std::string key;
    std::string value;
    PercentDecode(pair.substr(0, eq), key);
    if (eq != std::string_view::npos) PercentDecode(pair.substr(eq + 1), value);
    pairs.emplace(std::move(key), std::move(value));
  }
  return pairs;
}

// The name must start a line and be followed at once by its colon. Letter case is ignored and the
// first match wins. A header that is absent gives "", just as an empty one does.
std::string HeaderValue(const std::string& headers, std::string_view name) {
  std::size_t at = 0;
  while (at < headers.size()) {
    std::size_t end = headers.find('\n', at);
    if (end == std::string::npos) end = headers.size();
    const std::string_view line = std::string_view(headers).substr(at, end - at);
    if (line.size() > name.size() && line[name.size()] == ':') {
      bool same = true;
      for (std::size_t i = 0; i < name.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      if (same) {
        std::string_view value = line.substr(name.size() + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
      }
    }
    at = end + 1;
  }
  return {};
}

// Numbers and booleans come back as their JSON text, so a session_id of 42 and one of "42" give
// the same fact. A member that is missing, null, an array or an object gives "".
std::string Text(const Json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number() || it->is_boolean()) return it->dump();
  return {};
}

// "Modul: render.so, Version: 2.1.0, ..." names render.so.
std::string ModuleOf(const std::string& description) {
  // The keys are tried in this order, so an earlier key wins even where a later one stands nearer
  // the start of the text. In the example above "Modul:" is found at 0, the name starts at 7 after
  // the space, and the comma at 16 ends it.
  for (std::string_view key : {"Module:", "Modul:", "module:", "Module ", "Modul "}) {
    const std::size_t at = description.find(key);
    if (at == std::string::npos) continue;
    std::size_t start = at + key.size();
    while (start < description.size() && description[start] == ' ') ++start;
    const std::size_t end = description.find_first_of(",;", start);
    return description.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return {};
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 110 means two bytes, 1110 three, 11110 four. 0
    // marks a byte that cannot start a character, such as a continuation byte.
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The size test comes before the loop and the checks below, which read the following bytes
    // only while ok holds.
    bool ok = length > 0 && i + length <= text.size() && c != 0;
    for (std::size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
    if (ok && length == 2) ok = c >= 0xC2;
    // The second byte rules out what the bit pattern alone lets through: overlong forms after E0,
    // and the surrogates U+D800 to U+DFFF after ED. The four-byte case does the same for F0 and
    // for values above U+10FFFF.
    if (ok && length == 3) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
    }
    if (ok && length == 4) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      ok = c <= 0xF4 && !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (ok) {
      out.append(text, i, length);
      i += length;
    } else {
      // Only one byte is given up, so reading resumes at the very next one: E2 82 41 becomes two
      // U+FFFD and "A". NUL is dropped without a replacement.
      if (c != 0) out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Looks only at the first parenthesised part; without one the result is "". "(Windows NT 10.0;
// Win64; x64)" gives "Windows 10.0", and a system that is not recognised gives its text up to the
// first ";".
std::string OsFromUserAgent(const std::string& userAgent) {
  const std::size_t open = userAgent.find('(');
  const std::size_t close = userAgent.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return {};
  const std::string system = userAgent.substr(open + 1, close - open - 1);
  if (const std::size_t at = system.find("Windows NT "); at != std::string::npos) {
    const std::size_t end = system.find_first_of(";)", at);
    return "Windows " + system.substr(at + 11, end == std::string::npos ? std::string::npos : end - at - 11);
  }
  if (system.find("Mac OS X") != std::string::npos) return "macOS";
  if (system.find("Linux") != std::string::npos) return "Linux";
  return system.substr(0, system.find(';'));
}

namespace {

HitFacts Facts(const StoredHit& hit) {
  HitFacts facts;
  facts.day = hit.receivedAt.substr(0, 10);
  if (hit.kind.starts_with("ga4:")) {
    const std::size_t mark = hit.target.find('?');
    const auto query =
        FormPairs(mark == std::string::npos ? std::string_view() : std::string_view(hit.target).substr(mark + 1));
    if (const auto it = query.find("measurement_id"); it != query.end()) facts.product = it->second;
    // With exceptions off, text that is not JSON gives a discarded value, which fails the
    // is_object test below. Such a row keeps its day and product.
    const Json body = Json::parse(hit.body, nullptr, false);
    const Json event = Json::parse(hit.event, nullptr, false);
    if (!body.is_object() || !event.is_object()) return facts;
    facts.client = Text(body, "client_id");
    const Json params = event.value("params", Json::object());
    const std::string session = Text(params, "session_id");
    // The client is part of the key, so equal session ids of two clients stay two sessions. Client
    // "7.8" with session 42 gives "ga4:7.8:42", the same key on each event of that session.
    if (!session.empty()) facts.session = "ga4:" + facts.client + ":" + session;
    if (const auto device = body.find("device"); device != body.end() && device->is_object()) {
      facts.os = Text(*device, "operating_system");
      const std::string version = Text(*device, "operating_system_version");
      if (!facts.os.empty() && !version.empty()) facts.os += " " + version;
    }
    const std::string name = Text(event, "name");
    if (name == "app_info") {
      facts.version = Text(params, "app_version");
    } else if (name == "system_profile") {
      facts.cpuModel = Text(params, "cpu");
      facts.cpuVendor = Text(params, "cpu_vendor");
      facts.memory = Text(params, "memory");
      facts.gpu = Text(params, "gpu");
      facts.device = Text(params, "device_class");
      facts.resolution = Text(params, "display1_resolution");
      if (facts.resolution.empty()) facts.resolution = Text(params, "screen_resolution");
      facts.dpi = Text(params, "display1_scale");
    } else if (name == "page_view") {
      facts.page = Text(params, "page_title");
    } else if (name == "exception") {
      facts.exception = Text(params, "description");
      facts.module = ModuleOf(facts.exception);
    } else if (!name.empty()) {
      facts.eventName = name;
    }
    return facts;
  }
  const std::size_t mark = hit.target.find('?');
  // A GET carries its pairs in the target's query; with any other method they are taken from the
  // body.
  const auto p =
      FormPairs(hit.method == "GET"
                    ? (mark == std::string::npos ? std::string_view() : std::string_view(hit.target).substr(mark + 1))
                    : std::string_view(hit.body));
  auto get = [&](const char* name) {
    const auto it = p.find(name);
    return it == p.end() ? std::string() : it->second;
  };
  facts.product = get("tid");
  facts.client = get("cid");
  facts.os = OsFromUserAgent(HeaderValue(hit.headers, "User-Agent"));
  // Only the hit that starts a session gets a key, made unique by its time of arrival. Counting
  // distinct non-empty keys therefore counts v1 and GA4 sessions alike.
  if (get("sc") == "start") facts.session = "v1:" + facts.client + ":" + hit.receivedAt;
  const std::string type = get("t");
  // The kind is tested before the type, so an application or system-profile hit sent with t=event
  // fills its own facts and no event name.
  if (hit.kind == "application") {
    facts.version = get("av");
  } else if (hit.kind == "system-profile") {
    facts.cpuModel = get("cd1");
    facts.cpuVendor = get("cd2");
    facts.memory = get("cd3");
    facts.gpu = get("cd5");
    facts.device = get("cd7");
    facts.resolution = get("cd8");
    if (facts.resolution.empty()) facts.resolution = get("sr");
    facts.dpi = get("cd10");
  } else if (hit.kind == "pageview") {
    facts.page = get("dp");
  } else if (type == "event") {
    facts.eventName = get("ec") + " / " + get("ea");
  } else if (type == "exception") {
    facts.exception = get("exd");
    facts.module = ModuleOf(facts.exception);
  }
  return facts;
}

}  // namespace

HitFacts ExtractFacts(const StoredHit& hit) {
  // An invalid hit counts for nothing in the report: it has its day alone.
  if (!hit.valid) {
    HitFacts day;
    day.day = ValidUtf8(hit.receivedAt.substr(0, 10));
    return day;
  }
  HitFacts facts = Facts(hit);
  // Percent-decoding can bring in any byte, NUL included. FactValues hands out pointers to const,
  // but facts is a non-const local, so writing through them is allowed.
  for (const std::string* value : FactValues(facts)) *const_cast<std::string*>(value) = ValidUtf8(*value);
  return facts;
}

}  // namespace gat::collector

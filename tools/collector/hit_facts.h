#pragma once
// What the report counts, taken from a stored hit when it is stored: its
// product, day and client, its session, and the values of the application,
// system-profile, page, event and exception hits. MP v1 and GA4 rows give
// the same facts, so that one report covers both.
#include <string>

namespace gat::collector {

struct StoredHit;

struct HitFacts {
  std::string product;  // the tracking id (v1) or measurement id (GA4)
  std::string day;      // UTC date of arrival, YYYY-MM-DD
  std::string client;   // cid / client_id
  std::string session;  // a key per session: on a v1 session start, on every GA4 event
  std::string version;  // application version
  std::string os;       // operating system, from the User-Agent (v1) or the device member (GA4)
  std::string device;   // device class
  std::string cpuVendor, cpuModel, memory, gpu, resolution, dpi;  // system profile
  std::string page;
  std::string eventName;  // v1 "category / action", GA4 the event's name
  std::string exception;  // the description
  std::string module;     // the module named in an exception's description
};

// The facts of a row whose method, target, headers, body, validity, kind
// and event are set; an invalid row has its day alone.
HitFacts ExtractFacts(const StoredHit& hit);

// text without NUL, with each byte that is not part of UTF-8 as U+FFFD (a
// database's text columns, the report's labels).
std::string ValidUtf8(const std::string& text);

// "Windows 10.0", "Linux", "macOS 14.1" from a User-Agent's system text.
std::string OsFromUserAgent(const std::string& userAgent);

}  // namespace gat::collector

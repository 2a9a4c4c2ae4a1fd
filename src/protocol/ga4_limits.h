#pragma once
// The limits of the GA4 request, enforced before anything is sent, and the
// rules that turn outside text into valid event names and values.
//
// What each limit does to a request the library builds:
// - event names: letters, digits and "_", starting with a letter, at most 40
//   characters; other text is mapped by Ga4EventName (below);
// - reserved event names and reserved name prefixes: prefixed with "e_";
// - parameter values: at most 100 UTF-16 units, cut at a character boundary
//   (never between the two halves of a surrogate pair);
// - user property values: at most 36 units, cut the same way;
// - at most 25 parameters per event: the mapping's own parameters come first,
//   anything past the bound is left out;
// - a request body over 130 kB is not sent.
// Pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gat::ga4 {

inline constexpr std::size_t kMaxNameLength = 40;
inline constexpr std::size_t kMaxValueLength = 100;
inline constexpr std::size_t kMaxUserPropertyNameLength = 24;
inline constexpr std::size_t kMaxUserPropertyValueLength = 36;
inline constexpr std::size_t kMaxParams = 25;
inline constexpr std::size_t kMaxEvents = 25;
inline constexpr std::size_t kMaxUserProperties = 25;
inline constexpr std::size_t kMaxRequestBytes = 130000;
// Events are backdated (timestamp_micros) by up to 72 hours.
inline constexpr std::int64_t kMaxEventAgeMicros = 72ll * 3600 * 1000 * 1000;

// True for the event names the protocol keeps for itself (compared without
// regard to ASCII case), and for the names only app streams may send.
bool IsReservedEventName(std::string_view name);
// True when name starts with a prefix kept for the protocol ("_",
// "firebase_", "ga_", "google_", "gtag."), or is "firebase_conversion".
bool HasReservedPrefix(std::string_view name);

// A valid, unreserved event name made from text: every run of characters
// other than ASCII letters, digits and "_" becomes one "_", leading and
// trailing "_" go, a name that does not start with a letter or that is
// reserved gets the prefix "e_", and the result is cut to 40 characters.
// An empty result is fallback.
std::string Ga4EventName(std::u16string_view text, std::string_view fallback = "event");

// text cut to at most maxUnits UTF-16 units; a cut that would separate a
// surrogate pair leaves out the whole pair.
std::u16string_view CutText(std::u16string_view text, std::size_t maxUnits = kMaxValueLength);

}  // namespace gat::ga4

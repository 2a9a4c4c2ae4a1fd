#pragma once
// Measurement Protocol payload assembly: the session part rendered from the
// tracker's session-parameter map, the hit part rendered from a HitRecord,
// and the one URL-encoding rule every outside value goes through.
//
// A payload is the session part followed directly by the hit part:
//   v=1&tid=...&aip=1&...&ul=...&t=pageview&dp=%2F...
// Rendering cannot fail on any content: unknown hit types render nothing,
// absent or empty values are left out. Pure functions over their arguments;
// any thread may call them. Allocation failure throws std::bad_alloc.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/hit_record.h"

namespace gat {

// Letters and decimal digits of the Unicode classification are copied
// unchanged; every other character becomes its UTF-8 octets, each as "%XX"
// with upper-case hex digits. A surrogate pair is one character; a lone
// surrogate is encoded as U+FFFD (%EF%BF%BD), the character the UTF-8
// conversion of the body would turn it into.
std::u16string UrlEncode(std::u16string_view value);
// The same, appended to out.
void AppendUrlEncoded(std::u16string& out, std::u16string_view value);

// The session part: keys 0 to 11 in ascending order, each present non-empty
// value encoded into its parameter; "&aip=1" when key 2 is absent or empty.
std::u16string RenderSessionParameters(const ParamMap& params);

// The hit part: the renderer of hit.type, or an empty text for HitNone, 6
// and every type above 11.
std::u16string RenderHitParameters(const HitRecord& hit);

// One renderer per hit type. Each returns an empty text for a record of a
// type it does not render.
std::u16string RenderPageView(const HitRecord& hit);        // HitAppView, HitPageView
std::u16string RenderSessionControl(const HitRecord& hit);  // HitSessionStart, HitSessionEnd
std::u16string RenderEvent(const HitRecord& hit);           // HitEvent
std::u16string RenderTransaction(const HitRecord& hit);     // HitTransaction
std::u16string RenderItem(const HitRecord& hit);            // HitItem
std::u16string RenderException(const HitRecord& hit);       // HitException
std::u16string RenderSystemProfile(const HitRecord& hit);   // HitSystemProfile
std::u16string RenderAppInfo(const HitRecord& hit);         // HitAppInfo

// The whole payload of hit under the given session parameters. Empty only
// when both parts are empty. (The tracker calls this under its session lock.)
std::u16string BuildPayload(const ParamMap& sessionParams, const HitRecord& hit);

// Appending forms of the above, used to build a payload in one buffer.
void AppendSessionParameters(std::u16string& out, const ParamMap& params);
void AppendHitParameters(std::u16string& out, const HitRecord& hit);

// MP v1's rules for hits sent late and in batches.
namespace v1 {
// The queue time (qt) the service takes: up to 4 hours; older hits are
// dropped by it.
inline constexpr std::int64_t kMaxQueueTimeMicros = 4ll * 3600 * 1000 * 1000;
// /batch: at most 20 hits, each at most 8 KB, 16 KB in all; each hit line
// grows by "&qt=", up to 8 digits and its newline.
inline constexpr std::size_t kBatchMaxHits = 20;
inline constexpr std::size_t kBatchMaxBytes = 16 * 1024;
inline constexpr std::size_t kBatchMaxHitBytes = 8 * 1024;
inline constexpr std::size_t kBatchLineGrowth = 13;

// "&qt=" with the hit's age in milliseconds at nowMicros, never negative
// and never past kMaxQueueTimeMicros.
std::string QueueTimeParam(std::int64_t recordedMicros, std::int64_t nowMicros);
// "https://host/collect" -> "https://host/batch"; empty when the address
// does not end in /collect (then no batches).
std::u16string BatchUrl(const std::u16string& collectUrl);
}  // namespace v1

}  // namespace gat

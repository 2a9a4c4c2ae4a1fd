#pragma once
// The two parts of every request that do not change from hit to hit: the
// session parameters (the session part of each payload) and the User-Agent
// text.
//
// These are the pure forms: the tracker gathers the inputs under its own
// locks and stores the results (tracker/tracker_impl.h). Any thread may call
// them; allocation failure throws std::bad_alloc.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/hit_record.h"

namespace gat {

// What the session parameters are made of.
struct SessionInputs {
  std::u16string version;     // protocol version setting
  std::u16string trackingId;  // tracking id setting
  std::u16string modulePath;  // module path of the settings
  std::u16string clientId;
  std::u16string userId;
  std::u16string campaignSource;  // the "phash" setting
  std::u16string productTrackingName;
  std::int32_t screenWidth = 0;  // primary screen, pixels
  std::int32_t screenHeight = 0;
  std::u16string language;  // language setting, e.g. de_DE
};

// Inserts the twelve session entries, keys 0 to 11, each only when its key
// is absent: a second run changes nothing the first one stored.
void PrepareSessionParameters(ParamMap& params, const SessionInputs& inputs);

// The file name with extension of path: the text after its last "/" or "\"
// (the whole path when it has neither).
std::u16string FileNameAndExt(std::u16string_view path);

// A language setting as the protocol wants it: "_" replaced by "-", then
// lower-cased (de_DE gives de-de).
std::u16string NormalizeLanguage(std::u16string_view language);

// "%dx%d": width, then height.
std::u16string FormatScreenResolution(std::int32_t width, std::int32_t height);

// "%s/%s (%s)": product tracking name, product version and system text.
std::u16string FormatUserAgent(std::u16string_view productTrackingName, std::u16string_view productVersion,
                               std::u16string_view systemText);

}  // namespace gat

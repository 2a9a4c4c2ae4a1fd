// Session parameters and the User-Agent text.
#include "protocol/session.h"

#include "text/wchar_class.h"
#include "text/wformat.h"

namespace gat {

std::u16string FileNameAndExt(std::u16string_view path) {
  std::size_t cut = path.find_last_of(u"/\\");
  return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

std::u16string NormalizeLanguage(std::u16string_view language) {
  std::u16string out(language);
  for (char16_t& c : out) c = c == u'_' ? u'-' : platform::AsciiToLower(c);
  return out;
}

std::u16string FormatScreenResolution(std::int32_t width, std::int32_t height) {
  return platform::U16FormatString(u"%dx%d", width, height);
}

std::u16string FormatUserAgent(std::u16string_view productTrackingName, std::u16string_view productVersion,
                               std::u16string_view systemText) {
  std::u16string out;
  out.reserve(productTrackingName.size() + productVersion.size() + systemText.size() + 4);
  out.append(productTrackingName).append(u"/").append(productVersion).append(u" (").append(systemText).append(u")");
  return out;
}

void PrepareSessionParameters(ParamMap& params, const SessionInputs& in) {
  // emplace leaves an entry that is already present as it is.
  params.emplace(Key(SessionParam::Version), in.version);
  params.emplace(Key(SessionParam::TrackingId), in.trackingId);
  params.emplace(Key(SessionParam::AnonymizeIp), u"1");
  params.emplace(Key(SessionParam::DataSource), FileNameAndExt(in.modulePath));
  params.emplace(Key(SessionParam::ClientId), in.clientId);
  params.emplace(Key(SessionParam::UserId), in.userId);
  params.emplace(Key(SessionParam::CampaignSource), in.campaignSource);
  params.emplace(Key(SessionParam::CampaignName), u"(partners)");
  params.emplace(Key(SessionParam::CampaignMedium), u"(direct)");
  params.emplace(Key(SessionParam::ContentDescription), in.productTrackingName);
  params.emplace(Key(SessionParam::ScreenResolution), FormatScreenResolution(in.screenWidth, in.screenHeight));
  params.emplace(Key(SessionParam::UserLanguage), NormalizeLanguage(in.language));
}

}  // namespace gat

// Rendering of the session part and of each hit type's part of a payload.
//
// Every hit type is described by a table: its hit type parameter, its keys
// in rendering order with how each is sent, and a fixed tail. One engine
// renders all tables, appending into a single buffer.
#include <algorithm>
#include <cstddef>
#include <iterator>

#include "protocol/payload.h"

namespace gat {
namespace {

enum class Sent { kEncoded, kAsIs, kPagePath };

struct Field {
  std::u16string_view text;  // "&ec=" and the like
  HitParam key;
  Sent sent;
};

struct Layout {
  std::u16string_view head;  // the hit type parameter
  const Field* fields;
  std::size_t count;
  std::u16string_view tail;
};

constexpr Field kPageFields[] = {{u"&dp=", HitParam::Page, Sent::kPagePath}};

constexpr Field kEventFields[] = {
    {u"&ec=", HitParam::Category, Sent::kEncoded},
    {u"&ea=", HitParam::Action, Sent::kEncoded},
    {u"&el=", HitParam::Label, Sent::kEncoded},
    {u"&ev=", HitParam::Value, Sent::kAsIs},
};

constexpr Field kTransactionFields[] = {
    {u"&dp=", HitParam::Page, Sent::kPagePath},
    {u"&ti=", HitParam::TransactionId, Sent::kEncoded},
    {u"&ta=", HitParam::Affiliation, Sent::kEncoded},
    {u"&tr=", HitParam::Revenue, Sent::kAsIs},
};

constexpr Field kItemFields[] = {
    {u"&dp=", HitParam::Page, Sent::kPagePath},       {u"&ti=", HitParam::TransactionId, Sent::kEncoded},
    {u"&ta=", HitParam::Affiliation, Sent::kEncoded}, {u"&in=", HitParam::ItemName, Sent::kEncoded},
    {u"&ip=", HitParam::ItemPrice, Sent::kAsIs},      {u"&iq=", HitParam::ItemQuantity, Sent::kAsIs},
};

constexpr Field kExceptionFields[] = {
    {u"&exd=", HitParam::ExceptionDescription, Sent::kEncoded},
    {u"&exf=", HitParam::ExceptionFatal, Sent::kEncoded},
};

constexpr Field kSystemProfileFields[] = {
    {u"&dp=", HitParam::Page, Sent::kPagePath},         {u"&sr=", HitParam::ScreenResolution, Sent::kAsIs},
    {u"&ul=", HitParam::Language, Sent::kAsIs},         {u"&cd1=", HitParam::Dimension1, Sent::kEncoded},
    {u"&cd2=", HitParam::Dimension2, Sent::kEncoded},   {u"&cd3=", HitParam::Dimension3, Sent::kEncoded},
    {u"&cd4=", HitParam::Dimension4, Sent::kEncoded},   {u"&cd5=", HitParam::Dimension5, Sent::kEncoded},
    {u"&cd6=", HitParam::Dimension6, Sent::kEncoded},   {u"&cd7=", HitParam::Dimension7, Sent::kEncoded},
    {u"&cd8=", HitParam::Dimension8, Sent::kEncoded},   {u"&cd9=", HitParam::Dimension9, Sent::kEncoded},
    {u"&cd10=", HitParam::Dimension10, Sent::kEncoded}, {u"&cd11=", HitParam::Dimension11, Sent::kEncoded},
    {u"&cd12=", HitParam::Dimension12, Sent::kEncoded},
};

constexpr Field kAppInfoFields[] = {
    {u"&dp=", HitParam::Page, Sent::kPagePath},
    {u"&an=", HitParam::AppName, Sent::kEncoded},
    {u"&aid=", HitParam::AppId, Sent::kEncoded},
    {u"&av=", HitParam::AppVersion, Sent::kEncoded},
    {u"&aiid=", HitParam::AppInstallerId, Sent::kEncoded},
};

template <std::size_t N>
constexpr Layout MakeLayout(std::u16string_view head, const Field (&fields)[N], std::u16string_view tail = {}) {
  return Layout{head, fields, N, tail};
}

constexpr Layout kPageViewLayout = MakeLayout(u"&t=pageview", kPageFields);
constexpr Layout kSessionStartLayout = MakeLayout(u"&t=pageview", kPageFields, u"&sc=start");
constexpr Layout kSessionEndLayout = MakeLayout(u"&t=pageview", kPageFields, u"&sc=end");
constexpr Layout kEventLayout = MakeLayout(u"&t=event", kEventFields);
constexpr Layout kTransactionLayout = MakeLayout(u"&t=transaction", kTransactionFields);
constexpr Layout kItemLayout = MakeLayout(u"&t=item", kItemFields);
constexpr Layout kExceptionLayout = MakeLayout(u"&t=exception", kExceptionFields);
constexpr Layout kSystemProfileLayout = MakeLayout(u"&t=pageview", kSystemProfileFields);
constexpr Layout kAppInfoLayout = MakeLayout(u"&t=pageview", kAppInfoFields);

// The layout of a hit type, or nullptr for a type without a renderer.
const Layout* LayoutOf(HitType type) {
  switch (type) {
    case HitAppView:
    case HitPageView:
      return &kPageViewLayout;
    case HitEvent:
      return &kEventLayout;
    case HitTransaction:
      return &kTransactionLayout;
    case HitItem:
      return &kItemLayout;
    case HitSessionStart:
      return &kSessionStartLayout;
    case HitSessionEnd:
      return &kSessionEndLayout;
    case HitException:
      return &kExceptionLayout;
    case HitSystemProfile:
      return &kSystemProfileLayout;
    case HitAppInfo:
      return &kAppInfoLayout;
    default:
      return nullptr;
  }
}

void AppendLayout(std::u16string& out, const Layout& layout, const HitRecord& hit) {
  out.append(layout.head);
  for (std::size_t i = 0; i < layout.count; ++i) {
    const Field& field = layout.fields[i];
    const std::u16string* value = hit.Find(field.key);
    if (value == nullptr || value->empty()) continue;
    out.append(field.text);
    switch (field.sent) {
      case Sent::kAsIs:
        out.append(*value);
        break;
      case Sent::kEncoded:
        AppendUrlEncoded(out, *value);
        break;
      case Sent::kPagePath:
        out.append(u"%2F");  // the encoded leading "/"
        AppendUrlEncoded(out, *value);
        break;
    }
  }
  out.append(layout.tail);
}

// Renders hit with layout when its type is one of the accepted ones.
std::u16string RenderIf(const HitRecord& hit, const Layout& layout, HitType a, HitType b) {
  std::u16string out;
  if (hit.type == a || hit.type == b) AppendLayout(out, layout, hit);
  return out;
}

constexpr std::u16string_view kSessionText[] = {
    u"v=", u"&tid=", u"&aip=", u"&ds=", u"&cid=", u"&uid=", u"&cs=", u"&cn=", u"&cm=", u"&cd=", u"&sr=", u"&ul=",
};
constexpr int kSessionKeys = static_cast<int>(std::size(kSessionText));
constexpr int kAnonymizeKey = Key(SessionParam::AnonymizeIp);

}  // namespace

void AppendSessionParameters(std::u16string& out, const ParamMap& params) {
  bool anonymizeDone = false;
  for (auto it = params.lower_bound(0); it != params.end() && it->first < kSessionKeys; ++it) {
    const int key = it->first;
    if (key > kAnonymizeKey && !anonymizeDone) {
      out.append(u"&aip=1");
      anonymizeDone = true;
    }
    if (key == kAnonymizeKey) anonymizeDone = true;
    if (it->second.empty()) {
      if (key == kAnonymizeKey) out.append(u"&aip=1");
      continue;
    }
    out.append(kSessionText[key]);
    AppendUrlEncoded(out, it->second);
  }
  if (!anonymizeDone) out.append(u"&aip=1");
}

std::u16string RenderSessionParameters(const ParamMap& params) {
  std::u16string out;
  AppendSessionParameters(out, params);
  return out;
}

void AppendHitParameters(std::u16string& out, const HitRecord& hit) {
  if (const Layout* layout = LayoutOf(hit.type)) AppendLayout(out, *layout, hit);
}

std::u16string RenderHitParameters(const HitRecord& hit) {
  std::u16string out;
  AppendHitParameters(out, hit);
  return out;
}

std::u16string RenderPageView(const HitRecord& hit) { return RenderIf(hit, kPageViewLayout, HitAppView, HitPageView); }
std::u16string RenderSessionControl(const HitRecord& hit) {
  return RenderIf(hit, hit.type == HitSessionEnd ? kSessionEndLayout : kSessionStartLayout, HitSessionStart,
                  HitSessionEnd);
}
std::u16string RenderEvent(const HitRecord& hit) { return RenderIf(hit, kEventLayout, HitEvent, HitEvent); }
std::u16string RenderTransaction(const HitRecord& hit) {
  return RenderIf(hit, kTransactionLayout, HitTransaction, HitTransaction);
}
std::u16string RenderItem(const HitRecord& hit) { return RenderIf(hit, kItemLayout, HitItem, HitItem); }
std::u16string RenderException(const HitRecord& hit) {
  return RenderIf(hit, kExceptionLayout, HitException, HitException);
}
std::u16string RenderSystemProfile(const HitRecord& hit) {
  return RenderIf(hit, kSystemProfileLayout, HitSystemProfile, HitSystemProfile);
}
std::u16string RenderAppInfo(const HitRecord& hit) { return RenderIf(hit, kAppInfoLayout, HitAppInfo, HitAppInfo); }

std::u16string BuildPayload(const ParamMap& sessionParams, const HitRecord& hit) {
  std::u16string out;
  out.reserve(512);
  AppendSessionParameters(out, sessionParams);
  AppendHitParameters(out, hit);
  return out;
}

namespace v1 {

std::string QueueTimeParam(std::int64_t recordedMicros, std::int64_t nowMicros) {
  const std::int64_t age = std::clamp<std::int64_t>(nowMicros - recordedMicros, 0, kMaxQueueTimeMicros);
  return "&qt=" + std::to_string(age / 1000);
}

std::u16string BatchUrl(const std::u16string& collectUrl) {
  constexpr std::u16string_view kCollect = u"/collect";
  if (collectUrl.find(u'?') != std::u16string::npos || !std::u16string_view(collectUrl).ends_with(kCollect)) {
    return {};
  }
  return collectUrl.substr(0, collectUrl.size() - kCollect.size()) + u"/batch";
}

}  // namespace v1

}  // namespace gat

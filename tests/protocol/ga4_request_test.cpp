// GA4 requests: the mapping of every hit type, names and values within the
// limits, JSON for awkward text, the request envelope, client id and URL.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "protocol/ga4_limits.h"
#include "protocol/ga4_request.h"
#include "text/utf16.h"

namespace gat {
namespace {

using Json = nlohmann::json;

Ga4Context Context() {
  Ga4Context context;
  context.clientId = "11.22";
  context.userId = u"u1";
  context.appHost = u"Editor";
  context.currency = u"EUR";
  context.deviceCategory = u"desktop";
  context.language = u"de-de";
  context.screenResolution = u"1920x1080";
  context.operatingSystem = u"Windows";
  context.operatingSystemVersion = u"10.0";
  return context;
}

// The protocol's name rule: letters, digits and "_", a letter first.
bool ValidName(const std::string& name, std::size_t maxLength) {
  return name.size() <= maxLength && std::regex_match(name, std::regex("[A-Za-z][A-Za-z0-9_]*"));
}

constexpr std::int64_t kNow = 1700000000123456;
const std::string kSession = R"("session_id":"1700000000","engagement_time_msec":100)";

HitRecord Hit(HitType type, std::initializer_list<std::pair<HitParam, std::u16string>> values) {
  HitRecord hit(type);
  for (const auto& [key, value] : values) hit.Set(key, value);
  return hit;
}

TEST(Ga4Mapping, EveryHitType) {
  struct Row {
    const char* name;
    HitRecord hit;
    std::string json;  // empty: no event
  } rows[] = {
      {"app view", Hit(HitAppView, {{HitParam::Page, u"Editor"}}),
       R"({"name":"page_view","params":{"page_location":"app://Editor/Editor","page_title":"Editor",)" + kSession +
           "}}"},
      {"page view", Hit(HitPageView, {{HitParam::Page, u"/Start Page"}}),
       R"({"name":"page_view","params":{"page_location":"app://Editor/Start Page","page_title":"/Start Page",)" +
           kSession + "}}"},
      {"session start", Hit(HitSessionStart, {{HitParam::Page, u"Editor"}}),
       R"({"name":"page_view","params":{"page_location":"app://Editor/Editor","page_title":"Editor",)" + kSession +
           "}}"},
      {"session end", Hit(HitSessionEnd, {{HitParam::Page, u"Editor"}}), ""},
      {"event",
       Hit(HitEvent, {{HitParam::Category, u"Editor"},
                      {HitParam::Action, u"Export"},
                      {HitParam::Label, u"mp4"},
                      {HitParam::Value, u"-3"},
                      {HitParam::Page, u"x"}}),
       R"({"name":"Export","params":{"event_category":"Editor","event_label":"mp4","value":-3,)" + kSession + "}}"},
      {"tracker event",
       Hit(HitEvent, {{HitParam::Category, u"TRACKER"}, {HitParam::Action, u"ACTIVATED"}, {HitParam::Value, u"0"}}),
       R"({"name":"tracker_activated","params":{"event_category":"TRACKER","value":0,)" + kSession + "}}"},
      {"installer event",
       Hit(HitEvent, {{HitParam::Category, u"Installer"},
                      {HitParam::Action, u"count"},
                      {HitParam::Label, u"Unregister"},
                      {HitParam::Value, u"0"}}),
       R"({"name":"installer_unregister","params":{"event_category":"Installer","event_label":"Unregister","value":0,)" +
           kSession + "}}"},
      {"transaction", Hit(HitTransaction, {{HitParam::Category, u"T-1"}, {HitParam::Value, u"4.50"}}), ""},
      {"item after its transaction",
       Hit(HitItem, {{HitParam::Category, u"T-1"},
                     {HitParam::Action, u"partner"},
                     {HitParam::Label, u"Pen"},
                     {HitParam::ItemPrice, u"1.50"},
                     {HitParam::ItemQuantity, u"3"}}),
       R"({"name":"purchase","params":{"transaction_id":"T-1","value":4.5,"currency":"EUR","affiliation":"partner",)"
       R"("items":[{"item_name":"Pen","price":1.5,"quantity":3}],)" +
           kSession + "}}"},
      {"item alone",
       Hit(HitItem, {{HitParam::Category, u"T-2"}, {HitParam::ItemPrice, u"2.25"}, {HitParam::ItemQuantity, u"2"}}),
       R"({"name":"purchase","params":{"transaction_id":"T-2","value":4.5,"currency":"EUR",)"
       R"("items":[{"price":2.25,"quantity":2}],)" +
           kSession + "}}"},
      {"item with a price that is no number",
       Hit(HitItem, {{HitParam::Category, u"T-3"}, {HitParam::ItemPrice, u"nan"}, {HitParam::ItemQuantity, u"2"}}),
       R"({"name":"purchase","params":{"transaction_id":"T-3","currency":"EUR","items":[{"quantity":2}],)" + kSession +
           "}}"},
      {"exception",
       Hit(HitException, {{HitParam::ExceptionDescription, u"Modul: a.dll"}, {HitParam::ExceptionFatal, u"0"}}),
       R"({"name":"exception","params":{"description":"Modul: a.dll","fatal":false,)" + kSession + "}}"},
      {"fatal exception", Hit(HitException, {{HitParam::ExceptionFatal, u"1"}}),
       R"({"name":"exception","params":{"fatal":true,)" + kSession + "}}"},
      {"application",
       Hit(HitAppInfo, {{HitParam::Page, u"Editor"},
                        {HitParam::AppName, u"Editor"},
                        {HitParam::AppId, u"Ed.Pro"},
                        {HitParam::AppVersion, u"2.1"},
                        {HitParam::AppInstallerId, u"full"}}),
       R"({"name":"app_info","params":{"app_name":"Editor","app_id":"Ed.Pro","app_version":"2.1","app_installer_id":"full",)" +
           kSession + "}}"},
      {"no hit", HitRecord(), ""},
      {"type 6", HitRecord(static_cast<HitType>(6)), ""},
  };
  Ga4SessionState state;
  state.sessionId = 1700000000;
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.hit.type == HitSessionStart) state.sessionId = 0;
    const std::optional<Ga4Event> event = Ga4BuildEvent(Context(), state, row.hit, kNow);
    if (row.json.empty()) {
      EXPECT_FALSE(event.has_value());
      continue;
    }
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->json, row.json);
    EXPECT_EQ(event->name, Json::parse(row.json)["name"]);
    EXPECT_TRUE(event->userProperties.empty());
  }
}

TEST(Ga4Mapping, SystemProfileBecomesParametersAndUserProperties) {
  HitRecord hit(HitSystemProfile);
  const HitParam keys[] = {HitParam::Dimension1, HitParam::Dimension2,  HitParam::Dimension3,  HitParam::Dimension4,
                           HitParam::Dimension5, HitParam::Dimension6,  HitParam::Dimension7,  HitParam::Dimension8,
                           HitParam::Dimension9, HitParam::Dimension10, HitParam::Dimension11, HitParam::Dimension12};
  for (HitParam key : keys) hit.Set(key, std::u16string(150, u'x'));
  hit.Set(HitParam::Dimension7, u"Laptop");
  hit.Set(HitParam::ScreenResolution, u"1920x1080");
  hit.Set(HitParam::Language, u"de-de");
  hit.Set(HitParam::Page, u"Editor");
  Ga4SessionState state;
  const std::optional<Ga4Event> event = Ga4BuildEvent(Context(), state, hit, kNow);
  ASSERT_TRUE(event.has_value());
  const Json json = Json::parse(event->json);
  EXPECT_EQ(json["name"], "system_profile");
  EXPECT_EQ(json["params"].size(), 16u);
  EXPECT_EQ(json["params"]["device_class"], "Laptop");
  EXPECT_EQ(json["params"]["cpu"], std::string(100, 'x'));  // cut to the value limit
  EXPECT_EQ(json["params"]["screen_resolution"], "1920x1080");
  EXPECT_EQ(state.sessionId, 1700000000);  // a hit before any start opens a session
  const Json properties = Json::parse(event->userProperties);
  EXPECT_EQ(properties["device_class"]["value"], "Laptop");
  EXPECT_EQ(properties["memory"]["value"], std::string(36, 'x'));
  for (const auto& [name, value] : properties.items()) {
    EXPECT_LE(name.size(), ga4::kMaxUserPropertyNameLength);
    EXPECT_TRUE(ValidName(name, ga4::kMaxUserPropertyNameLength)) << name;
  }
}

TEST(Ga4Mapping, SessionStartAlwaysOpensANewSession) {
  Ga4SessionState state;
  const HitRecord start(HitSessionStart);
  Ga4BuildEvent(Context(), state, start, kNow);
  EXPECT_EQ(state.sessionId, 1700000000);
  Ga4BuildEvent(Context(), state, HitRecord(HitPageView), kNow + 5000000);
  EXPECT_EQ(state.sessionId, 1700000000);
  Ga4BuildEvent(Context(), state, start, kNow);  // same second, or a clock set back
  EXPECT_EQ(state.sessionId, 1700000001);
}

TEST(Ga4Limits, EventNames) {
  struct Row {
    std::u16string in;
    std::string out;
  } rows[] = {
      {u"Export", "Export"},
      {u"mp4 & more", "mp4_more"},
      {u"  Save as...  ", "Save_as"},
      {u"3D view", "e_3D_view"},
      {u"_private", "private"},
      {u"Zoë", "Zo"},
      {u"日本", "event"},
      {u"", "event"},
      {u"error", "e_error"},
      {u"Session_Start", "e_Session_Start"},
      {u"screen_view", "e_screen_view"},
      {u"ga_thing", "e_ga_thing"},
      {u"Firebase_x", "e_Firebase_x"},
      {u"google_ads", "e_google_ads"},
      {u"page_view", "page_view"},
      // Names that are the start of a reserved one, or longer, are not it.
      {u"app", "app"},
      {u"ad", "ad"},
      {u"first", "first"},
      {u"session", "session"},
      {u"errors", "errors"},
      {u"ga", "ga"},
      // Both ends of each character class.
      {u"resize AZaz09_", "resize_AZaz09"},
      {u"a@[`{/:", "a"},
      {std::u16string(50, u'a'), std::string(40, 'a')},
      {u"9" + std::u16string(50, u'b'), "e_9" + std::string(37, 'b')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(platform::Utf16ToUtf8(row.in));
    const std::string name = ga4::Ga4EventName(row.in);
    EXPECT_EQ(name, row.out);
    EXPECT_TRUE(ValidName(name, ga4::kMaxNameLength)) << name;
    EXPECT_FALSE(ga4::IsReservedEventName(name));
    EXPECT_FALSE(ga4::HasReservedPrefix(name));
  }
}

TEST(Ga4Limits, ReservedPrefixesAtTheirLength) {
  for (const char* name : {"_", "ga_", "Firebase_", "google_", "gtag.", "firebase_conversion", "GA_x"}) {
    EXPECT_TRUE(ga4::HasReservedPrefix(name)) << name;
  }
  for (const char* name : {"", "ga", "firebase", "google", "gtag", "xga_", "firebasex"}) {
    EXPECT_FALSE(ga4::HasReservedPrefix(name)) << name;
  }
}

TEST(Ga4Limits, ValuesAreCutOnCharacterBoundaries) {
  const std::u16string pair = u"\U0001F600";  // two units
  struct Row {
    std::u16string in;
    std::size_t units;
  } rows[] = {
      {std::u16string(100, u'a'), 100},
      {std::u16string(101, u'a'), 100},
      {std::u16string(99, u'a') + pair, 99},          // the pair would be split: left out whole
      {std::u16string(98, u'a') + pair + u"b", 100},  // the pair fits
      {std::u16string(99, u'a') + u"\xD83D", 100},    // a lone high surrogate at the end is one unit
      // The surrogate ranges' ends: a pair from U+10000 (D800 DC00) and up to
      // U+10FFFF (DBFF DFFF) is left out whole; units outside them are cut.
      {std::u16string(99, u'a') + u"\xD800\xDC00", 99},
      {std::u16string(99, u'a') + u"\xDBFF\xDFFF", 99},
      {std::u16string(99, u'a') + u"\xD7FF\xDC00", 100},
      {std::u16string(99, u'a') + u"\xDC00\xDC00", 100},
      {std::u16string(99, u'a') + u"\xD800\xDBFF", 100},
      {std::u16string(99, u'a') + u"\xD800\xE000", 100},
      {u"", 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ga4::CutText(row.in).size(), row.units);
  }
  // Through the mapping: a long event label arrives as valid UTF-8 of 100 units or fewer.
  HitRecord hit = Hit(HitEvent, {{HitParam::Action, u"a"}, {HitParam::Label, std::u16string(99, u'x') + pair}});
  Ga4SessionState state;
  const Json json = Json::parse(Ga4BuildEvent(Context(), state, hit, kNow)->json);
  EXPECT_EQ(json["params"]["event_label"], std::string(99, 'x'));
}

TEST(Ga4Json, AwkwardTextRoundTrips) {
  const std::u16string lone = std::u16string(1, u'\xDC00');
  const std::u16string text = u"quote\" backslash\\ slash/ tab\t nl\n cr\r nul" + std::u16string(1, u'\0') +
                              u" bell\x07 del\x7F" + u" \u00FC\u20AC\U0001F600 lone" + lone + u"<\u2028>";
  HitRecord hit =
      Hit(HitEvent,
          {{HitParam::Action, u"x"}, {HitParam::Category, text.substr(0, 50)}, {HitParam::Label, text.substr(50)}});
  Ga4SessionState state;
  const std::optional<Ga4Event> event = Ga4BuildEvent(Context(), state, hit, kNow);
  ASSERT_TRUE(event.has_value());
  const std::string body = Ga4AssembleRequest(Context(), &*event, 1);
  // No raw control character: JSON escapes them all.
  for (unsigned char c : body) EXPECT_GE(c, 0x20) << body;
  EXPECT_NE(body.find(R"(quote\" backslash\\ slash/ tab\t nl\n cr\r nul\u0000 bell\u0007)"), std::string::npos) << body;
  const Json json = Json::parse(body);  // throws on invalid JSON or UTF-8
  std::u16string expected = text;
  expected[expected.find(lone)] = u'\xFFFD';
  EXPECT_EQ(platform::Utf8ToUtf16(json["events"][0]["params"]["event_category"].get<std::string>() +
                                  json["events"][0]["params"]["event_label"].get<std::string>()),
            expected);
}

TEST(Ga4Request, Envelope) {
  HitRecord profile(HitSystemProfile);
  profile.Set(HitParam::Dimension7, u"Desktop");
  Ga4SessionState state;
  const Ga4Event events[] = {*Ga4BuildEvent(Context(), state, profile, kNow),
                             *Ga4BuildEvent(Context(), state, Hit(HitPageView, {{HitParam::Page, u"P"}}), kNow)};
  EXPECT_EQ(Ga4AssembleRequest(Context(), events, 2, kNow),
            R"({"client_id":"11.22","user_id":"u1","timestamp_micros":1700000000123456,)"
            R"("user_properties":{"device_class":{"value":"Desktop"}},)"
            R"("consent":{"ad_user_data":"DENIED","ad_personalization":"DENIED"},)"
            R"("device":{"category":"desktop","language":"de-de","screen_resolution":"1920x1080",)"
            R"("operating_system":"Windows","operating_system_version":"10.0"},"events":[)" +
                events[0].json + "," + events[1].json + "]}");
  Ga4Context bare;
  bare.clientId = "1.2";
  EXPECT_EQ(Ga4AssembleRequest(bare, events + 1, 1),
            R"({"client_id":"1.2","consent":{"ad_user_data":"DENIED","ad_personalization":"DENIED"},"events":[)" +
                events[1].json + "]}");
}

// An event's own time goes inside it as its last member; one without a
// time is written as built.
TEST(Ga4Request, EventTimeInsideTheEvent) {
  Ga4SessionState state;
  Ga4Event events[] = {*Ga4BuildEvent(Context(), state, Hit(HitPageView, {{HitParam::Page, u"A"}}), kNow),
                       *Ga4BuildEvent(Context(), state, Hit(HitPageView, {{HitParam::Page, u"B"}}), kNow)};
  events[0].timestampMicros = kNow - 5'000'000;
  const Json json = Json::parse(Ga4AssembleRequest(Context(), events, 2));
  EXPECT_FALSE(json.contains("timestamp_micros"));
  EXPECT_EQ(json["events"][0]["timestamp_micros"], kNow - 5'000'000);
  EXPECT_EQ(json["events"][0]["params"], Json::parse(events[0].json)["params"]);
  EXPECT_EQ(json["events"][1], Json::parse(events[1].json));
}

TEST(Ga4Request, ContextFromTheSessionValues) {
  ParamMap session{{Key(SessionParam::ClientId), u"35009a79-1a05-49d7-b876-2b884d0f825b"},
                   {Key(SessionParam::UserId), u"0123456789abcdef0123456789abcdef"},
                   {Key(SessionParam::DataSource), u"host.exe"},
                   {Key(SessionParam::ScreenResolution), u"800x600"},
                   {Key(SessionParam::UserLanguage), u"de-de"}};
  const Ga4Context context = MakeGa4Context(session, u"Tablet", u"Windows NT 10.0; WOW64", u"");
  EXPECT_TRUE(std::regex_match(context.clientId, std::regex("[1-9][0-9]*\\.[1-9][0-9]*"))) << context.clientId;
  EXPECT_EQ(context.clientId, Ga4ClientId(u"35009a79-1a05-49d7-b876-2b884d0f825b"));
  EXPECT_NE(context.clientId, Ga4ClientId(u"35009a79-1a05-49d7-b876-2b884d0f825c"));
  EXPECT_EQ(context.userId, u"0123456789abcdef0123456789abcdef");
  EXPECT_EQ(context.appHost, u"host.exe");  // no product tracking name: the data source
  EXPECT_EQ(context.deviceCategory, u"tablet");
  EXPECT_EQ(context.operatingSystem, u"Windows");
  EXPECT_EQ(context.operatingSystemVersion, u"10.0");
  std::u16string name, version;
  Ga4OperatingSystem(u"X11; Linux x86_64", name, version);
  EXPECT_EQ(name, u"Linux");
  EXPECT_EQ(version, u"");
  EXPECT_EQ(Ga4DeviceCategory(u"Virtual Machine"), u"desktop");
  EXPECT_EQ(MakeGa4Context(session, u"", u"", u"eur").currency, u"EUR");
  for (std::u16string_view bad : {u"EURO", u"E1R", u"\u20ac", u"", u"\"x\""}) {
    EXPECT_EQ(Ga4Currency(bad), u"") << platform::Utf16ToUtf8(bad);
  }
}

TEST(Ga4Request, CollectUrlEncodesItsValues) {
  EXPECT_EQ(Ga4CollectUrl(u"https://h/mp/collect", u"G-ABC123", u"s3cr&t=+/ü"),
            u"https://h/mp/collect?measurement_id=G-ABC123&api_secret=s3cr%26t%3D%2B%2F%C3%BC");
  EXPECT_EQ(Ga4CollectUrl(u"https://h/mp/collect?x=1", u"G-1", u"s"),
            u"https://h/mp/collect?x=1&measurement_id=G-1&api_secret=s");
}

}  // namespace
}  // namespace gat

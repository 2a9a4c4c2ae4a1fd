// The collector's GA4 request validation: refusals, the documented rules and
// the validation server's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "ga4_validator.h"

namespace gat::collector {
namespace {

constexpr long long kNow = 1700000000000000;
constexpr char kQuery[] = "measurement_id=G-1&api_secret=s3";

std::string Request(const std::string& events, const std::string& extra = "") {
  return R"({"client_id":"1.2")" + extra + R"(,"events":[)" + events + "]}";
}
std::string Event(const std::string& name, const std::string& params = R"("session_id":"1","engagement_time_msec":1)") {
  return R"({"name":")" + name + R"(","params":{)" + params + "}}";
}

TEST(Ga4ValidatorTest, Findings) {
  struct Row {
    const char* name;
    std::string body;
    const char* code;  // expected code, nullptr: valid
    const char* fieldPath;
  } rows[] = {
      {"valid", Request(Event("page_view")), nullptr, ""},
      {"user property, consent, device",
       Request(Event("x"), R"(,"user_properties":{"os":{"value":"W"}},)"
                           R"("consent":{"ad_user_data":"DENIED"},"device":{"category":"desktop"})"),
       nullptr, ""},
      {"items", Request(Event("purchase", R"("items":[{"item_name":"Pen","price":1.5,"quantity":3}])")), nullptr, ""},
      {"no client_id", R"({"events":[)" + Event("x") + "]}", "VALUE_REQUIRED", "client_id"},
      {"client_id a number", R"({"client_id":5,"events":[)" + Event("x") + "]}", "VALUE_INVALID", "client_id"},
      {"no events", Request(""), "VALUE_REQUIRED", "events"},
      {"bad event name", Request(Event("_badEventName")), "NAME_INVALID", "events"},
      {"name too long", Request(Event(std::string(41, 'a'))), "NAME_INVALID", "events"},
      {"name of 40", Request(Event(std::string(40, 'a'))), nullptr, ""},
      {"reserved event", Request(Event("session_start")), "NAME_RESERVED", "events"},
      {"reserved event, other case", Request(Event("First_Open")), "NAME_RESERVED", "events"},
      {"app-only event", Request(Event("screen_view")), "NAME_RESERVED", "events"},
      {"reserved parameter prefix", Request(Event("x", R"("google_x":"1")")), "NAME_RESERVED", "events"},
      {"bad parameter name", Request(Event("x", R"("a b":"1")")), "NAME_INVALID", "events"},
      {"value of 100", Request(Event("x", R"("a":")" + std::string(100, 'v') + "\"")), nullptr, ""},
      {"value of 101", Request(Event("x", R"("a":")" + std::string(101, 'v') + "\"")), "VALUE_OUT_OF_BOUNDS", "events"},
      {"99 units and a pair", Request(Event("x", R"("a":")" + std::string(99, 'v') + "\xF0\x9F\x98\x80\"")),
       "VALUE_OUT_OF_BOUNDS", "events"},
      {"object value", Request(Event("x", R"("a":{"b":1})")), "VALUE_INVALID", "events"},
      {"26 parameters",
       [] {
         std::string params;
         for (int i = 0; i < 26; ++i) params += (i ? "," : "") + std::string("\"p") + std::to_string(i) + "\":1";
         return Request(Event("x", params));
       }(),
       "EXCEEDED_MAX_ENTITIES", "events"},
      {"26 events",
       [] {
         std::string events;
         for (int i = 0; i < 26; ++i) events += (i ? "," : "") + Event("x");
         return Request(events);
       }(),
       "EXCEEDED_MAX_ENTITIES", "events"},
      {"item without id or name", Request(Event("purchase", R"("items":[{"price":1}])")), "VALUE_REQUIRED", "events"},
      {"user property too long",
       Request(Event("x"), R"(,"user_properties":{"os":{"value":")" + std::string(37, 'w') + "\"}}"),
       "VALUE_OUT_OF_BOUNDS", "user_properties"},
      {"reserved user property", Request(Event("x"), R"(,"user_properties":{"user_id":{"value":"1"}})"),
       "NAME_RESERVED", "user_properties"},
      {"consent value", Request(Event("x"), R"(,"consent":{"ad_user_data":"YES"})"), "VALUE_INVALID", "consent"},
      {"duplicate member", R"({"client_id":"1.2","client_id":"3.4","events":[)" + Event("x") + "]}", "NAME_DUPLICATED",
       ""},
      {"timestamp in the future", Request(Event("x"), R"(,"timestamp_micros":1800000000000000)"), "VALUE_OUT_OF_BOUNDS",
       "timestamp_micros"},
      {"old timestamp, relaxed", Request(Event("x"), R"(,"timestamp_micros":1600000000000000)"), nullptr, ""},
      {"old timestamp, enforced",
       Request(Event("x"), R"(,"timestamp_micros":1600000000000000,"validation_behavior":"ENFORCE_RECOMMENDATIONS")"),
       "VALUE_OUT_OF_BOUNDS", "timestamp_micros"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Ga4Verdict verdict = ValidateGa4Request(kQuery, row.body, false, {}, kNow);
    EXPECT_FALSE(verdict.refused) << verdict.refusal;
    if (row.code == nullptr) {
      EXPECT_TRUE(verdict.Valid()) << Ga4ValidationResponse(verdict);
      continue;
    }
    EXPECT_TRUE(std::any_of(verdict.messages.begin(), verdict.messages.end(), [&](const Ga4Message& m) {
      return m.validationCode == row.code && m.fieldPath == row.fieldPath;
    })) << Ga4ValidationResponse(verdict);
  }
}

TEST(Ga4ValidatorTest, Refusals) {
  const Ga4Expectations expected{"G-1", "s3"};
  const std::string body = Request(Event("x"));
  struct Row {
    const char* name;
    std::string query;
    std::string body;
    bool debug;
    int status;  // 0: not refused
  } rows[] = {
      {"expected pair", kQuery, body, false, 0},
      {"wrong secret", "measurement_id=G-1&api_secret=nope", body, false, 403},
      {"no secret", "measurement_id=G-1", body, false, 403},
      {"no secret, debug endpoint", "measurement_id=G-1", body, true, 0},
      {"wrong secret, debug endpoint", "measurement_id=G-1&api_secret=nope", body, true, 0},
      {"other measurement id", "measurement_id=G-2&api_secret=s3", body, false, 403},
      {"no measurement id", "api_secret=s3", body, false, 400},
      {"not JSON", kQuery, "v=1&t=pageview", false, 400},
      {"not JSON, debug endpoint", kQuery, "{", true, 400},
      {"not UTF-8", kQuery, "{\"client_id\":\"\xFF\",\"events\":[]}", false, 400},
      {"a JSON array", kQuery, "[]", false, 400},
      {"too large", kQuery, Request(Event("x", "\"a\":\"" + std::string(130000, 'v') + "\"")), false, 413},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Ga4Verdict verdict = ValidateGa4Request(row.query, row.body, row.debug, expected, kNow);
    EXPECT_EQ(verdict.refused, row.status != 0) << verdict.refusal;
    if (row.status != 0) {
      EXPECT_EQ(verdict.status, row.status);
      EXPECT_FALSE(verdict.refusal.empty());
      EXPECT_TRUE(verdict.events.empty());
      EXPECT_EQ(verdict.messages.size(), 1u);
    }
  }
  // Without expectations any non-empty pair is accepted.
  EXPECT_FALSE(ValidateGa4Request("measurement_id=G-9&api_secret=x", body, false, {}, kNow).refused);
}

TEST(Ga4ValidatorTest, AnswerShapeAndPerEventVerdicts) {
  const Ga4Verdict verdict =
      ValidateGa4Request(kQuery, Request(Event("page_view") + "," + Event("_badEventName")), true, {}, kNow);
  const nlohmann::json answer = nlohmann::json::parse(Ga4ValidationResponse(verdict));
  ASSERT_EQ(answer["validationMessages"].size(), 1u);
  EXPECT_EQ(answer["validationMessages"][0]["fieldPath"], "events");
  EXPECT_EQ(answer["validationMessages"][0]["validationCode"], "NAME_INVALID");
  EXPECT_TRUE(answer["validationMessages"][0]["description"].is_string());
  ASSERT_EQ(verdict.events.size(), 2u);
  EXPECT_TRUE(verdict.Valid(verdict.events[0]));
  EXPECT_FALSE(verdict.Valid(verdict.events[1]));
  EXPECT_EQ(Ga4ValidationResponse(ValidateGa4Request(kQuery, Request(Event("x")), true, {}, kNow)),
            R"({"validationMessages":[]})");
  // Printed lines stay one line whatever the request holds.
  const Ga4Verdict odd = ValidateGa4Request(kQuery, Request(Event("x\\n\\u001b[31m")), false, {}, kNow);
  const std::string line = DescribeGa4Event(odd, odd.events[0]);
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

TEST(Ga4ValidatorTest, SecretIsRedacted) {
  // The key is compared decoded, as the validator reads it.
  const struct {
    const char* text;
    const char* redacted;
  } cases[] = {
      {"/mp/collect?measurement_id=G-1&api_secret=s3cr3t&x=1",
       "/mp/collect?measurement_id=G-1&api_secret=<redacted>&x=1"},
      {"https://h/mp/collect?api_secret=s", "https://h/mp/collect?api_secret=<redacted>"},
      {"/mp/collect?api%5Fsecret=S&measurement_id=G-1", "/mp/collect?api%5Fsecret=<redacted>&measurement_id=G-1"},
      {"/mp/collect?%61pi_secre%74=S", "/mp/collect?%61pi_secre%74=<redacted>"},
      {"/mp/collect?api_secret=A&api%5fsecret=B", "/mp/collect?api_secret=<redacted>&api%5fsecret=<redacted>"},
      {"Referer: https://h/mp/collect?x=1&api_secret=S\n", "Referer: https://h/mp/collect?x=1&api_secret=<redacted>\n"},
      {"/mp/collect?my_api_secret=kept&api_secretx=kept", "/mp/collect?my_api_secret=kept&api_secretx=kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactApiSecret(c.text), c.redacted) << c.text;
  // What the validator accepts as the secret is what redaction removes.
  bool accepted =
      !ValidateGa4Request("measurement_id=G-1&api%5Fsecret=S", "{\"client_id\":\"1.2\",\"events\":[{\"name\":\"e\"}]}",
                          false, {"G-1", "S"}, kNow)
           .refused;
  EXPECT_TRUE(accepted);
}

}  // namespace
}  // namespace gat::collector

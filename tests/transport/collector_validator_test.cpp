// The collector's hit validation and its JSON answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "hit_validator.h"

namespace gat::collector {
namespace {

constexpr char kBase[] = "v=1&tid=UA-123-4&aip=1&cid=35009a79-1a05-49d7-b876-2b884d0f825b";

bool Has(const HitVerdict& verdict, const std::string& type, const std::string& code, const std::string& parameter) {
  return std::any_of(verdict.messages.begin(), verdict.messages.end(), [&](const ParserMessage& m) {
    return m.messageType == type && m.messageCode == code && m.parameter == parameter;
  });
}

TEST(CollectorValidatorTest, Verdicts) {
  struct Row {
    std::string payload;
    bool valid;
    const char* kind;
    const char* type;  // expected message, or null for none at all
    const char* code;
    const char* parameter;
  } rows[] = {
      {std::string(kBase) + "&t=pageview&dp=%2FEditor&sc=start", true, "session-start", nullptr, "", ""},
      {std::string(kBase) + "&t=pageview&dp=%2FEditor&sc=end", true, "session-end", nullptr, "", ""},
      {std::string(kBase) + "&t=pageview&dp=%2FEditor&sr=1920x1080&ul=de-de&cd1=Linux&cd12=Desktop", true,
       "system-profile", nullptr, "", ""},
      {std::string(kBase) + "&t=pageview&dp=%2FEditor&an=Editor&aid=reg&av=2%2E1&aiid=full", true, "application",
       nullptr, "", ""},
      {std::string(kBase) + "&t=event&ec=Editor&ea=Export&el=mp4&ev=3", true, "event", nullptr, "", ""},
      {std::string(kBase) + "&t=transaction&dp=%2FE&ti=T1&ta=aff&tr=4.50", true, "transaction", nullptr, "", ""},
      {std::string(kBase) + "&t=item&ti=T1&in=Pen&ip=1.50&iq=3", true, "item", nullptr, "", ""},
      {std::string(kBase) + "&t=exception&exd=Modul%3A%20a%2Edll&exf=1", true, "exception", nullptr, "", ""},
      {"tid=UA-1-1&cid=c&t=pageview", false, "pageview", "ERROR", "VALUE_REQUIRED", "v"},
      {"v=2&tid=UA-1-1&cid=c&t=pageview", false, "pageview", "ERROR", "VALUE_INVALID", "v"},
      {"v=1&tid=G-ABC&cid=c&t=pageview", false, "pageview", "ERROR", "VALUE_INVALID", "tid"},
      {"v=1&tid=UA-1-1&t=pageview", false, "pageview", "ERROR", "VALUE_REQUIRED", "cid"},
      {"v=1&tid=UA-1-1&uid=u&t=pageview", true, "pageview", nullptr, "", ""},
      {"v=1&tid=UA-1-1&cid=c", false, "unknown", "ERROR", "VALUE_REQUIRED", "t"},
      {"v=1&tid=UA-1-1&cid=c&t=click", false, "click", "ERROR", "VALUE_INVALID", "t"},
      {std::string(kBase) + "&t=event&ea=Export", false, "event", "ERROR", "VALUE_REQUIRED", "ec"},
      {std::string(kBase) + "&t=event&ec=E&ea=A&ev=-5", false, "event", "ERROR", "VALUE_INVALID", "ev"},
      {std::string(kBase) + "&t=event&ec=E&ea=A&ev=1.5", false, "event", "ERROR", "VALUE_INVALID", "ev"},
      {std::string(kBase) + "&t=item&ti=T1", false, "item", "ERROR", "VALUE_REQUIRED", "in"},
      {std::string(kBase) + "&t=transaction&tr=abc&ti=T", false, "transaction", "ERROR", "VALUE_INVALID", "tr"},
      {std::string(kBase) + "&t=item&ti=T&in=I&iq=x", false, "item", "ERROR", "VALUE_INVALID", "iq"},
      {std::string(kBase) + "&t=exception&exf=yes", false, "exception", "ERROR", "VALUE_INVALID", "exf"},
      {std::string(kBase) + "&t=pageview&sc=middle", false, "pageview", "ERROR", "VALUE_INVALID", "sc"},
      {std::string(kBase) + "&t=pageview&dp=%ZZ", false, "pageview", "ERROR", "VALUE_INVALID", "dp"},
      {std::string(kBase) + "&t=pageview&dp=Editor", true, "pageview", "WARN", "VALUE_INVALID", "dp"},
      {std::string(kBase) + "&t=pageview&foo=1", true, "pageview", "WARN", "UNKNOWN_PARAMETER", "foo"},
      {std::string(kBase) + "&t=pageview&cd201=x", true, "pageview", "WARN", "UNKNOWN_PARAMETER", "cd201"},
      {std::string(kBase) + "&t=pageview&cm=" + std::string(51, 'm'), true, "pageview", "WARN", "VALUE_TOO_LONG", "cm"},
      {std::string(kBase) + "&t=pageview&cm=" + std::string(50, 'm'), true, "pageview", nullptr, "", ""},
      // Limits count decoded bytes: 50 escaped octets are 50 bytes.
      {std::string(kBase) + "&t=exception&exd=" +
           [] {
             std::string s;
             for (int i = 0; i < 151; ++i) s += "%2E";
             return s;
           }(),
       true, "exception", "WARN", "VALUE_TOO_LONG", "exd"},
      {std::string(kBase) + "&t=pageview&dp=%2F" + std::string(8200, 'p'), false, "pageview", "ERROR",
       "PAYLOAD_TOO_LARGE", ""},
      {std::string(kBase) + "&t=pageview&dp=%2F%FF", true, "pageview", "WARN", "VALUE_INVALID", "dp"},
  };
  for (const Row& row : rows) {
    const HitVerdict verdict = ValidateHit(row.payload);
    SCOPED_TRACE(row.payload.substr(0, 120));
    EXPECT_EQ(verdict.valid, row.valid);
    EXPECT_EQ(verdict.kind, row.kind);
    if (row.type) {
      EXPECT_TRUE(Has(verdict, row.type, row.code, row.parameter)) << DescribeHit(verdict);
    } else {
      EXPECT_TRUE(verdict.messages.empty()) << DescribeHit(verdict);
    }
  }
}

TEST(CollectorValidatorTest, AGetHitIsItsQueryWithinTheUrlLimit) {
  const std::string query = std::string(kBase) + "&t=pageview&dp=%2F";
  const std::string prefix = "/collect?" + query;
  struct Row {
    std::size_t urlBytes;
    bool valid;
  } rows[] = {{kMaxGetUrlBytes, true}, {kMaxGetUrlBytes + 1, false}};
  for (const Row& row : rows) {
    const HitVerdict verdict = ValidateGetHit(prefix + std::string(row.urlBytes - prefix.size(), 'p'));
    EXPECT_EQ(verdict.valid, row.valid) << row.urlBytes;
    EXPECT_EQ(Has(verdict, "ERROR", "PAYLOAD_TOO_LARGE", ""), !row.valid);
    EXPECT_EQ(verdict.kind, "pageview");
  }
  EXPECT_TRUE(ValidateGetHit("/collect?" + query).valid);
  EXPECT_TRUE(Has(ValidateGetHit("/collect"), "ERROR", "VALUE_REQUIRED", "v"));
}

TEST(CollectorValidatorTest, DecodesValues) {
  const HitVerdict verdict = ValidateHit(std::string(kBase) + "&t=event&ec=Zo%C3%AB+x&ea=a%26b%3Dc&el=%2F");
  EXPECT_EQ(ParamValue(verdict, "ec"), "Zo\xC3\xAB x");
  EXPECT_EQ(ParamValue(verdict, "ea"), "a&b=c");
  EXPECT_EQ(ParamValue(verdict, "el"), "/");
  EXPECT_EQ(ParamValue(verdict, "missing"), "");
}

TEST(CollectorValidatorTest, DebugAnswerHasTheValidationServersShape) {
  const std::string payload = "v=1&tid=UA-1-1&t=event&ec=\"q\"";
  const std::string json = DebugResponseJson(payload, ValidateHit(payload));
  EXPECT_EQ(json.rfind("{\"hitParsingResult\":[{\"valid\":false,\"hit\":\"v=1&tid=UA-1-1&t=event&ec=\\\"q\\\"\","
                       "\"parserMessage\":[{\"messageType\":\"ERROR\",",
                       0),
            0u)
      << json;
  EXPECT_NE(json.find("\"parameter\":\"cid\""), std::string::npos);
  EXPECT_NE(json.find("\"description\":"), std::string::npos);
  const std::string good = std::string(kBase) + "&t=pageview";
  EXPECT_EQ(DebugResponseJson(good, ValidateHit(good)),
            "{\"hitParsingResult\":[{\"valid\":true,\"hit\":\"" + good + "\",\"parserMessage\":[]}]}");
}

TEST(CollectorValidatorTest, JsonEscape) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"plain", "plain"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\n\r\t\x01\x7f", "\\n\\r\\t\\u0001\\u007f"},
      {"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF\xC3", "\\ufffd\\ufffd"},
      {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},  // an encoded surrogate
  };
  for (const Row& row : rows) EXPECT_EQ(JsonEscape(row.in), row.out);
}

}  // namespace
}  // namespace gat::collector

namespace gat::collector {
namespace {

bool IsUtf8WithoutControls(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;
    const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Random payloads from the characters that matter to the parser: whatever
// arrives, the answer is well-formed JSON text and the verdict agrees with
// its messages.
TEST(CollectorValidatorTest, ArbitraryPayloadsGiveWellFormedAnswers) {
  const std::string alphabet = "v=1&t%+tidcueaAF0129\"\\\n\x01\x7f\xC3\xA9\xFF\xED\xA0\x80";
  std::uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 3000; ++round) {
    std::string payload;
    const std::size_t length = next() % 64;
    for (std::size_t i = 0; i < length; ++i) payload += alphabet[(next() >> 8) % alphabet.size()];
    if (round % 7 == 0) payload = "v=1&tid=UA-1-1&cid=c&t=event&ec=" + payload + "&ea=a";
    const HitVerdict verdict = ValidateHit(payload);
    const std::string json = DebugResponseJson(payload, verdict);
    ASSERT_TRUE(IsUtf8WithoutControls(json)) << json;
    const bool anyError = std::any_of(verdict.messages.begin(), verdict.messages.end(),
                                      [](const ParserMessage& m) { return m.messageType == "ERROR"; });
    ASSERT_EQ(verdict.valid, !anyError) << payload;
    ASSERT_TRUE(IsUtf8WithoutControls(DescribeHit(verdict))) << DescribeHit(verdict);
  }
}

}  // namespace
}  // namespace gat::collector

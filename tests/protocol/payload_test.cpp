// Payload assembly: URL encoding, the session part, every hit type's part.
#include <gtest/gtest.h>

#include <string>

#include "protocol/payload.h"
#include "protocol/session.h"
#include "text/utf16.h"
#include "text/wchar_class.h"

namespace gat {
namespace {

std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

TEST(UrlEncodeTest, KeepsLettersAndDigitsEncodesEverythingElse) {
  struct Row {
    std::u16string in;
    std::u16string out;
  } rows[] = {
      {u"", u""},
      {u"Abc019", u"Abc019"},
      {u"azAZ09", u"azAZ09"},                     // each kept range's ends
      {u"@[`{/:\x7F", u"%40%5B%60%7B%2F%3A%7F"},  // and the characters just outside them
      {u"a b/c", u"a%20b%2Fc"},
      {u"10.0", u"10%2E0"},
      {u"de_DE", u"de%5FDE"},
      {u"\t\n", u"%09%0A"},
      {u"-~()+", u"%2D%7E%28%29%2B"},
      {u"a&b=c", u"a%26b%3Dc"},
      {u"%", u"%25"},
      {u"Zo\u00EB", u"Zo\u00EB"},                            // accented letter kept
      {u"\u6F22\u5B57", u"\u6F22\u5B57"},                    // ideographs kept
      {u"\u0663", u"\u0663"},                                // Arabic-Indic digit kept
      {u"\u20AC", u"%E2%82%AC"},                             // euro sign
      {u"\u00A0", u"%C2%A0"},                                // no-break space
      {u"e\u0301", u"e%CC%81"},                              // combining mark is not a letter
      {u"\U0001F600", u"%F0%9F%98%80"},                      // surrogate pair, one character
      {u"\U0001D400x", u"\U0001D400x"},                      // supplementary letter kept whole
      {std::u16string(1, u'\xD83D') + u"a", u"%EF%BF%BDa"},  // lone high surrogate
      {std::u16string(1, u'\xDE00'), u"%EF%BF%BD"},          // lone low surrogate
      {std::u16string(1, u'\0'), u"%00"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(U8(UrlEncode(row.in)), U8(row.out)) << "input: " << U8(row.in);
  }
}

// Random text, surrogates included: the output is all letters, digits and
// well-formed "%XX" octets, and decoding it gives the input back (a lone
// surrogate comes back as U+FFFD, as the body's UTF-8 conversion makes it).
TEST(UrlEncodeTest, RandomTextRoundTrips) {
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
  for (int round = 0; round < 2000; ++round) {
    std::u16string in;
    const int length = static_cast<int>(next() % 24);
    for (int i = 0; i < length; ++i) {
      std::uint32_t pick = next() % 6;
      char16_t c = pick == 0   ? static_cast<char16_t>(next() % 128)
                   : pick == 1 ? static_cast<char16_t>(0xD800 + next() % 0x800)  // surrogates, paired or not
                               : static_cast<char16_t>(next());
      in.push_back(c);
    }
    const std::u16string out = UrlEncode(in);
    std::string octets;  // pending %XX octets
    std::u16string decoded;
    auto flush = [&] {
      decoded += platform::Utf8ToUtf16(octets);
      octets.clear();
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
      char16_t c = out[i];
      if (c == u'%') {
        ASSERT_LE(i + 2, out.size() - 1) << "truncated octet";
        auto hex = [](char16_t h) {
          return h >= u'0' && h <= u'9' ? h - u'0' : h >= u'A' && h <= u'F' ? h - u'A' + 10 : -1;
        };
        int hi = hex(out[i + 1]), lo = hex(out[i + 2]);
        ASSERT_GE(hi, 0);
        ASSERT_GE(lo, 0);
        octets.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      flush();
      ASSERT_TRUE(c >= 0x80 || platform::AsciiIsAlnum(c)) << "unencoded ASCII " << static_cast<int>(c);
      decoded.push_back(c);
    }
    flush();
    EXPECT_EQ(U8(decoded), U8(platform::Utf8ToUtf16(platform::Utf16ToUtf8(in)))) << "round " << round;
  }
}

TEST(UrlEncodeTest, AppendKeepsWhatIsThere) {
  std::u16string out = u"x=";
  AppendUrlEncoded(out, u"a b");
  AppendUrlEncoded(out, u"cd");
  EXPECT_EQ(out, u"x=a%20bcd");
}

ParamMap FullSession() {
  return {{0, u"1"},  {1, u"UA-1-1"},     {2, u"1"},        {3, u"host.exe"}, {4, u"c-id"},     {5, u"u id"},
          {6, u"ph"}, {7, u"(partners)"}, {8, u"(direct)"}, {9, u"Editor"},   {10, u"800x600"}, {11, u"de-de"}};
}

TEST(SessionPartTest, RendersTwelveKeysInOrder) {
  struct Row {
    const char* name;
    ParamMap params;
    std::u16string out;
  } rows[] = {
      {"full", FullSession(),
       u"v=1&tid=UA%2D1%2D1&aip=1&ds=host%2Eexe&cid=c%2Did&uid=u%20id&cs=ph&cn=%28partners%29"
       u"&cm=%28direct%29&cd=Editor&sr=800x600&ul=de%2Dde"},
      {"empty map", {}, u"&aip=1"},
      {"no version", {{1, u"T"}}, u"&tid=T&aip=1"},
      {"aip absent", {{0, u"1"}, {1, u"T"}, {3, u"d"}}, u"v=1&tid=T&aip=1&ds=d"},
      {"aip empty", {{0, u"1"}, {1, u"T"}, {2, u""}, {3, u"d"}}, u"v=1&tid=T&aip=1&ds=d"},
      {"aip value encoded", {{2, u"0.5"}}, u"&aip=0%2E5"},
      {"only keys after aip", {{11, u"en"}}, u"&aip=1&ul=en"},
      {"empty values left out", {{0, u""}, {1, u"T"}, {9, u""}}, u"&tid=T&aip=1"},
      {"keys outside 0..11 ignored", {{-1, u"x"}, {1, u"T"}, {12, u"y"}, {100, u"z"}}, u"&tid=T&aip=1"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(U8(RenderSessionParameters(row.params)), U8(row.out)) << row.name;
  }
}

HitRecord Hit(std::uint32_t type, ParamMap params) { return HitRecord(static_cast<HitType>(type), std::move(params)); }

TEST(HitPartTest, EachTypeRendersItsKeysInItsOrder) {
  // Every record also carries keys its type does not read; they must not show.
  ParamMap all;
  for (int key = 0; key <= 31; ++key) all[key] = u"k" + platform::U16(std::to_string(key));
  struct Row {
    const char* name;
    HitRecord hit;
    std::u16string out;
  } rows[] = {
      {"none", Hit(0, all), u""},
      {"type 6", Hit(6, all), u""},
      {"type 12", Hit(12, all), u""},
      {"huge type", Hit(0xFFFFFFFFu, all), u""},
      {"app view", Hit(1, all), u"&t=pageview&dp=%2Fk0"},
      {"page view", Hit(3, all), u"&t=pageview&dp=%2Fk0"},
      {"session start", Hit(7, all), u"&t=pageview&dp=%2Fk0&sc=start"},
      {"session end", Hit(8, all), u"&t=pageview&dp=%2Fk0&sc=end"},
      {"event", Hit(2, all), u"&t=event&ec=k23&ea=k25&el=k24&ev=k22"},
      {"transaction", Hit(4, all), u"&t=transaction&dp=%2Fk0&ti=k23&ta=k25&tr=k22"},
      {"item", Hit(5, all), u"&t=item&dp=%2Fk0&ti=k23&ta=k25&in=k24&ip=k26&iq=k27"},
      {"exception", Hit(9, all), u"&t=exception&exd=k30&exf=k29"},
      {"system profile", Hit(10, all),
       u"&t=pageview&dp=%2Fk0&sr=k17&ul=k1&cd1=k6&cd2=k7&cd3=k9&cd4=k14&cd5=k12&cd6=k13&cd7=k16"
       u"&cd8=k18&cd9=k19&cd10=k20&cd11=k21&cd12=k15"},
      {"app info", Hit(11, all), u"&t=pageview&dp=%2Fk0&an=k2&aid=k3&av=k4&aiid=k5"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(U8(RenderHitParameters(row.hit)), U8(row.out)) << row.name;
  }
}

TEST(HitPartTest, ValuesEncodedOrAsIsAndEmptiesLeftOut) {
  struct Row {
    const char* name;
    HitRecord hit;
    std::u16string out;
  } rows[] = {
      {"event category only", Hit(2, {{23, u"Editor"}}), u"&t=event&ec=Editor"},
      {"event value as is", Hit(2, {{22, u"-5"}}), u"&t=event&ev=-5"},
      {"event ignores page", Hit(2, {{0, u"Editor"}, {25, u"Export"}}), u"&t=event&ea=Export"},
      {"event encodes texts", Hit(2, {{23, u"a b"}, {25, u"x.y"}, {24, u"m_p"}}),
       u"&t=event&ec=a%20b&ea=x%2Ey&el=m%5Fp"},
      {"empty page renders no path", Hit(3, {{0, u""}}), u"&t=pageview"},
      {"page encoded after slash", Hit(1, {{0, u"Editor/Main View"}}), u"&t=pageview&dp=%2FEditor%2FMain%20View"},
      {"session start without page", Hit(7, {}), u"&t=pageview&sc=start"},
      {"session end", Hit(8, {{0, u"Editor"}}), u"&t=pageview&dp=%2FEditor&sc=end"},
      {"item price and quantity as is", Hit(5, {{26, u"9.90"}, {27, u"3"}}), u"&t=item&ip=9.90&iq=3"},
      {"transaction revenue as is", Hit(4, {{22, u"4.50"}, {23, u"t_1"}}), u"&t=transaction&ti=t%5F1&tr=4.50"},
      {"profile dimension 1 before 12", Hit(10, {{15, u"b"}, {6, u"a"}}), u"&t=pageview&cd1=a&cd12=b"},
      {"profile screen and language as is", Hit(10, {{17, u"1920x1080"}, {1, u"de-de"}, {9, u"16.0 GB"}}),
       u"&t=pageview&sr=1920x1080&ul=de-de&cd3=16%2E0%20GB"},
      {"profile unnamed keys not rendered", Hit(10, {{8, u"board"}, {10, u"x"}, {11, u"maker"}, {28, u"y"}}),
       u"&t=pageview"},
      {"exception fatal encoded", Hit(9, {{29, u"1"}, {30, u"Modul: a.dll, Version: 1.0, Adresse: 1234"}}),
       u"&t=exception&exd=Modul%3A%20a%2Edll%2C%20Version%3A%201%2E0%2C%20Adresse%3A%201234&exf=1"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(U8(RenderHitParameters(row.hit)), U8(row.out)) << row.name;
  }
}

TEST(HitPartTest, RendererOfAnotherTypeRendersNothing) {
  HitRecord event = Hit(2, {{0, u"p"}, {23, u"c"}});
  HitRecord page = Hit(3, {{0, u"p"}});
  EXPECT_EQ(RenderPageView(event), u"");
  EXPECT_EQ(RenderSessionControl(page), u"");
  EXPECT_EQ(RenderTransaction(event), u"");
  EXPECT_EQ(RenderItem(event), u"");
  EXPECT_EQ(RenderException(event), u"");
  EXPECT_EQ(RenderSystemProfile(event), u"");
  EXPECT_EQ(RenderAppInfo(event), u"");
  EXPECT_EQ(RenderEvent(page), u"");
  EXPECT_EQ(RenderEvent(event), u"&t=event&ec=c");
  EXPECT_EQ(RenderPageView(page), u"&t=pageview&dp=%2Fp");
  EXPECT_EQ(RenderSessionControl(Hit(8, {})), u"&t=pageview&sc=end");
}

TEST(BuildPayloadTest, SessionPartThenHitPart) {
  ParamMap session = FullSession();
  EXPECT_EQ(U8(BuildPayload(session, Hit(1, {{0, u"Editor"}}))),
            U8(RenderSessionParameters(session) + u"&t=pageview&dp=%2FEditor"));
  EXPECT_EQ(BuildPayload(session, Hit(6, {{0, u"Editor"}})), RenderSessionParameters(session));
  EXPECT_EQ(BuildPayload(session, Hit(12, {})), RenderSessionParameters(session));
  // A system-profile payload carries sr and ul twice: encoded, then as stored.
  std::u16string profile = BuildPayload(session, Hit(10, {{17, u"800x600"}, {1, u"de-de"}}));
  EXPECT_NE(profile.find(u"&sr=800x600&ul=de%2Dde&t=pageview&sr=800x600&ul=de-de"), std::u16string::npos);
  // The event of the overview.
  EXPECT_EQ(BuildPayload({}, Hit(2, {{23, u"Editor"}, {25, u"Export"}, {24, u"mp4"}, {22, u"3"}, {0, u""}})),
            u"&aip=1&t=event&ec=Editor&ea=Export&el=mp4&ev=3");
}

TEST(SessionParametersTest, PreparesTwelveEntriesOnce) {
  SessionInputs in;
  in.version = u"1";
  in.trackingId = u"UA-9";
  in.modulePath = u"C:\\Apps\\Tool\\host.exe";
  in.clientId = u"cid";
  in.userId = u"uid";
  in.campaignSource = u"ph";
  in.productTrackingName = u"Editor";
  in.screenWidth = 1920;
  in.screenHeight = 1080;
  in.language = u"de_DE";
  ParamMap params;
  PrepareSessionParameters(params, in);
  ParamMap expected = {{0, u"1"},        {1, u"UA-9"},   {2, u"1"},          {3, u"host.exe"},
                       {4, u"cid"},      {5, u"uid"},    {6, u"ph"},         {7, u"(partners)"},
                       {8, u"(direct)"}, {9, u"Editor"}, {10, u"1920x1080"}, {11, u"de-de"}};
  EXPECT_EQ(params, expected);
  EXPECT_NE(RenderSessionParameters(params).find(u"&ds=host%2Eexe&"), std::u16string::npos);
  EXPECT_NE(RenderSessionParameters(params).find(u"&ul=de%2Dde"), std::u16string::npos);

  SessionInputs other = in;
  other.productTrackingName = u"Other";
  other.language = u"fr_FR";
  PrepareSessionParameters(params, other);
  EXPECT_EQ(params, expected);

  // An empty language leaves "&ul=" out.
  ParamMap bare;
  PrepareSessionParameters(bare, SessionInputs{});
  EXPECT_EQ(bare.size(), 12u);
  EXPECT_EQ(RenderSessionParameters(bare).find(u"&ul="), std::u16string::npos);
  EXPECT_EQ(RenderSessionParameters(bare), u"&aip=1&cn=%28partners%29&cm=%28direct%29&sr=0x0");
}

TEST(SessionParametersTest, Helpers) {
  struct Row {
    std::u16string path, name;
  } paths[] = {{u"C:\\Apps\\Tool\\host.exe", u"host.exe"},
               {u"/opt/tool/host", u"host"},
               {u"host.bin", u"host.bin"},
               {u"/opt/dir/", u""},
               {u"", u""}};
  for (const Row& row : paths) EXPECT_EQ(FileNameAndExt(row.path), row.name) << U8(row.path);
  EXPECT_EQ(NormalizeLanguage(u"de_DE"), u"de-de");
  EXPECT_EQ(NormalizeLanguage(u"EN_us_X"), u"en-us-x");
  EXPECT_EQ(FormatScreenResolution(1280, 1024), u"1280x1024");
  EXPECT_EQ(FormatUserAgent(u"Editor", u"2.1.0.7", u"X11; Linux x86_64"), u"Editor/2.1.0.7 (X11; Linux x86_64)");
  EXPECT_EQ(FormatUserAgent(u"", u"", u""), u"/ ()");
}

}  // namespace
}  // namespace gat

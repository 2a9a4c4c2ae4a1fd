// What one hit costs the sending step in each protocol: the GA4 request body
// (event, envelope, UTF-8 JSON) against the MP v1 body (payload, UTF-8), for
// a typical event and for the largest hit, the system profile. Both build
// the bytes that are posted. Prints the ratios GA4 / v1 after the table.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "protocol/ga4_request.h"
#include "protocol/payload.h"
#include "support/bench_hits.h"
#include "support/ratio_reporter.h"
#include "text/utf16.h"

namespace {

gat::ParamMap TypicalSession() {
  return gat::ParamMap{{0, u"1"},
                       {1, u"UA-12345-6"},
                       {2, u"1"},
                       {3, u"host.exe"},
                       {4, u"35009a79-1a05-49d7-b876-2b884d0f825b"},
                       {5, u"0123456789abcdef0123456789abcdef"},
                       {6, u"partner-hash"},
                       {7, u"(partners)"},
                       {8, u"(direct)"},
                       {9, u"Editor Pro"},
                       {10, u"1920x1080"},
                       {11, u"de-de"}};
}

gat::HitRecord SystemProfile() {
  gat::HitRecord hit(gat::HitSystemProfile);
  hit.Set(gat::HitParam::Page, u"Editor Pro");
  hit.Set(gat::HitParam::ScreenResolution, u"1920x1080");
  hit.Set(gat::HitParam::Language, u"de-de");
  hit.Set(gat::HitParam::Dimension1, u"AMD Ryzen 9 7950X 16-Core Processor");
  hit.Set(gat::HitParam::Dimension2, u"AMD");
  hit.Set(gat::HitParam::Dimension3, u"64.0 GB");
  hit.Set(gat::HitParam::Dimension4, u"NVIDIA GeForce RTX 4080");
  hit.Set(gat::HitParam::Dimension5, u"NVIDIA GeForce RTX 4080");
  hit.Set(gat::HitParam::Dimension6, u"16.0 GB");
  hit.Set(gat::HitParam::Dimension7, u"Desktop");
  hit.Set(gat::HitParam::Dimension8, u"3840x2160");
  hit.Set(gat::HitParam::Dimension9, u"1920x1080");
  hit.Set(gat::HitParam::Dimension10, u"150");
  hit.Set(gat::HitParam::Dimension11, u"100");
  hit.Set(gat::HitParam::Dimension12, u"NVIDIA");
  return hit;
}

void V1Body(benchmark::State& state, const gat::HitRecord& hit) {
  const gat::ParamMap session = TypicalSession();
  for (auto _ : state) benchmark::DoNotOptimize(gat::platform::Utf16ToUtf8(gat::BuildPayload(session, hit)));
}

void Ga4Body(benchmark::State& state, const gat::HitRecord& hit) {
  const gat::Ga4Context context = gat::MakeGa4Context(TypicalSession(), u"Desktop", u"Windows NT 10.0; WOW64", u"EUR");
  gat::Ga4SessionState session;
  session.sessionId = 1700000000;
  for (auto _ : state) {
    std::optional<gat::Ga4Event> event = gat::Ga4BuildEvent(context, session, hit, 1700000000000000);
    benchmark::DoNotOptimize(gat::Ga4AssembleRequest(context, &*event, 1));
  }
}

void BM_V1Event(benchmark::State& state) { V1Body(state, gat::bench::TypicalEvent()); }
void BM_Ga4Event(benchmark::State& state) { Ga4Body(state, gat::bench::TypicalEvent()); }
void BM_V1SystemProfile(benchmark::State& state) { V1Body(state, SystemProfile()); }
void BM_Ga4SystemProfile(benchmark::State& state) { Ga4Body(state, SystemProfile()); }
BENCHMARK(BM_V1Event);
BENCHMARK(BM_Ga4Event);
BENCHMARK(BM_V1SystemProfile);
BENCHMARK(BM_Ga4SystemProfile);

}  // namespace

int main(int argc, char** argv) {
  return gat::bench::RunWithSummary(argc, argv, [](const gat::bench::RatioReporter& r) {
    auto ratio = [&r](const char* ga4, const char* v1) { return r.Time(v1) > 0 ? r.Time(ga4) / r.Time(v1) : 0.0; };
    std::printf("\nSummary (time per request body)\n");
    std::printf("GA4 / v1, typical event:  %.2f  (%.0f ns against %.0f ns)\n", ratio("BM_Ga4Event", "BM_V1Event"),
                r.Time("BM_Ga4Event"), r.Time("BM_V1Event"));
    std::printf("GA4 / v1, system profile: %.2f  (%.0f ns against %.0f ns)\n",
                ratio("BM_Ga4SystemProfile", "BM_V1SystemProfile"), r.Time("BM_Ga4SystemProfile"),
                r.Time("BM_V1SystemProfile"));
  });
}

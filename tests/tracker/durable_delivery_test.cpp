// Durable delivery's rules: what an answer means, and the back-off.
#include "tracker/durable_delivery.h"

#include <gtest/gtest.h>

namespace gat {
namespace {

// 408 and 429 are kept for another try, unlike the other 4xx rows, which end the hits. Small codes
// differ one by one: 3 and 5 are retried, 4 and 6 are not.
TEST(DurableDeliveryTest, AnswersEndOrKeepTheHits) {
  struct Row {
    std::uint32_t status;
    DeliveryVerdict verdict;
  } rows[] = {
      {0, DeliveryVerdict::kArrived},     {200, DeliveryVerdict::kArrived},  {204, DeliveryVerdict::kArrived},
      {400, DeliveryVerdict::kRejected},  {403, DeliveryVerdict::kRejected}, {404, DeliveryVerdict::kRejected},
      {408, DeliveryVerdict::kRetry},     {429, DeliveryVerdict::kRetry},    {500, DeliveryVerdict::kRetry},
      {503, DeliveryVerdict::kRetry},     {1, DeliveryVerdict::kRetry},      {3, DeliveryVerdict::kRetry},
      {5, DeliveryVerdict::kRetry},       {12029, DeliveryVerdict::kRetry},  {12175, DeliveryVerdict::kRetry},
      {4, DeliveryVerdict::kRejected},    {6, DeliveryVerdict::kRejected},
  };
  for (const Row& row : rows) EXPECT_EQ(ClassifyAnswer(row.status), row.verdict) << row.status;
}

TEST(DurableDeliveryTest, BackoffDoublesWithJitterUpToItsBound) {
  DurableDelivery delivery(nullptr, DeliverySettings{1000, 2, 30}, std::make_shared<DeliveryCounters>());
  const std::int64_t s = 1000000;
  // The wait is random within its range, so the bounds are checked over many rounds.
  for (int round = 0; round < 50; ++round) {
    for (std::uint32_t attempt = 1; attempt <= 8; ++attempt) {
      // The full wait is 2, 4, 8 and 16 seconds for attempts 1 to 4, then 30, because 32 exceeds
      // the bound. Jitter may take off up to half, so attempt 3 waits 4 to 8 seconds.
      const std::int64_t full = std::min<std::int64_t>(2LL << (attempt - 1), 30) * s;
      const std::int64_t wait = delivery.BackoffMicros(attempt, 0);
      EXPECT_GE(wait, full / 2) << attempt;
      EXPECT_LE(wait, full) << attempt;
    }
  }
  // 120 seconds also exceeds the 30-second bound, which therefore does not limit the server's
  // wish.
  EXPECT_GE(delivery.BackoffMicros(1, 120), 120 * s) << "Retry-After wins when longer";
}

}  // namespace
}  // namespace gat

#include "delivery/retry_policy.h"

#include <algorithm>
#include <array>

namespace gat {
namespace {

// The communicator's own outcome codes (http_communicator.h).
constexpr std::uint32_t kStatusOk = 0;
constexpr std::uint32_t kStatusBadAddress = 2;
constexpr std::uint32_t kStatusCloseFailed = 4;
constexpr std::uint32_t kStatusRedirectLoop = 6;
constexpr std::uint32_t kLastCommunicatorCode = 99;

bool Digit(char16_t c) { return c >= u'0' && c <= u'9'; }

void Trim(std::u16string_view& text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
}

// Days from 1970-01-01 to year-month-day (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (the IMF-fixdate form) as Unix seconds.
std::optional<std::int64_t> ParseHttpDate(std::u16string_view text) {
  static constexpr std::array<std::u16string_view, 12> kMonths = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                                  u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  const std::size_t comma = text.find(u',');
  if (comma == std::u16string_view::npos) return std::nullopt;
  text.remove_prefix(comma + 1);
  // " DD Mon YYYY HH:MM:SS GMT"
  if (text.size() != 25 || text.substr(21) != u" GMT") return std::nullopt;
  auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (!Digit(text[i])) return std::nullopt;
      value = value * 10 + (text[i] - u'0');
    }
    return value;
  };
  const auto day = number(1, 2), year = number(8, 4), hour = number(13, 2), minute = number(16, 2),
             second = number(19, 2);
  if (!day || !year || !hour || !minute || !second) return std::nullopt;
  const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(4, 3));
  if (month == kMonths.end() || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const std::int64_t days =
      DaysFromCivil(*year, static_cast<unsigned>(month - kMonths.begin() + 1), static_cast<unsigned>(*day));
  return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace

SendVerdict ClassifyOutcome(std::uint32_t status) noexcept {
  if (status == kStatusOk || status == kStatusCloseFailed) return SendVerdict::kDelivered;
  if (status == kStatusBadAddress || status == kStatusRedirectLoop) return SendVerdict::kRefused;
  if (status <= kLastCommunicatorCode) return SendVerdict::kRetry;  // offline, no connection, exception
  if (status >= 200 && status < 300) return SendVerdict::kDelivered;
  if (status == 408 || status == 429 || (status >= 500 && status < 600)) return SendVerdict::kRetry;
  if (status >= 300 && status < 500) return SendVerdict::kRefused;
  // Internet error numbers (12000 and up) and anything unknown: a transport
  // failure.
  return SendVerdict::kRetry;
}

bool RefusesBatch(std::uint32_t status) noexcept { return status == 404 || status == 405 || status == 501; }

std::optional<std::uint32_t> ParseRetryAfter(std::u16string_view value, std::int64_t nowUnixSeconds) {
  Trim(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), Digit)) {
    std::uint64_t seconds = 0;
    for (char16_t c : value) {
      seconds = seconds * 10 + static_cast<std::uint64_t>(c - u'0');
      if (seconds > kMaxRetryAfterMs / 1000) return kMaxRetryAfterMs;
    }
    return static_cast<std::uint32_t>(seconds * 1000);
  }
  const std::optional<std::int64_t> when = ParseHttpDate(value);
  if (!when) return std::nullopt;
  const std::int64_t seconds = *when - nowUnixSeconds;
  if (seconds <= 0) return 0;
  if (seconds > kMaxRetryAfterMs / 1000) return kMaxRetryAfterMs;
  return static_cast<std::uint32_t>(seconds * 1000);
}

Backoff::Backoff(std::uint32_t minMs, std::uint32_t maxMs, std::uint64_t seed)
    : m_minMs(std::max<std::uint32_t>(minMs, 1)),
      m_maxMs(std::max(maxMs, std::max<std::uint32_t>(minMs, 1))),
      m_random(seed) {}

std::uint32_t Backoff::Next(std::optional<std::uint32_t> retryAfterMs) {
  if (m_failures < 64) ++m_failures;
  std::uint64_t delay = m_minMs;
  for (std::uint32_t i = 1; i < m_failures && delay < m_maxMs; ++i) delay *= 2;
  delay = std::min<std::uint64_t>(delay, m_maxMs);
  std::uniform_int_distribution<std::uint64_t> jitter(delay / 2, delay);
  std::uint64_t wait = jitter(m_random);
  if (retryAfterMs) wait = std::max<std::uint64_t>(wait, std::min(*retryAfterMs, kMaxRetryAfterMs));
  return static_cast<std::uint32_t>(wait);
}

}  // namespace gat

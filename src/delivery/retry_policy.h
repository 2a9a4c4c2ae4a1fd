#pragma once
// What an answer means for the hits of a request, and how long to wait
// before the next attempt after a failure. Portable, no I/O.
//
//   delivered  a 2xx answer (the communicator's StatusOk is a 200), or a
//              request that was answered but whose connection failed to
//              close: the hits arrived;
//   refused    another 4xx, 3xx other than the redirects the communicator
//              follows, an address that can never work, a redirect loop:
//              sending again would get the same answer, the hits end;
//   retry      no connection, name resolution, connect, TLS (a certificate
//              that fails verification sends no data), time-outs and other
//              transport errors, a failed read of the answer, 408, 429 and
//              5xx: the hits are kept and sent again after a back-off.
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>

namespace gat {

enum class SendVerdict { kDelivered, kRefused, kRetry };

// The verdict for the outcome code a request left in the communicator's
// m_status (CTnHTTPComunicator::Status, an HTTP status, or an Internet error
// number).
SendVerdict ClassifyOutcome(std::uint32_t status) noexcept;

// True for the answers of an address without a batch endpoint (404, 405,
// 501): the hits of a batch sent there were neither delivered nor refused;
// the destination sends them one request at a time instead.
bool RefusesBatch(std::uint32_t status) noexcept;

// Longest wait a Retry-After answer is followed for.
inline constexpr std::uint32_t kMaxRetryAfterMs = 3600 * 1000;

// A Retry-After value in milliseconds: delay-seconds ("120") or an HTTP
// date ("Sun, 06 Nov 1994 08:49:37 GMT", taken against nowUnixSeconds; a
// date in the past is 0). Nothing for an empty or unreadable value. Capped
// at kMaxRetryAfterMs.
std::optional<std::uint32_t> ParseRetryAfter(std::u16string_view value, std::int64_t nowUnixSeconds);

// Exponential back-off with jitter: the n-th failure in a row waits a random
// time in [d/2, d] where d = min(maxMs, minMs * 2^(n-1)); a Retry-After
// value stretches the wait to at least that value. One object per
// destination; not thread-safe.
class Backoff {
 public:
  Backoff(std::uint32_t minMs, std::uint32_t maxMs, std::uint64_t seed);
  // The wait after one more failure.
  std::uint32_t Next(std::optional<std::uint32_t> retryAfterMs = std::nullopt);
  // After a success: the next failure waits the shortest time again.
  void Reset() noexcept { m_failures = 0; }
  std::uint32_t Failures() const noexcept { return m_failures; }

 private:
  std::uint32_t m_minMs;
  std::uint32_t m_maxMs;
  std::uint32_t m_failures = 0;
  std::mt19937_64 m_random;
};

}  // namespace gat

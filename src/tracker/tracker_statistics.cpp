// The status counts, the status query's copy rules and the texts of request
// outcomes.
#include "tracker/tracker_statistics.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "text/message_format.h"
#include "text/trace.h"
#include "text/wformat.h"
#include "transport/http_communicator.h"

namespace gat {
namespace {

std::mutex g_latestLock;
std::shared_ptr<TrackerStatistics> g_latest;

// Ends of the fields of GAStatus, in order: a copy stops at the last whole
// field that fits in the caller's size.
constexpr std::size_t kFieldEnds[] = {offsetof(GAStatus, state),
                                      offsetof(GAStatus, destinations),
                                      offsetof(GAStatus, reserved),
                                      offsetof(GAStatus, queued),
                                      offsetof(GAStatus, sent),
                                      offsetof(GAStatus, dropped),
                                      offsetof(GAStatus, failed),
                                      offsetof(GAStatus, lastError),
                                      offsetof(GAStatus, reserved2),
                                      offsetof(GAStatus, lastErrorTime),
                                      offsetof(GAStatus, lastErrorText),
                                      offsetof(GAStatus, logPath),
                                      sizeof(GAStatus)};

// Words for the error numbers a user meets most, where the system's text
// does not say what to look at.
const char16_t* KnownCause(std::uint32_t error) noexcept {
  switch (error) {
    case 12002:
      return u"the request timed out (the server did not answer in time)";
    case 12007:
      return u"the server name could not be resolved (check the host name in the URL)";
    case 12029:
      return u"the connection was refused or could not be made (check the host and port; is the server running?)";
    case 12030:
      return u"the server closed the connection before it answered";
    case 12031:
      return u"the server reset the connection";
    case 12037:
      return u"the server's certificate has expired or is not valid yet";
    case 12038:
      return u"the server's certificate names another host";
    case 12045:
      return u"the server's certificate is not trusted (its authority is unknown)";
    case 12057:
      return u"the server's certificate is not trusted (its revocation could not be checked)";
    case 12169:
      return u"the server's certificate is not trusted (it is not valid)";
    case 12175:
      return u"the server's certificate is not trusted, or the secure connection failed";
    default:
      return nullptr;
  }
}

std::u16string ErrorText(std::uint32_t error) {
  if (const char16_t* cause = KnownCause(error)) return cause;
  std::u16string text = platform::SystemErrorText(error) ? platform::SystemErrorText(error) : u"";
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u'.')) text.pop_back();
  return text.empty() ? std::u16string(u"unknown error") : text;
}

}  // namespace

void TrackerStatistics::AddFailed(std::uint64_t hits, std::uint32_t error, const std::u16string& text,
                                  std::int64_t unixSeconds) {
  m_failed.fetch_add(hits, std::memory_order_relaxed);
  std::lock_guard<std::mutex> guard(m_lock);
  m_lastError = error;
  m_lastErrorTime = unixSeconds;
  m_lastErrorText = text;
}

void TrackerStatistics::Fill(GAStatus& status, std::uint64_t queueDropped) const {
  status.sent = m_sent.load(std::memory_order_relaxed);
  status.dropped =
      m_dropped.load(std::memory_order_relaxed) + m_spoolDropped.load(std::memory_order_relaxed) + queueDropped;
  status.failed = m_failed.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> guard(m_lock);
  status.lastError = m_lastError;
  status.lastErrorTime = m_lastErrorTime;
  CopyStatusText(m_lastErrorText, status.lastErrorText, GA_STATUS_TEXT_UNITS);
}

void SetLatestTrackerStatistics(std::shared_ptr<TrackerStatistics> statistics) {
  std::lock_guard<std::mutex> guard(g_latestLock);
  g_latest = std::move(statistics);
}

std::shared_ptr<TrackerStatistics> LatestTrackerStatistics() {
  std::lock_guard<std::mutex> guard(g_latestLock);
  return g_latest;
}

bool StatusSizeAccepted(const GAStatus* status) noexcept {
  return status != nullptr && status->size >= offsetof(GAStatus, failed) + sizeof(status->failed);
}

void CopyStatus(const GAStatus& full, GAStatus* target) noexcept {
  const std::size_t size = target->size;
  std::size_t bytes = 0;
  for (std::size_t end : kFieldEnds)
    if (end <= size) bytes = end;
  std::memcpy(static_cast<void*>(target), &full, bytes);
  target->size = static_cast<std::uint32_t>(size);
}

void CopyStatusText(const std::u16string& text, RkWChar* buffer, std::size_t units) noexcept {
  const std::size_t n = text.size() < units - 1 ? text.size() : units - 1;
  for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<RkWChar>(text[i]);
  buffer[n] = 0;
}

std::uint32_t OutcomeNumber(std::uint32_t status, std::uint32_t error) noexcept {
  switch (status) {
    case CTnHTTPComunicator::StatusOffline:
    case CTnHTTPComunicator::StatusNoConnection:
    case CTnHTTPComunicator::StatusCloseFailed:
    case CTnHTTPComunicator::StatusException:
      return error != 0 ? error : status;
    default:
      return status == CTnHTTPComunicator::StatusOk ? 200 : status;
  }
}

std::u16string OutcomeText(std::uint32_t status, std::uint32_t error, bool ga4) {
  using platform::U16FormatString;
  switch (status) {
    case CTnHTTPComunicator::StatusOk:
      return u"HTTP 200";
    case CTnHTTPComunicator::StatusOffline:
      return error != 0 ? U16FormatString(u"offline, error %u: %s", error, ErrorText(error).c_str())
                        : std::u16string(u"offline: the system reports no network connection");
    case CTnHTTPComunicator::StatusBadAddress:
      return u"the URL is not valid (it needs http:// or https:// and a host)";
    case CTnHTTPComunicator::StatusNoConnection:
      return error != 0 ? U16FormatString(u"error %u: %s", error, ErrorText(error).c_str())
                        : std::u16string(u"no connection: the system reports no route to the Internet");
    case CTnHTTPComunicator::StatusCloseFailed:
      return U16FormatString(u"answered, but closing failed (error %u)", error);
    case CTnHTTPComunicator::StatusException:
      return U16FormatString(u"the request failed inside the library (error %u)", error);
    case CTnHTTPComunicator::StatusRedirectLoop:
      return u"redirect refused: it leads back to the same address, or more than 10 redirects";
    default:
      break;
  }
  if (status >= 12000 && status < 13000) {
    return U16FormatString(u"error %u reading the answer: %s", status, ErrorText(status).c_str());
  }
  const char16_t* hint = u"";
  if (status == 401 || status == 403) {
    hint = ga4 ? u" (refused: check [GA4] MeasurementId and ApiSecret)" : u" (refused by the server)";
  } else if (status == 404) {
    hint = u" (not found: check the path of the URL)";
  } else if (status >= 500) {
    hint = u" (the server failed)";
  }
  return U16FormatString(u"HTTP %u%s", status, hint);
}

void TraceGa4Limits(HitType type, std::uint32_t limited) noexcept {
  if (limited == 0) return;
  platform::Trace(platform::kTraceInfo, u"GA4 limits applied (%s): values cut or left out: %u", HitTypeName(type),
                  limited);
}

const char16_t* HitTypeName(HitType type) noexcept {
  switch (type) {
    case HitAppView:
      return u"application view";
    case HitEvent:
      return u"event";
    case HitPageView:
      return u"page view";
    case HitTransaction:
      return u"transaction";
    case HitItem:
      return u"item";
    case HitSessionStart:
      return u"session start";
    case HitSessionEnd:
      return u"session end";
    case HitException:
      return u"exception";
    case HitSystemProfile:
      return u"system profile";
    case HitAppInfo:
      return u"application info";
    default:
      return u"hit";
  }
}

}  // namespace gat

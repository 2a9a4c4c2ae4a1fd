// libcurl backend of the Internet client service (http_client.h).
//
// A session owns one multi handle, whose connection cache keeps TLS
// connections alive between requests, and one idle easy handle that the next
// request re-uses (with its TLS session cache). A request drives its transfer
// step by step with curl_multi_perform/curl_multi_poll, so that the body can
// be uploaded as it is written and the response read as it arrives; the send
// and receive time-outs are enforced here as idle limits between callbacks,
// and the request's deadline as a limit on every wait. Moving the deadline
// from another thread wakes the waiting curl_multi_poll (curl_multi_wakeup).
#include "platform/posix/http_client_posix.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/http_syntax.h"
#include "platform/wait.h"
#include "text/utf16.h"

namespace gat::platform {

// One table for every libcurl code the backend can meet.
std::uint32_t MapCurlCode(int curlCode, int osErrno) noexcept {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK:
      return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kErrorInternetUnrecognizedScheme;
    case CURLE_URL_MALFORMAT:
      return kErrorInternetInvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return kErrorInternetNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kErrorInternetCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kErrorInternetTimeout;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return osErrno == ECONNRESET ? kErrorInternetConnectionReset : kErrorInternetConnectionAborted;
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_FAIL_REWIND:  // the connection went while the body was out
      return kErrorInternetConnectionAborted;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return kErrorHttpInvalidServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CLIENTCERT:
      return kErrorInternetSecurityFailure;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
      return kErrorInternetLoginFailure;
    case CURLE_ABORTED_BY_CALLBACK:
      return kErrorInternetOperationCancelled;
    case CURLE_OUT_OF_MEMORY:
      return kErrorNotEnoughMemory;
    default:
      return kErrorInternetInternalError;
  }
}

namespace {

using Clock = std::chrono::steady_clock;

// Response bytes buffered ahead of Read before the transfer is paused.
constexpr std::size_t kReceiveHighWater = 256 * 1024;
// A transfer whose remaining body is at most this long is finished on Close
// so that its connection stays open for the next request.
constexpr std::uint64_t kDrainOnClose = 64 * 1024;
constexpr std::uint32_t kDrainWaitMs = 1000;
constexpr std::uint32_t kDefaultTimeoutMs = 60000;
// Bodies up to this size are sent with the request head in one go; larger
// ones stream as they are written.
constexpr std::uint32_t kGatherLimit = 256 * 1024;
// A request goes out at most twice: once more on a fresh connection when the
// re-used one turned out dead before the answer began.
constexpr int kMaxAttempts = 2;
// A kept connection idle for this long, or older than the lifetime, is not
// re-used: servers close idle connections after their own limit (5 s is the
// shortest common default), and a request sent as the server closes would need
// sending again.
constexpr long kIdleReuseLimitSeconds = 4;
constexpr long kMaxConnectionLifetimeSeconds = 120;
// Response head lines (interim heads and trailers included) beyond this many
// bytes fail the request with kErrorHttpInvalidServerResponse.
constexpr std::size_t kMaxResponseHead = 256 * 1024;

[[noreturn]] void Fail(std::uint32_t code) {
  SetLastError(code);
  throw InternetException(code);
}

void CurlGlobalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) Fail(kErrorInternetInternalError);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool ParseDecimal(std::string_view text, std::uint64_t& value) {
  text = Trim(text);
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  value = v;
  return true;
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a request asks for, as libcurl takes it.
struct RequestTarget {
  std::string url, verb, referer;
  long httpVersion;
};

// An easy handle and what was last set on it. A handle whose transfer ended
// cleanly keeps its options for the next request, which sets again only what
// differs (the URL, the referrer, the header lines, the verb); the session's
// fixed options go on once.
struct EasyHandle {
  CURL* easy = nullptr;
  bool configured = false;  // the fixed options are on
  std::uint32_t connectMs = 0;
  long httpVersion = -1;
  std::string url, referer;
  std::shared_ptr<const HeaderList> headers;  // what headerList was built from
  curl_slist* headerList = nullptr;

  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
  }

  // Back to libcurl's defaults, as after curl_easy_init.
  void Reset() {
    curl_easy_reset(easy);
    configured = false;
    connectMs = 0;
    httpVersion = -1;
    url.clear();
    referer.clear();
    headers.reset();
    curl_slist_free_all(headerList);
    headerList = nullptr;
  }
};

// What the session's requests share; kept alive by every open request.
struct SessionCore {
  CURLM* multi = nullptr;
  std::unique_ptr<EasyHandle> idleEasy;
  // The header lines of the last request, as given and as parsed: a session
  // usually sends the same ones every time.
  std::u16string lastHeaderText;
  std::uint32_t lastHeaderFlags = 0;
  std::shared_ptr<const HeaderList> lastHeaders;
  // The same for the last request opened: what it was opened with, and what
  // that gave.
  struct OpenedTarget {
    std::string authority;
    std::u16string verb, object, referrer, version;
    std::shared_ptr<const RequestTarget> target;
  } lastTarget;
  std::string agent;
  std::string caFile;  // SSL_CERT_FILE, when set
  bool direct = false;
  bool closed = false;
  std::uint32_t connectMs = kDefaultTimeoutMs;
  std::uint32_t sendMs = kDefaultTimeoutMs;
  std::uint32_t receiveMs = kDefaultTimeoutMs;

  SessionCore() = default;
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;
  ~SessionCore() {
    idleEasy.reset();
    if (multi) curl_multi_cleanup(multi);
  }

  std::unique_ptr<EasyHandle> TakeEasy() {
    if (closed || !multi) Fail(kErrorInternetIncorrectHandleState);
    if (idleEasy) return std::move(idleEasy);
    auto handle = std::make_unique<EasyHandle>();
    handle->easy = curl_easy_init();
    if (!handle->easy) throw std::bad_alloc();
    return handle;
  }

  // A handle whose transfer did not end cleanly (aborted, paused, failed)
  // goes back to the defaults before it is kept.
  void ReturnEasy(std::unique_ptr<EasyHandle> handle, bool clean) {
    if (idleEasy || closed) return;
    if (!clean) handle->Reset();
    idleEasy = std::move(handle);
  }
};

class CurlRequest final : public HttpFile {
 public:
  CurlRequest(std::shared_ptr<SessionCore> core, std::shared_ptr<const RequestTarget> target)
      : m_core(std::move(core)),
        m_target(std::move(target)),
        m_url(m_target->url),
        m_verb(m_target->verb),
        m_referer(m_target->referer),
        m_httpVersion(m_target->httpVersion) {}

  ~CurlRequest() override { Close(); }

  void AddRequestHeaders(std::u16string_view headers, std::uint32_t flags) override {
    if (m_state != State::Open) Fail(kErrorInternetIncorrectHandleState);
    const bool first = !m_headers;
    if (first && m_core->lastHeaders && flags == m_core->lastHeaderFlags && U16Equal(headers, m_core->lastHeaderText)) {
      m_headers = m_core->lastHeaders;
      return;
    }
    auto list = m_headers ? std::make_shared<HeaderList>(*m_headers) : std::make_shared<HeaderList>();
    const bool wellFormed =
        ForEachHeaderLine(headers, [&](std::u16string_view, std::u16string_view name16, std::u16string_view value) {
          std::string name = Utf16ToUtf8(name16);
          if (flags & kHttpAddReqFlagReplace) {
            std::erase_if(*list, [&](const auto& h) { return EqualsNoCase(h.first, name); });
          }
          list->emplace_back(std::move(name), Utf16ToUtf8(value));
        });
    m_headers = std::move(list);  // the lines before a bad one count
    if (!wellFormed) Fail(kErrorHttpInvalidHeader);
    if (first) {
      m_core->lastHeaderText.assign(headers);
      m_core->lastHeaderFlags = flags;
      m_core->lastHeaders = m_headers;
    }
  }

  bool SendRequest() override {
    Start(false, 0);
    m_state = State::Sent;
    AwaitHeaders();
    return true;
  }

  bool SendRequestEx(std::uint32_t totalLength, std::uint32_t /*flags*/, std::uintptr_t /*context*/) override {
    if (totalLength <= kGatherLimit) {
      // A small body is gathered and goes out with the request head at
      // EndRequest, in one write, as a plain POST would send it.
      if (m_state != State::Open) Fail(kErrorInternetIncorrectHandleState);
      m_hasBody = true;
      m_gather = true;
      m_announced = totalLength;
      m_gathered.reserve(totalLength);
      m_state = State::Sending;
      return true;
    }
    Start(true, totalLength);
    // Connect and send the request head; done once libcurl asks for the body.
    if (m_announced > 0) Drive(m_core->sendMs, [this] { return m_sendPaused; });
    if (m_done && m_result != CURLE_OK) ThrowFailure();
    return true;
  }

  void Write(const void* data, std::size_t count) override {
    if (m_state != State::Sending || !m_hasBody) Fail(kErrorInternetIncorrectHandleState);
    if (count == 0) return;
    if (count > m_announced - m_written) Fail(kErrorInvalidParameter);
    m_written += count;
    if (m_gather) {
      m_gathered.append(static_cast<const char*>(data), count);
      return;
    }
    if (m_done) {
      if (m_result != CURLE_OK) ThrowFailure();
      return;  // the server answered before taking the whole body
    }
    m_source = static_cast<const char*>(data);
    m_sourceSize = count;
    m_sourceOffset = 0;
    ResumeSend();
    Drive(m_core->sendMs, [this] { return m_sourceOffset >= m_sourceSize; });
    m_source = nullptr;
    m_sourceSize = m_sourceOffset = 0;
    if (m_done && m_result != CURLE_OK) ThrowFailure();
  }

  bool EndRequest(std::uint32_t /*flags*/, std::uintptr_t /*context*/) override {
    if (m_state != State::Sending) Fail(kErrorInternetIncorrectHandleState);
    if (m_gather) {
      if (m_written < m_announced) {
        m_state = State::Sent;
        Fail(kErrorInternetConnectionAborted);
      }
      m_state = State::Open;
      Start(true, m_announced);
    }
    m_state = State::Sent;
    if (m_written < m_announced && !m_done) {
      Abort(CURLE_SEND_ERROR);
      ThrowFailure();
    }
    AwaitHeaders();
    return true;
  }

  bool QueryInfoNumber(std::uint32_t level, std::uint64_t& value) override {
    if (!m_headersDone) return NotFound();
    if (level == kHttpQueryStatusCode) {
      value = static_cast<std::uint64_t>(m_statusCode);
      return true;
    }
    const std::string* text = FindHeader(level);
    if (!text || !ParseDecimal(*text, value)) return NotFound();
    return true;
  }

  bool QueryInfoText(std::uint32_t level, std::u16string& value) override {
    if (!m_headersDone) return NotFound();
    if (level == kHttpQueryStatusCode) {
      value = Utf8ToUtf16(std::to_string(m_statusCode));
      return true;
    }
    const std::string* text = FindHeader(level);
    if (!text) return NotFound();
    value = Utf8ToUtf16(*text);
    return true;
  }

  std::size_t Read(void* buffer, std::size_t count) override {
    if (m_state != State::Sent) Fail(kErrorInternetIncorrectHandleState);
    if (count == 0) return 0;
    for (;;) {
      if (Buffered() > 0) {
        const std::size_t n = std::min(count, Buffered());
        std::memcpy(buffer, m_body.data() + m_bodyOffset, n);
        m_bodyOffset += n;
        if (m_bodyOffset == m_body.size()) {
          m_body.clear();
          m_bodyOffset = 0;
        }
        return n;
      }
      if (m_done) {
        if (m_result != CURLE_OK && !m_failureReported) ThrowFailure();
        return 0;
      }
      ResumeReceive();
      Drive(m_core->receiveMs, [this] { return Buffered() > 0; });
    }
  }

  void Close() noexcept override {
    if (m_state == State::Closed) return;
    if (m_inMulti) {
      // A response whose end is near is read to its end, so that libcurl
      // keeps the connection; anything else, or a rest that does not come
      // within a second, is cut off with its connection.
      if (!m_done && m_headersDone && RemainingBodyIsSmall()) {
        m_discard = true;
        try {
          ResumeReceive();
          // Drive's limit is on idle time; a body that trickles in is cut
          // off once the second is up all the same.
          const auto deadline = Clock::now() + std::chrono::milliseconds(kDrainWaitMs);
          Drive(std::min<std::uint32_t>(m_core->receiveMs, kDrainWaitMs),
                [deadline] { return Clock::now() >= deadline; });
        } catch (...) {
        }
      }
      curl_multi_remove_handle(m_core->multi, m_easy);
      m_inMulti = false;
    }
    if (m_handle) {
      const bool clean = m_done && m_result == CURLE_OK && !m_receivePaused && !m_sendPaused;
      m_core->ReturnEasy(std::move(m_handle), clean);
      m_easy = nullptr;
    }
    m_state = State::Closed;
  }

  void SetDeadline(std::uint64_t tick) noexcept override {
    m_deadline.store(tick, std::memory_order_seq_cst);
    // Only a wait in progress needs waking (the request keeps the session
    // core, and with it the multi handle, alive): Drive reads the deadline
    // after it has said it polls, so either it sees this deadline or this
    // sees it polling. The request's own thread sets a deadline before each
    // request and pays no wake-up.
    if (m_polling.load(std::memory_order_seq_cst) && m_core->multi) curl_multi_wakeup(m_core->multi);
  }

  // Called for the transfers of this session that libcurl reports finished.
  void Finished(CURLcode result) {
    m_done = true;
    m_result = result;
  }

 private:
  enum class State { Open, Sending, Sent, Closed };

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t items, void* self) {
    return static_cast<CurlRequest*>(self)->Header(std::string_view(data, size * items));
  }
  static std::size_t OnWrite(char* data, std::size_t size, std::size_t items, void* self) {
    return static_cast<CurlRequest*>(self)->Body(data, size * items);
  }
  static std::size_t OnRead(char* data, std::size_t size, std::size_t items, void* self) {
    return static_cast<CurlRequest*>(self)->Upload(data, size * items);
  }
  // Called once a connection is ready, before the request goes out. A second
  // call for the same transfer is libcurl sending it again on a new
  // connection because the re-used one died before any byte of an answer
  // came (servers close idle connections; the close may cross the request).
  // That is allowed once, so the request is not lost; it is a duplicate only
  // when the server had taken the request before the connection went. A
  // streamed body already handed over cannot be sent again, and a third
  // attempt is refused: the request fails instead.
  static int OnPrereq(void* self, char*, char*, int, int) {
    auto* request = static_cast<CurlRequest*>(self);
    ++request->m_attempts;
    const bool bodyGone = request->m_hasBody && !request->m_gather && request->m_handedOver > 0;
    if (request->m_attempts > kMaxAttempts || (request->m_attempts > 1 && bodyGone)) {
      request->m_resendRefused = true;
      return CURL_PREREQFUNC_ABORT;
    }
    request->m_connected = true;
    request->m_lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  std::size_t Header(std::string_view raw) {
    m_lastActivity = Clock::now();
    m_headBytes += raw.size();
    if (m_headBytes > kMaxResponseHead) {
      m_headTooLarge = true;
      return 0;  // libcurl ends the transfer
    }
    const std::string_view line = Trim(raw);
    if (line.starts_with("HTTP/")) {
      // A new response head (after an interim 1xx one, too).
      m_responseHeaders.clear();
      m_statusCode = 0;
      const std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        std::uint64_t code = 0;
        if (ParseDecimal(line.substr(space + 1, 3), code)) m_statusCode = static_cast<long>(code);
      }
    } else if (line.empty()) {
      if (m_statusCode >= 200) m_headersDone = true;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      // Only the headers a query can ask for are kept.
      const std::string_view name = Trim(line.substr(0, colon));
      if (!QueryLevelOf(name)) return raw.size();
      m_responseHeaders.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
      if (EqualsNoCase(name, "Content-Length")) {
        std::uint64_t length = 0;
        if (ParseDecimal(m_responseHeaders.back().second, length)) {
          m_contentLength = length;
          m_hasContentLength = true;
        }
      }
    }
    return raw.size();
  }

  std::size_t Body(const char* data, std::size_t n) {
    m_lastActivity = Clock::now();
    if (m_discard) {
      m_received += n;
      return n;
    }
    if (Buffered() >= kReceiveHighWater) {
      m_receivePaused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (m_bodyOffset > 0 && m_bodyOffset >= m_body.size() / 2) {
      m_body.erase(0, m_bodyOffset);
      m_bodyOffset = 0;
    }
    m_body.append(data, n);
    m_received += n;
    return n;
  }

  std::size_t Upload(char* data, std::size_t capacity) {
    if (m_source && m_sourceOffset < m_sourceSize) {
      const std::size_t n = std::min(capacity, m_sourceSize - m_sourceOffset);
      std::memcpy(data, m_source + m_sourceOffset, n);
      m_sourceOffset += n;
      m_handedOver += n;
      m_lastActivity = Clock::now();
      return n;
    }
    if (m_handedOver >= m_announced) return 0;
    m_sendPaused = true;
    return CURL_READFUNC_PAUSE;
  }

  std::size_t Buffered() const { return m_body.size() - m_bodyOffset; }

  bool RemainingBodyIsSmall() const {
    if (m_statusCode == 204 || m_statusCode == 304 || m_verb == "HEAD") return true;
    return m_hasContentLength && m_contentLength >= m_received && m_contentLength - m_received <= kDrainOnClose;
  }

  bool NotFound() {
    SetLastError(kErrorHttpHeaderNotFound);
    return false;
  }

  // The response headers QueryInfoNumber and QueryInfoText can ask for.
  static constexpr std::pair<std::uint32_t, std::string_view> kQueriedHeaders[] = {
      {kHttpQueryContentType, "Content-Type"}, {kHttpQueryContentLength, "Content-Length"},
      {kHttpQueryLocation, "Location"},        {kHttpQueryContentLocation, "Content-Location"},
      {kHttpQueryRetryAfter, "Retry-After"},
  };

  static std::optional<std::uint32_t> QueryLevelOf(std::string_view name) {
    for (const auto& [level, queried] : kQueriedHeaders) {
      if (EqualsNoCase(name, queried)) return level;
    }
    return std::nullopt;
  }

  const std::string* FindHeader(std::uint32_t level) const {
    std::string_view name;
    for (const auto& [queriedLevel, queried] : kQueriedHeaders) {
      if (queriedLevel == level) name = queried;
    }
    if (name.empty()) return nullptr;
    const std::string* found = nullptr;
    for (const auto& header : m_responseHeaders) {
      if (EqualsNoCase(header.first, name)) found = &header.second;  // the last one counts
    }
    return found;
  }

  void Start(bool withBody, std::uint64_t length) {
    if (m_state != State::Open) Fail(kErrorInternetIncorrectHandleState);
    m_hasBody = withBody;
    m_announced = length;
    m_handle = m_core->TakeEasy();
    m_easy = m_handle->easy;
    Configure();
    if (curl_multi_add_handle(m_core->multi, m_easy) != CURLM_OK) Fail(kErrorInternetInternalError);
    m_inMulti = true;
    m_state = State::Sending;
    m_lastActivity = Clock::now();
  }

  template <typename T>
  void Set(CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(m_easy, option, value);
    if (rc != CURLE_OK) Fail(rc == CURLE_OUT_OF_MEMORY ? kErrorNotEnoughMemory : kErrorInternetInternalError);
  }

  // Sets the request's options on its easy handle. A handle kept from an
  // earlier request has the fixed options on and keeps the URL, referrer,
  // version and header lines it had when they are the same; the verb's
  // options start from libcurl's defaults every time.
  void Configure() {
    EasyHandle& handle = *m_handle;
    const bool reused = handle.configured;
    if (!reused) {
      Set(CURLOPT_PROTOCOLS_STR, "https");
      Set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
      Set(CURLOPT_FOLLOWLOCATION, 0L);
      Set(CURLOPT_NOSIGNAL, 1L);
      Set(CURLOPT_SSL_VERIFYPEER, 1L);
      Set(CURLOPT_SSL_VERIFYHOST, 2L);
      if (!m_core->caFile.empty()) Set(CURLOPT_CAINFO, m_core->caFile.c_str());
      Set(CURLOPT_TCP_KEEPALIVE, 1L);
      // libcurl compares whole seconds and drops a connection idle for more
      // than the value: one less makes 4 s of idle time the limit.
      Set(CURLOPT_MAXAGE_CONN, kIdleReuseLimitSeconds - 1);
      Set(CURLOPT_MAXLIFETIME_CONN, kMaxConnectionLifetimeSeconds);
      if (m_core->direct) Set(CURLOPT_PROXY, "");
      if (!m_core->agent.empty()) Set(CURLOPT_USERAGENT, m_core->agent.c_str());
      Set(CURLOPT_HEADERFUNCTION, &CurlRequest::OnHeader);
      Set(CURLOPT_WRITEFUNCTION, &CurlRequest::OnWrite);
      Set(CURLOPT_READFUNCTION, &CurlRequest::OnRead);
      Set(CURLOPT_PREREQFUNCTION, &CurlRequest::OnPrereq);
      handle.configured = true;
    }
    Set(CURLOPT_PRIVATE, static_cast<void*>(this));
    Set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    Set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    Set(CURLOPT_READDATA, static_cast<void*>(this));
    Set(CURLOPT_PREREQDATA, static_cast<void*>(this));
    if (handle.url != m_url) {
      Set(CURLOPT_URL, m_url.c_str());
      handle.url = m_url;
    }
    if (handle.referer != m_referer) {
      Set(CURLOPT_REFERER, m_referer.empty() ? nullptr : m_referer.c_str());
      handle.referer = m_referer;
    }
    if (handle.httpVersion != m_httpVersion) {
      Set(CURLOPT_HTTP_VERSION, m_httpVersion);
      handle.httpVersion = m_httpVersion;
    }
    if (handle.connectMs != m_core->connectMs) {
      Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_core->connectMs));
      handle.connectMs = m_core->connectMs;
    }
    if (!handle.headerList || !SameHeaders(handle.headers, m_headers)) SetHeaderLines(handle);

    if (reused) {
      // Back to the defaults; POSTFIELDS also selects POST, so it goes first.
      Set(CURLOPT_NOBODY, 0L);
      Set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
      Set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
      Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
      Set(CURLOPT_HTTPGET, 1L);
    }
    const bool isPost = m_verb == "POST";
    if (m_hasBody) {
      Set(CURLOPT_POST, 1L);
      Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_announced));
      // A gathered body goes out in the same write as the head; it is not
      // copied and lives as long as the request.
      if (m_gather) Set(CURLOPT_POSTFIELDS, m_gathered.data());
      if (!isPost) Set(CURLOPT_CUSTOMREQUEST, m_verb.c_str());
    } else if (m_verb == "GET") {
      Set(CURLOPT_HTTPGET, 1L);
    } else if (m_verb == "HEAD") {
      Set(CURLOPT_NOBODY, 1L);
    } else if (isPost) {
      Set(CURLOPT_POST, 1L);
      Set(CURLOPT_POSTFIELDS, "");
      Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    } else {
      Set(CURLOPT_HTTPGET, 1L);
      Set(CURLOPT_CUSTOMREQUEST, m_verb.c_str());
    }
  }

  static bool SameHeaders(const std::shared_ptr<const HeaderList>& a, const std::shared_ptr<const HeaderList>& b) {
    if (a == b) return true;
    const bool aEmpty = !a || a->empty(), bEmpty = !b || b->empty();
    if (aEmpty || bEmpty) return aEmpty && bEmpty;
    return *a == *b;
  }

  // The request's header lines as libcurl takes them, on the handle.
  void SetHeaderLines(EasyHandle& handle) {
    curl_slist* lines = nullptr;
    auto append = [&lines](const std::string& line) {
      curl_slist* grown = curl_slist_append(lines, line.c_str());
      if (!grown) {
        curl_slist_free_all(lines);
        throw std::bad_alloc();
      }
      lines = grown;
    };
    if (m_headers) {
      for (const auto& [name, value] : *m_headers) {
        // "Name;" sends an empty header, "Name:" would remove it.
        append(value.empty() ? name + ";" : name + ": " + value);
      }
    }
    append("Expect:");  // no 100-continue round trip
    const CURLcode rc = curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, lines);
    if (rc != CURLE_OK) {
      curl_slist_free_all(lines);
      Fail(kErrorInternetInternalError);
    }
    curl_slist_free_all(handle.headerList);
    handle.headerList = lines;
    handle.headers = m_headers;
  }

  void ResumeSend() {
    m_sendPaused = false;
    curl_easy_pause(m_easy, m_receivePaused ? CURLPAUSE_RECV : CURLPAUSE_CONT);
  }

  void ResumeReceive() {
    if (!m_receivePaused) return;
    m_receivePaused = false;
    curl_easy_pause(m_easy, m_sendPaused ? CURLPAUSE_SEND : CURLPAUSE_CONT);
  }

  void AwaitHeaders() {
    Drive(m_core->receiveMs, [this] { return m_headersDone; });
    if (!m_headersDone) {
      if (m_done && m_result == CURLE_OK) m_result = CURLE_WEIRD_SERVER_REPLY;
      ThrowFailure();
    }
  }

  // Runs the session's transfers until ready() holds or this transfer ends.
  // Once connected, a wait longer than idleMs without progress ends the
  // transfer with a time-out; before that libcurl's connect time-out rules.
  // Past the request's deadline the transfer ends as timed out, before
  // anything more is sent.
  template <typename Ready>
  void Drive(std::uint32_t idleMs, Ready ready) {
    const auto idle = std::chrono::milliseconds(idleMs ? idleMs : kDefaultTimeoutMs);
    for (;;) {
      if (m_done || ready()) return;
      const std::uint64_t deadline = m_deadline.load(std::memory_order_acquire);
      const std::uint64_t now = TickCount64();
      if (deadline <= now) {
        Abort(CURLE_OPERATION_TIMEDOUT);
        return;
      }
      int running = 0;
      if (curl_multi_perform(m_core->multi, &running) != CURLM_OK) {
        Abort(CURLE_FAILED_INIT);
        return;
      }
      CollectFinished(m_core->multi);
      if (m_done || ready()) return;
      long waitMs = 1000;
      if (m_connected) {
        const auto elapsed = Clock::now() - m_lastActivity;
        if (elapsed >= idle) {
          Abort(CURLE_OPERATION_TIMEDOUT);
          return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle - elapsed).count() + 1;
        waitMs = std::min<long>(waitMs, static_cast<long>(left));
      }
      m_polling.store(true, std::memory_order_seq_cst);
      const std::uint64_t latest = m_deadline.load(std::memory_order_seq_cst);
      if (latest != kNoDeadline) {
        const std::uint64_t at = TickCount64();
        waitMs =
            latest <= at ? 0 : std::min<long>(waitMs, static_cast<long>(std::min<std::uint64_t>(latest - at, 1000)));
      }
      curl_multi_poll(m_core->multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
      m_polling.store(false, std::memory_order_relaxed);
    }
  }

  static void CollectFinished(CURLM* multi) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* owner = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      if (owner) static_cast<CurlRequest*>(owner)->Finished(message->data.result);
    }
  }

  // Ends the transfer here; libcurl closes its connection.
  void Abort(CURLcode reason) {
    if (m_inMulti) {
      curl_multi_remove_handle(m_core->multi, m_easy);
      m_inMulti = false;
    }
    m_done = true;
    m_result = reason;
  }

  [[noreturn]] void ThrowFailure() {
    long osErrno = 0;
    if (m_easy) curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &osErrno);
    m_failureReported = true;
    const std::uint32_t code =
        m_resendRefused ? kErrorInternetConnectionAborted
        : m_headTooLarge
            ? kErrorHttpInvalidServerResponse
            : MapCurlCode(m_result == CURLE_OK ? CURLE_WEIRD_SERVER_REPLY : m_result, static_cast<int>(osErrno));
    Fail(code);
  }

  std::shared_ptr<SessionCore> m_core;
  std::unique_ptr<EasyHandle> m_handle;
  CURL* m_easy = nullptr;  // m_handle's
  bool m_inMulti = false;
  State m_state = State::Open;
  std::shared_ptr<const RequestTarget> m_target;
  const std::string &m_url, &m_verb, &m_referer;  // m_target's
  const long m_httpVersion;
  std::shared_ptr<const HeaderList> m_headers;

  // Upload: the gathered small body, or the caller's chunk during Write.
  bool m_hasBody = false;
  bool m_gather = false;
  std::string m_gathered;
  std::uint64_t m_announced = 0, m_written = 0, m_handedOver = 0;
  const char* m_source = nullptr;
  std::size_t m_sourceSize = 0, m_sourceOffset = 0;
  bool m_sendPaused = false;

  // Response.
  bool m_headersDone = false;
  long m_statusCode = 0;
  std::vector<std::pair<std::string, std::string>> m_responseHeaders;
  std::size_t m_headBytes = 0;
  bool m_headTooLarge = false;
  bool m_hasContentLength = false;
  std::uint64_t m_contentLength = 0, m_received = 0;
  std::string m_body;
  std::size_t m_bodyOffset = 0;
  bool m_receivePaused = false;
  bool m_discard = false;

  bool m_done = false;
  CURLcode m_result = CURLE_OK;
  bool m_failureReported = false;
  bool m_connected = false;
  int m_attempts = 0;
  bool m_resendRefused = false;
  Clock::time_point m_lastActivity = Clock::now();
  std::atomic<std::uint64_t> m_deadline{kNoDeadline};  // any thread may move it
  std::atomic<bool> m_polling{false};                  // Drive waits in curl_multi_poll
};

class CurlConnection final : public HttpConnection {
 public:
  CurlConnection(std::shared_ptr<SessionCore> core, std::string authority)
      : m_core(std::move(core)), m_authority(std::move(authority)) {}

  std::unique_ptr<HttpFile> OpenRequest(std::u16string_view verb, std::u16string_view object,
                                        std::u16string_view referrer, std::uintptr_t /*context*/,
                                        const char16_t** /*acceptTypes*/, std::u16string_view version,
                                        std::uint32_t flags) override {
    if (m_closed) Fail(kErrorInternetIncorrectHandleState);
    if (!(flags & kInternetFlagSecure)) Fail(kErrorInternetUnrecognizedScheme);
    SessionCore::OpenedTarget& last = m_core->lastTarget;
    if (!last.target || last.authority != m_authority || !U16Equal(last.verb, verb) || !U16Equal(last.object, object) ||
        !U16Equal(last.referrer, referrer) || !U16Equal(last.version, version)) {
      auto target = MakeTarget(verb, object, referrer, version);
      last.target.reset();  // the key is in flux
      last.authority.assign(m_authority);
      last.verb.assign(verb);
      last.object.assign(object);
      last.referrer.assign(referrer);
      last.version.assign(version);
      last.target = std::move(target);
    }
    return std::make_unique<CurlRequest>(m_core, last.target);
  }

  void Close() override { m_closed = true; }

 private:
  // Checks what the request is opened with and puts it as libcurl takes it.
  std::shared_ptr<const RequestTarget> MakeTarget(std::u16string_view verb, std::u16string_view object,
                                                  std::u16string_view referrer, std::u16string_view version) const {
    std::string path = Utf16ToUtf8(object);
    std::string referer = Utf16ToUtf8(referrer);
    for (const std::string* text : {&path, &referer}) {
      if (std::any_of(text->begin(), text->end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; })) {
        Fail(kErrorInternetInvalidUrl);
      }
    }
    if (path.empty() || path.front() != '/') path.insert(0, "/");
    for (char16_t c : verb) {
      if (!IsHttpTokenChar(c)) Fail(kErrorInternetInvalidOption);
    }
    std::string method = verb.empty() ? std::string("GET") : Utf16ToUtf8(verb);
    const long httpVersion = version == u"HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1;
    return std::make_shared<const RequestTarget>(
        RequestTarget{"https://" + m_authority + path, std::move(method), std::move(referer), httpVersion});
  }

  std::shared_ptr<SessionCore> m_core;
  std::string m_authority;  // host:port as it goes into the URL
  bool m_closed = false;
};

// host:port as it goes into the URL.
std::string MakeAuthority(std::u16string_view server, std::uint16_t port) {
  const std::optional<ServerName> name = SplitServerName(server, port);
  if (!name) Fail(kErrorInternetInvalidUrl);
  const std::string host = Utf16ToUtf8(name->host);
  return (name->ipv6Literal ? "[" + host + "]" : host) + ":" + std::to_string(name->port);
}

class CurlSession final : public InternetSession {
 public:
  CurlSession(std::u16string_view agent, std::uint32_t accessType) : m_core(std::make_shared<SessionCore>()) {
    CurlGlobalInit();
    m_core->multi = curl_multi_init();
    if (!m_core->multi) throw std::bad_alloc();
    m_core->agent = Utf16ToUtf8(agent);
    m_core->direct = accessType == kInternetOpenTypeDirect;
    if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile) m_core->caFile = caFile;
  }

  ~CurlSession() override { Close(); }

  void SetOption(std::uint32_t option, std::uint32_t value) override {
    const std::uint32_t ms = value ? value : kDefaultTimeoutMs;
    switch (option) {
      case kInternetOptionConnectTimeout:
        m_core->connectMs = ms;
        break;
      case kInternetOptionSendTimeout:
        m_core->sendMs = ms;
        break;
      case kInternetOptionReceiveTimeout:
        m_core->receiveMs = ms;
        break;
      default:
        Fail(kErrorInternetInvalidOption);
    }
  }

  std::unique_ptr<HttpConnection> GetHttpConnection(std::u16string_view server, std::uint32_t /*flags*/,
                                                    std::uint16_t port, const char16_t* /*user*/,
                                                    const char16_t* /*password*/) override {
    if (m_core->closed) Fail(kErrorInternetIncorrectHandleState);
    if (!m_lastAuthority || !U16Equal(m_lastServer, server) || m_lastPort != port) {
      m_lastAuthority.reset();
      std::string authority = MakeAuthority(server, port);
      m_lastServer.assign(server);
      m_lastPort = port;
      m_lastAuthority = std::move(authority);
    }
    return std::make_unique<CurlConnection>(m_core, *m_lastAuthority);
  }

  void Close() noexcept override {
    if (m_core->closed) return;
    m_core->closed = true;
    m_core->idleEasy.reset();
    // Without open requests the kept connections go now; else with the last one.
    if (m_core.use_count() == 1 && m_core->multi) {
      curl_multi_cleanup(m_core->multi);
      m_core->multi = nullptr;
    }
  }

 private:
  std::shared_ptr<SessionCore> m_core;
  // The last server and port asked for, and the authority they gave.
  std::u16string m_lastServer;
  std::uint16_t m_lastPort = 0;
  std::optional<std::string> m_lastAuthority;
};

}  // namespace

std::unique_ptr<InternetSession> CreateSystemInternetSession(std::u16string_view agent, std::uintptr_t /*context*/,
                                                             std::uint32_t accessType, std::uint32_t /*flags*/) {
  return std::make_unique<CurlSession>(agent, accessType);
}

}  // namespace gat::platform

#include "transport/http_communicator.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/clock.h"
#include "platform/connectivity.h"
#include "platform/http_client.h"
#include "platform/wait.h"
#include "text/trace.h"
#include "transport/url.h"

namespace gat {
namespace {

constexpr std::u16string_view kHttps = u"https://";
constexpr std::u16string_view kHttp = u"http://";
constexpr std::u16string_view kHttpsScheme = u"https";
constexpr std::u16string_view kSessionAgent = u"TNHTTPCOM_SESSION";
constexpr std::u16string_view kHttpVersion = u"HTTP/1.1";
constexpr int kDefaultPort = 443;

// Session time-outs in milliseconds: connect (name, TCP and TLS), and each
// wait for the peer to take or give bytes.
constexpr std::uint32_t kConnectTimeoutMs = 5000;
constexpr std::uint32_t kSendTimeoutMs = 120000;
constexpr std::uint32_t kReceiveTimeoutMs = 120000;

// HTTP status codes the communicator acts on.
constexpr std::uint64_t kHttpOk = 200;
constexpr std::uint64_t kHttpMovedPermanently = 301;
constexpr std::uint64_t kHttpFound = 302;

// A body without Content-Length ends after this many empty reads in a row.
constexpr int kMaxEmptyReads = 10;

constexpr std::uint32_t kConnectionFlags = platform::kInternetFlagExistingConnect | platform::kInternetFlagSecure;
constexpr std::uint32_t kRequestFlags = platform::kInternetFlagSecure | platform::kInternetFlagNoAutoRedirect;
constexpr std::uint32_t kHeaderFlags = platform::kHttpAddReqFlagAdd | platform::kHttpAddReqFlagReplace;
constexpr std::uintptr_t kContext = 1;

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

// Equality by code unit, compared as bytes in one step.
bool SameUnits(std::u16string_view a, std::u16string_view b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

// Header values go out on one line each: CR and LF would start new headers.
std::u16string HeaderValue(std::u16string value) {
  std::erase_if(value, [](char16_t c) { return c == u'\r' || c == u'\n'; });
  return value;
}

std::u16string FormatHeaders(const std::u16string& accept, const std::u16string& contentType,
                             const std::u16string& agent) {
  constexpr std::u16string_view kAccept = u"Accept: ", kContentType = u"Content-Type: ", kAgent = u"User-Agent: ",
                                kEnd = u"\r\n";
  std::u16string headers;
  headers.reserve(kAccept.size() + kContentType.size() + kAgent.size() + 3 * kEnd.size() + accept.size() +
                  contentType.size() + agent.size());
  headers.append(kAccept).append(HeaderValue(accept)).append(kEnd);
  headers.append(kContentType).append(HeaderValue(contentType)).append(kEnd);
  headers.append(kAgent).append(HeaderValue(agent)).append(kEnd);
  return headers;
}

// Drops the fragment (never sent to a server) and rewrites the scheme http
// to https; the rest of the address stays as it is.
void UpgradeToHttps(UrlReference& url) {
  url.fragment.reset();
  if (url.scheme && EqualsNoCase(*url.scheme, u"http")) url.scheme = u"https";
}

// Closing after a redirect or a failed open: failures do not matter.
template <typename Object>
void CloseObjectQuietly(std::unique_ptr<Object>& object) noexcept {
  if (!object) return;
  try {
    object->Close();
  } catch (...) {
  }
  object.reset();
}

}  // namespace

CTnHTTPComunicator::CTnHTTPComunicator()
    : m_contentType(u"text/plain; charset=utf-8"), m_accept(u"*/*"), m_agent(u"TnHTTPComunicator") {}

CTnHTTPComunicator::~CTnHTTPComunicator() { CloseSession(); }

void CTnHTTPComunicator::SetHeaderValues(const std::u16string& contentType, const std::u16string& accept,
                                         const std::u16string& agent) {
  std::lock_guard<std::mutex> lock(m_headerLock);
  if (!contentType.empty()) m_contentType = contentType;
  if (!accept.empty()) m_accept = accept;
  if (!agent.empty()) m_agent = agent;
}

std::u16string CTnHTTPComunicator::ContentType() const {
  std::lock_guard<std::mutex> lock(m_headerLock);
  return m_contentType;
}

std::u16string CTnHTTPComunicator::Accept() const {
  std::lock_guard<std::mutex> lock(m_headerLock);
  return m_accept;
}

std::u16string CTnHTTPComunicator::Agent() const {
  std::lock_guard<std::mutex> lock(m_headerLock);
  return m_agent;
}

std::u16string CTnHTTPComunicator::GetObjectPath(const std::u16string& url, const std::u16string& host) {
  std::u16string_view rest = url;
  if (rest.starts_with(kHttps)) {
    rest.remove_prefix(kHttps.size());
  } else if (rest.starts_with(kHttp)) {
    rest.remove_prefix(kHttp.size());
  }
  while (rest.starts_with(u':')) rest.remove_prefix(1);
  while (rest.starts_with(u"//")) rest.remove_prefix(2);
  if (rest.starts_with(host)) rest.remove_prefix(host.size());
  return std::u16string(rest);
}

bool CTnHTTPComunicator::OpenSession() {
  if (m_session) return true;
  try {
    m_session = platform::CreateInternetSession(kSessionAgent, kContext, platform::kInternetOpenTypePreconfig, 0);
    std::uint32_t connectionFlags = 0;
    if (!platform::InternetGetConnectedState(&connectionFlags, 0)) {
      m_session.reset();
      m_status = StatusOffline;
      m_lastError = platform::LastError();
      return false;
    }
    m_session->SetOption(platform::kInternetOptionConnectTimeout, kConnectTimeoutMs);
    m_session->SetOption(platform::kInternetOptionSendTimeout, kSendTimeoutMs);
    m_session->SetOption(platform::kInternetOptionReceiveTimeout, kReceiveTimeoutMs);
    return true;
  } catch (const platform::InternetException& e) {
    SessionFailed(e.ErrorCode());
    return false;
  } catch (...) {
    SessionFailed(platform::LastError());
    return false;
  }
}

// A session that could not be set up is not kept (one without its time-outs
// could hang a request), and the request counts as not sent: left at 0 it
// would read as delivered and the hit would be lost.
void CTnHTTPComunicator::SessionFailed(std::uint32_t error) noexcept {
  m_session.reset();
  m_status = StatusOffline;
  m_lastError = error;
}

bool CTnHTTPComunicator::IsInternetReachable() {
  try {
    return platform::IsConnectedToInternet();
  } catch (...) {
    return false;
  }
}

void CTnHTTPComunicator::CloseSession() noexcept {
  if (!m_session) return;
  try {
    m_session->Close();
  } catch (...) {
  }
  m_session.reset();
}

// A request follows redirects by running one exchange after another: each
// exchange either ends the request or names the next address. Its time
// limit covers them all.
void CTnHTTPComunicator::ExecuteRequest(std::unique_ptr<char[]>* buffer, std::int64_t* length, std::u16string& url,
                                        const char* body, std::int64_t bodyLength, int port,
                                        const std::u16string& baseHost) {
  m_requestDeadline = platform::TickCount64() + kRequestTimeLimitMs;
  std::u16string base = baseHost;
  for (int redirects = 0;; ++redirects) {
    std::u16string target;
    if (RunExchange(buffer, length, url, body, bodyLength, port, base, target) == Outcome::Done) return;
    // The target is read as a URL reference against the address just
    // requested; an empty one stays empty and ends the request as a bad
    // address.
    if (!target.empty()) {
      UrlReference next = ResolveUrlReference(ParseUrlReference(url), ParseUrlReference(target));
      UpgradeToHttps(next);
      target = ComposeUrl(next);
    }
    if (EqualsNoCase(target, url) || redirects >= kMaxRedirects) {
      m_status = StatusRedirectLoop;
      m_lastError = platform::LastError();
      *length = 0;
      if (platform::TraceEnabled()) {
        platform::Trace(platform::kTraceError, u"Redirect from %s refused: %s", platform::UrlForTrace(url).c_str(),
                        redirects >= kMaxRedirects ? u"more than 10 redirects" : u"it leads back to the same address");
      }
      return;
    }
    if (platform::TraceEnabled()) {
      platform::Trace(platform::kTraceInfo, u"Redirect from %s to %s followed", platform::UrlForTrace(url).c_str(),
                      platform::UrlForTrace(target).c_str());
    }
    url = std::move(target);
    base.clear();
  }
}

CTnHTTPComunicator::Outcome CTnHTTPComunicator::RunExchange(std::unique_ptr<char[]>* buffer, std::int64_t* length,
                                                            std::u16string& url, const char* body,
                                                            std::int64_t bodyLength, int port,
                                                            const std::u16string& baseHost,
                                                            std::u16string& redirectTarget) {
  m_status = StatusOk;
  m_lastError = 0;
  m_retryAfter.clear();
  platform::SetLastError(0);
  if (!buffer || !length) return Outcome::Done;
  if (url.empty()) return BadAddress(length);

  const RequestShape shape = ShapeOf(body, bodyLength);
  const Address* address = ResolveKnownAddress(url, baseHost);
  if (!address) return BadAddress(length);

  if (!OpenSession()) return Outcome::Done;
  // The Internet check comes before every request, but its "no" does not stop
  // the request: the answer is a guess (behind a proxy, a captive portal, or
  // with the system's probe turned off it says "no" while the request would
  // go through), and a hit not sent on a "no" would be lost. Only the request
  // itself tells; one that fails ends as StatusNoConnection with its error.
  IsInternetReachable();

  OpenExchange open;
  if (!Open(open, *address, port == 0 ? kDefaultPort : port, shape.verb)) return Outcome::Done;
  EnterInFlight(open);
  AddHeaders(*open.request);
  if (!Send(*open.request, shape.sendBody ? body : nullptr, shape.sendBody ? bodyLength : 0)) {
    CloseExchange(open);
    return Outcome::Done;
  }

  platform::SetLastError(0);
  std::uint64_t statusCode = 0;
  if (!open.request->QueryInfoNumber(platform::kHttpQueryStatusCode, statusCode)) statusCode = 0;
  if (statusCode == kHttpMovedPermanently || statusCode == kHttpFound) {
    redirectTarget = RedirectTarget(*open.request, url);
    CloseQuietly(open);
    return Outcome::Redirected;
  }
  if (statusCode != kHttpOk) {
    m_status = static_cast<std::uint32_t>(statusCode);
    m_lastError = static_cast<std::uint32_t>(statusCode);
    if (!open.request->QueryInfoText(platform::kHttpQueryRetryAfter, m_retryAfter)) m_retryAfter.clear();
  }
  *length = static_cast<std::int64_t>(ReadBody(*open.request, *buffer));
  CloseExchange(open);
  return Outcome::Done;
}

CTnHTTPComunicator::Outcome CTnHTTPComunicator::BadAddress(std::int64_t* length) {
  m_status = StatusBadAddress;
  *length = 0;
  return Outcome::Done;
}

// A body of exactly "DELETE" (up to its first NUL) asks for DELETE without a
// body; any other body is posted; no body means GET.
CTnHTTPComunicator::RequestShape CTnHTTPComunicator::ShapeOf(const char* body, std::int64_t bodyLength) {
  if (bodyLength <= 0 || !body) return {u"GET", false};
  const std::size_t textLength = std::memchr(body, '\0', static_cast<std::size_t>(bodyLength))
                                     ? std::strlen(body)
                                     : static_cast<std::size_t>(bodyLength);
  if (std::string_view(body, textLength) == "DELETE") return {u"DELETE", false};
  return {u"POST", true};
}

// Reads url as a URL reference; one without a scheme is completed from the
// base host. The address must be http or https with a host and no user
// name; it is rewritten in place as the https address that is requested.
std::optional<CTnHTTPComunicator::Address> CTnHTTPComunicator::ResolveAddress(std::u16string& url,
                                                                              const std::u16string& baseHost) {
  UrlReference reference = ParseUrlReference(url);
  if (!reference.scheme && baseHost.empty()) return std::nullopt;
  const UrlReference base{.scheme = std::u16string(kHttpsScheme), .authority = baseHost};
  UrlReference target = ResolveUrlReference(base, reference);
  UpgradeToHttps(target);
  if (!EqualsNoCase(*target.scheme, kHttpsScheme)) return std::nullopt;
  if (!target.authority || target.authority->empty() || target.authority->find(u'@') != std::u16string::npos) {
    return std::nullopt;
  }
  target.scheme = std::u16string(kHttpsScheme);
  url = ComposeUrl(target);
  Address address{.server = *target.authority, .object = target.path, .referrer = HeaderValue(url)};
  if (target.query) address.object.append(u"?").append(*target.query);
  return address;
}

// A session mostly requests one address, often with a new query each time
// (a cache buster): the last address resolved is kept with what it gave. The
// same address is not read again; one that differs only in its query (no
// fragment in either) takes the new query as it is, which is what reading it
// would give, since a query is carried over verbatim. Any other address is
// read anew.
const CTnHTTPComunicator::Address* CTnHTTPComunicator::ResolveKnownAddress(std::u16string& url,
                                                                           const std::u16string& baseHost) {
  KnownAddress* known = m_knownAddress ? &*m_knownAddress : nullptr;
  if (known && !SameUnits(known->baseHost, baseHost)) known = nullptr;
  if (known && !SameUnits(known->given, url)) {
    const std::size_t at = known->queryAt;
    const std::u16string_view given = url;
    if (at != std::u16string::npos && given.size() > at &&
        SameUnits(given.substr(0, at + 1), std::u16string_view(known->given).substr(0, at + 1)) &&
        given.find(u'#', at + 1) == std::u16string_view::npos) {
      const std::u16string_view query = given.substr(at + 1);
      const std::size_t oldQuery = known->given.size() - at - 1;
      known->resolved.replace(known->resolved.size() - oldQuery, oldQuery, query);
      known->address.object.replace(known->address.object.size() - oldQuery, oldQuery, query);
      known->address.referrer = HeaderValue(known->resolved);
      known->given.assign(given);
    } else {
      known = nullptr;
    }
  }
  if (!known) {
    m_knownAddress.reset();
    std::u16string resolved = url;
    std::optional<Address> address = ResolveAddress(resolved, baseHost);
    if (!address) return nullptr;
    const std::size_t question = url.find(u'?');
    const bool verbatimQuery = question != std::u16string::npos && url.find(u'#') == std::u16string::npos;
    m_knownAddress = KnownAddress{.given = url,
                                  .baseHost = baseHost,
                                  .resolved = std::move(resolved),
                                  .address = std::move(*address),
                                  .queryAt = verbatimQuery ? question : std::u16string::npos};
    known = &*m_knownAddress;
  }
  url = known->resolved;
  return &known->address;
}

bool CTnHTTPComunicator::Open(OpenExchange& open, const Address& address, int port, std::u16string_view verb) {
  try {
    open.connection = m_session->GetHttpConnection(address.server, kConnectionFlags, static_cast<std::uint16_t>(port),
                                                   nullptr, nullptr);
  } catch (const platform::InternetException& e) {
    m_status = StatusNoConnection;
    m_lastError = e.ErrorCode();
    return false;
  }
  if (!open.connection) return false;
  try {
    open.request = open.connection->OpenRequest(verb, address.object, address.referrer, kContext, nullptr, kHttpVersion,
                                                kRequestFlags);
  } catch (const platform::InternetException& e) {
    m_status = StatusNoConnection;
    m_lastError = e.ErrorCode();
    CloseObjectQuietly(open.connection);
    return false;
  }
  if (!open.request) {
    CloseObjectQuietly(open.connection);
    return false;
  }
  return true;
}

// The header lines are formatted again only when a text changed.
void CTnHTTPComunicator::AddHeaders(platform::HttpFile& request) {
  std::lock_guard<std::mutex> lock(m_headerLock);
  if (!m_headerLines || !SameUnits(m_headerLines->accept, m_accept) ||
      !SameUnits(m_headerLines->contentType, m_contentType) || !SameUnits(m_headerLines->agent, m_agent)) {
    m_headerLines = HeaderLines{.accept = m_accept,
                                .contentType = m_contentType,
                                .agent = m_agent,
                                .lines = FormatHeaders(m_accept, m_contentType, m_agent)};
  }
  request.AddRequestHeaders(m_headerLines->lines, kHeaderFlags);
}

// Sends the request head and the body (if any) in chunks; a failed chunk
// ends the upload and EndRequest reports the outcome.
bool CTnHTTPComunicator::Send(platform::HttpFile& request, const char* body, std::int64_t bodyLength) {
  try {
    if (!body) return request.SendRequest();
    const auto total = static_cast<std::size_t>(bodyLength);
    request.SendRequestEx(static_cast<std::uint32_t>(total), platform::kHsrInitiate, kContext);
    try {
      for (std::size_t offset = 0; offset < total; offset += kWriteChunk) {
        request.Write(body + offset, std::min(kWriteChunk, total - offset));
      }
    } catch (const platform::InternetException&) {
    }
    return request.EndRequest(0, kContext);
  } catch (const platform::InternetException& e) {
    m_status = StatusNoConnection;
    m_lastError = e.ErrorCode();
    return false;
  }
}

// Content-Location, else Location unless it names the address just
// requested (as written). Empty when there is none.
std::u16string CTnHTTPComunicator::RedirectTarget(platform::HttpFile& request, const std::u16string& url) {
  std::u16string target;
  if (!request.QueryInfoText(platform::kHttpQueryContentLocation, target)) target.clear();
  if (target.empty()) {
    if (!request.QueryInfoText(platform::kHttpQueryLocation, target)) target.clear();
    if (EqualsNoCase(target, url)) target.clear();
  }
  return target;
}

// Reads the response body into buffer and returns how many bytes were kept:
// at most kMaxResponseBody; the rest is read and dropped so that the
// response ends properly, up to kMaxResponseRead in all. A failed read
// leaves its error number in m_status.
std::size_t CTnHTTPComunicator::ReadBody(platform::HttpFile& request, std::unique_ptr<char[]>& buffer) {
  std::uint64_t contentLength = 0;
  if (!request.QueryInfoNumber(platform::kHttpQueryContentLength, contentLength)) contentLength = 0;

  std::size_t capacity =
      static_cast<std::size_t>(std::min<std::uint64_t>(contentLength, kMaxResponseBody)) + kReadChunk;
  buffer = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t kept = 0;
  std::uint64_t consumed = 0;
  int emptyReads = 0;
  std::unique_ptr<char[]> discard;
  while ((consumed < contentLength || contentLength == 0) && emptyReads < kMaxEmptyReads &&
         consumed < kMaxResponseRead) {
    char* target = nullptr;
    std::size_t want = kReadChunk;
    if (kept < kMaxResponseBody) {
      want = std::min(kReadChunk, kMaxResponseBody - kept);
      if (capacity - kept < want) {
        // Only without a content length: grow geometrically, keep the content.
        const std::size_t grown =
            std::min(std::max(capacity * 2, kept + want + kReadChunk), kMaxResponseBody + kReadChunk);
        auto bigger = std::make_unique_for_overwrite<char[]>(grown);
        std::memcpy(bigger.get(), buffer.get(), kept);
        buffer = std::move(bigger);
        capacity = grown;
      }
      target = buffer.get() + kept;
    } else {
      if (!discard) discard = std::make_unique_for_overwrite<char[]>(kReadChunk);
      target = discard.get();
    }
    std::size_t got = 0;
    try {
      got = request.Read(target, want);
    } catch (const platform::InternetException& e) {
      m_status = e.ErrorCode();
      got = 0;
    }
    if (got == 0) {
      ++emptyReads;
      continue;
    }
    emptyReads = 0;
    consumed += got;
    if (kept < kMaxResponseBody) kept += got;
  }
  if (consumed >= kMaxResponseRead && (contentLength == 0 || consumed < contentLength)) {
    // A body without end: the request stops here as if the read had failed.
    m_status = platform::kErrorHttpInvalidServerResponse;
  }
  return kept;
}

// Closes the request, then the connection. A failure leaves StatusCloseFailed
// unless a redirect loop was found.
void CTnHTTPComunicator::CloseExchange(OpenExchange& open) {
  auto closeChecked = [this](auto& object) {
    if (!object) return;
    try {
      object->Close();
    } catch (const platform::InternetException& e) {
      if (m_status != StatusRedirectLoop) {
        m_status = StatusCloseFailed;
        m_lastError = e.ErrorCode();
      }
    }
  };
  closeChecked(open.request);
  ReleaseRequest(open);
  closeChecked(open.connection);
  open.connection.reset();
}

// Closing after a redirect: failures do not matter.
void CTnHTTPComunicator::CloseQuietly(OpenExchange& open) noexcept {
  if (open.request) {
    try {
      open.request->Close();
    } catch (...) {
    }
  }
  ReleaseRequest(open);
  CloseObjectQuietly(open.connection);
}

CTnHTTPComunicator::OpenExchange::~OpenExchange() {
  if (owner) owner->ReleaseRequest(*this);
}

// The request becomes the one in flight: StopRequestsAt reaches it from now
// until it is released. Its deadline is the earlier of the request's own and
// the stop's.
void CTnHTTPComunicator::EnterInFlight(OpenExchange& open) {
  std::lock_guard<std::mutex> lock(m_inFlightLock);
  open.owner = this;
  m_inFlight = open.request.get();
  m_inFlightDeadline = m_requestDeadline;
  m_inFlight->SetDeadline(std::min(m_inFlightDeadline, m_stopAt));
}

void CTnHTTPComunicator::ReleaseRequest(OpenExchange& open) noexcept {
  {
    std::lock_guard<std::mutex> lock(m_inFlightLock);
    if (open.request && m_inFlight == open.request.get()) m_inFlight = nullptr;
  }
  open.request.reset();
}

void CTnHTTPComunicator::StopRequestsAt(std::uint64_t tick) noexcept {
  std::lock_guard<std::mutex> lock(m_inFlightLock);
  m_stopAt = tick;
  if (m_inFlight) m_inFlight->SetDeadline(std::min(m_inFlightDeadline, m_stopAt));
}

std::string CTnHTTPComunicator::Post(const std::u16string& url, const std::string& body) {
  std::unique_ptr<char[]> buffer;
  std::int64_t length = 0;
  try {
    std::u16string address = url;
    ExecuteRequest(&buffer, &length, address, body.data(), static_cast<std::int64_t>(body.size()), 0, u"");
  } catch (...) {
    m_status = StatusException;
    m_lastError = platform::LastError();
    length = 0;
  }
  if (length <= 0 || !buffer) return {};
  return std::string(buffer.get(), static_cast<std::size_t>(length));
}

std::string CTnHTTPComunicator::Get(const std::u16string& url, int port) {
  std::unique_ptr<char[]> buffer;
  std::int64_t length = 0;
  try {
    std::u16string address = url;
    ExecuteRequest(&buffer, &length, address, nullptr, -1, port, u"");
  } catch (...) {
    m_status = StatusException;
    m_lastError = platform::LastError();
    length = 0;
  }
  if (length <= 0 || !buffer) return {};
  return std::string(buffer.get(), static_cast<std::size_t>(length));
}

}  // namespace gat

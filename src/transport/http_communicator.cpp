#include "transport/http_communicator.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/connectivity.h"
#include "platform/http_client.h"
#include "platform/wait.h"

namespace gat {
namespace {

constexpr std::u16string_view kHttps = u"https://";
constexpr std::u16string_view kHttp = u"http://";
constexpr std::uint32_t kConnectionFlags = platform::kInternetFlagExistingConnect | platform::kInternetFlagSecure;
constexpr std::uint32_t kRequestFlags = platform::kInternetFlagSecure | platform::kInternetFlagNoAutoRedirect;
constexpr std::uint32_t kHeaderFlags = platform::kHttpAddReqFlagAdd | platform::kHttpAddReqFlagReplace;
constexpr std::uintptr_t kContext = 1;

bool Contains(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

// Header values go out on one line each: CR and LF would start new headers.
std::u16string HeaderValue(std::u16string value) {
  std::erase_if(value, [](char16_t c) { return c == u'\r' || c == u'\n'; });
  return value;
}

std::u16string FormatHeaders(const std::u16string& accept, const std::u16string& contentType,
                             const std::u16string& agent) {
  std::u16string headers;
  headers.reserve(48 + accept.size() + contentType.size() + agent.size());
  headers.append(u"Accept: ").append(HeaderValue(accept)).append(u"\r\n");
  headers.append(u"Content-Type: ").append(HeaderValue(contentType)).append(u"\r\n");
  headers.append(u"User-Agent: ").append(HeaderValue(agent)).append(u"\r\n");
  return headers;
}

// The host part of an address: after the first "://" up to "/", "?" or the
// end; a port written in the address stays part of it.
std::u16string HostOf(const std::u16string& url) {
  const std::size_t scheme = url.find(u"://");
  if (scheme == std::u16string::npos || scheme == 0) return {};
  const std::size_t start = scheme + 3;
  const std::size_t end = url.find_first_of(u"/?", start);
  return url.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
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
    m_session = platform::CreateInternetSession(u"TNHTTPCOM_SESSION", kContext, platform::kInternetOpenTypePreconfig, 0);
    std::uint32_t connectionFlags = 0;
    if (!platform::InternetGetConnectedState(&connectionFlags, 0)) {
      m_session.reset();
      m_status = StatusOffline;
      m_lastError = platform::LastError();
      return false;
    }
    m_session->SetOption(platform::kInternetOptionConnectTimeout, 5000);
    m_session->SetOption(platform::kInternetOptionSendTimeout, 120000);
    m_session->SetOption(platform::kInternetOptionReceiveTimeout, 120000);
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

void CTnHTTPComunicator::ExecuteRequest(std::unique_ptr<char[]>* buffer, std::int64_t* length, std::u16string& url,
                                        const char* body, std::int64_t bodyLength, int port,
                                        const std::u16string& baseHost) {
  Execute(buffer, length, url, body, bodyLength, port, baseHost, 0);
}

void CTnHTTPComunicator::Execute(std::unique_ptr<char[]>* buffer, std::int64_t* length, std::u16string& url,
                                 const char* body, std::int64_t bodyLength, int port,
                                 const std::u16string& baseHost, int redirectDepth) {
  m_status = StatusOk;
  m_lastError = 0;
  platform::SetLastError(0);
  if (!buffer || !length) return;
  if (url.empty()) {
    m_status = StatusBadAddress;
    *length = 0;
    return;
  }
  const int effectivePort = port == 0 ? 443 : port;

  // Verb: a body of exactly "DELETE" (up to its first NUL) asks for DELETE.
  std::u16string verb = u"GET";
  bool sendBody = false;
  if (bodyLength > 0 && body) {
    const std::size_t textLength =
        static_cast<const char*>(std::memchr(body, '\0', static_cast<std::size_t>(bodyLength)))
            ? std::strlen(body)
            : static_cast<std::size_t>(bodyLength);
    if (std::string_view(body, textLength) == "DELETE") {
      verb = u"DELETE";
    } else {
      verb = u"POST";
      sendBody = true;
    }
  }

  if (!Contains(url, kHttps) && !Contains(url, kHttp) && !baseHost.empty()) {
    url.insert(0, baseHost);
    url.insert(0, kHttps);
  }
  if (!Contains(url, kHttps)) ReplaceAll(url, kHttp, kHttps);

  const std::u16string host = HostOf(url);
  if (host.empty()) {
    m_status = StatusBadAddress;
    *length = 0;
    return;
  }

  if (!OpenSession()) return;
  if (!IsInternetReachable()) {
    m_status = StatusNoConnection;
    m_lastError = platform::LastError();
    *length = 0;
    return;
  }

  std::unique_ptr<platform::HttpConnection> connection;
  try {
    connection = m_session->GetHttpConnection(host, kConnectionFlags, static_cast<std::uint16_t>(effectivePort),
                                              nullptr, nullptr);
  } catch (const platform::InternetException& e) {
    m_status = StatusNoConnection;
    m_lastError = e.ErrorCode();
    return;
  }
  if (!connection) return;

  // Closing follows one rule everywhere: a failure leaves StatusCloseFailed
  // unless a redirect loop was found.
  auto closeQuietly = [](auto& object) {
    if (!object) return;
    try {
      object->Close();
    } catch (...) {
    }
    object.reset();
  };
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
    object.reset();
  };

  std::unique_ptr<platform::HttpFile> request;
  try {
    request = connection->OpenRequest(verb, GetObjectPath(url, host), HeaderValue(url), kContext, nullptr,
                                      u"HTTP/1.1", kRequestFlags);
  } catch (const platform::InternetException& e) {
    m_status = StatusNoConnection;
    m_lastError = e.ErrorCode();
    closeQuietly(connection);
    return;
  }
  if (!request) {
    closeQuietly(connection);
    return;
  }

  std::u16string headers;
  {
    std::lock_guard<std::mutex> lock(m_headerLock);
    headers = FormatHeaders(m_accept, m_contentType, m_agent);
  }
  request->AddRequestHeaders(headers, kHeaderFlags);

  bool sent = false;
  try {
    if (sendBody) {
      const auto total = static_cast<std::size_t>(bodyLength);
      request->SendRequestEx(static_cast<std::uint32_t>(total), platform::kHsrInitiate, kContext);
      try {
        for (std::size_t offset = 0; offset < total; offset += kWriteChunk) {
          request->Write(body + offset, std::min(kWriteChunk, total - offset));
        }
      } catch (const platform::InternetException&) {
        // The upload ends early; EndRequest reports the outcome.
      }
      sent = request->EndRequest(0, kContext);
    } else {
      sent = request->SendRequest();
    }
  } catch (const platform::InternetException& e) {
    m_status = StatusNoConnection;
    m_lastError = e.ErrorCode();
    sent = false;
  }
  if (!sent) {
    closeChecked(request);
    closeChecked(connection);
    return;
  }

  platform::SetLastError(0);
  const std::u16string redirectBase = host;
  std::uint64_t statusCode = 0;
  if (!request->QueryInfoNumber(platform::kHttpQueryStatusCode, statusCode)) statusCode = 0;

  if (statusCode == 301 || statusCode == 302) {
    std::u16string target;
    if (!request->QueryInfoText(platform::kHttpQueryContentLocation, target)) target.clear();
    if (target.empty()) {
      if (!request->QueryInfoText(platform::kHttpQueryLocation, target)) target.clear();
      if (EqualsNoCase(target, url)) target.clear();
    }
    closeQuietly(request);
    closeQuietly(connection);
    ReplaceAll(target, kHttp, kHttps);
    if (EqualsNoCase(target, url) || redirectDepth >= kMaxRedirects) {
      m_status = StatusRedirectLoop;
      m_lastError = platform::LastError();
      *length = 0;
      return;
    }
    url = target;
    Execute(buffer, length, url, body, bodyLength, port, redirectBase, redirectDepth + 1);
    return;
  }

  if (statusCode != 200) {
    m_status = static_cast<std::uint32_t>(statusCode);
    m_lastError = static_cast<std::uint32_t>(statusCode);
  }

  std::uint64_t contentLength = 0;
  if (!request->QueryInfoNumber(platform::kHttpQueryContentLength, contentLength)) contentLength = 0;

  // Keep at most kMaxResponseBody bytes; read and drop the rest so that the
  // response ends properly.
  std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(contentLength, kMaxResponseBody)) + kReadChunk;
  *buffer = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t kept = 0;
  std::uint64_t consumed = 0;
  int emptyReads = 0;
  std::unique_ptr<char[]> discard;
  while ((consumed < contentLength || contentLength == 0) && emptyReads < 10 && consumed < kMaxResponseRead) {
    char* target = nullptr;
    std::size_t want = kReadChunk;
    if (kept < kMaxResponseBody) {
      want = std::min(kReadChunk, kMaxResponseBody - kept);
      if (capacity - kept < want) {
        // Only without a content length: grow geometrically, keep the content.
        const std::size_t grown = std::min(std::max(capacity * 2, kept + want + kReadChunk), kMaxResponseBody + kReadChunk);
        auto bigger = std::make_unique_for_overwrite<char[]>(grown);
        std::memcpy(bigger.get(), buffer->get(), kept);
        *buffer = std::move(bigger);
        capacity = grown;
      }
      target = buffer->get() + kept;
    } else {
      if (!discard) discard = std::make_unique_for_overwrite<char[]>(kReadChunk);
      target = discard.get();
    }
    std::size_t got = 0;
    try {
      got = request->Read(target, want);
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
  *length = static_cast<std::int64_t>(kept);
  closeChecked(request);
  closeChecked(connection);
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

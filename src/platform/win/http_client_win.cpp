// WinINet backend of the Internet client service (http_client.h).
//
// A session is one InternetOpenW handle; WinINet keeps the TLS connections to
// a server alive inside it, so successive requests re-use them. A connection
// is an InternetConnectW handle, a request an HttpOpenRequestW handle opened
// with the caller's flags plus "no cache write" and "keep connection", as the
// Internet session classes this service mirrors open them. Error numbers are
// WinINet's own, taken from GetLastError after the failing call. TLS is
// verified against the system's trust store; nothing here relaxes it.
//
// Deadlines: WinINet's blocking calls watch only the session's idle
// time-outs, so a request's deadline is kept by a timer-queue timer that
// closes the request's handle when it passes; closing the handle makes a
// call blocked on it return, and the failure is then reported as the
// deadline's time-out.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <memory>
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
// Win32 after the contracts.
#include "platform/win/windows_api.h"
#include <wininet.h>

namespace gat::platform {
namespace {

// Flags every request is opened with, beyond the caller's.
constexpr DWORD kAlwaysRequestFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
// A response head beyond this many bytes fails the request with
// kErrorHttpInvalidServerResponse, as on every backend.
constexpr DWORD kMaxResponseHead = 256 * 1024;
// Bodies up to this size are gathered by Write and sent in one call with the
// request head; larger ones stream through InternetWriteFile.
constexpr std::uint32_t kGatherLimit = 256 * 1024;

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
const char16_t* U(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }

[[noreturn]] void Fail(std::uint32_t code) {
  SetLastError(code);
  throw InternetException(code);
}

// Throws the error the last WinINet call left (an internal error when it left none).
[[noreturn]] void FailLast() {
  const DWORD code = ::GetLastError();
  if (code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY) throw std::bad_alloc();
  Fail(code ? static_cast<std::uint32_t>(code) : static_cast<std::uint32_t>(kErrorInternetInternalError));
}

struct HandleCloser {
  void operator()(void* h) const noexcept {
    if (h) ::InternetCloseHandle(static_cast<HINTERNET>(h));
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The session handle, shared by its connections and requests so that they may
// outlive the session object.
struct SessionCore {
  Handle internet;
  bool closed = false;
  // The time-outs, in milliseconds, also set on every request handle (a
  // request does not always inherit them from the session).
  DWORD connectMs = 60000;
  DWORD sendMs = 60000;
  DWORD receiveMs = 60000;
};

// A request's handles, shared with its deadline timer, which may close them
// from a pool thread while a call waits on them.
struct RequestHandles {
  std::mutex lock;
  Handle connection;
  Handle request;
  bool cutByDeadline = false;

  HINTERNET Get() {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<HINTERNET>(request.get());
  }
  void CloseAll(bool byDeadline) {
    std::lock_guard<std::mutex> guard(lock);
    if (byDeadline && request) cutByDeadline = true;
    request.reset();
    connection.reset();
  }
};

class WinInetRequest final : public HttpFile {
 public:
  WinInetRequest(std::shared_ptr<SessionCore> core, Handle connection, Handle request)
      : m_core(std::move(core)), m_handles(std::make_shared<RequestHandles>()) {
    m_handles->connection = std::move(connection);
    m_handles->request = std::move(request);
  }

  ~WinInetRequest() override {
    Close();
    StopTimer();
  }

  void AddRequestHeaders(std::u16string_view headers, std::uint32_t flags) override {
    if (m_state != State::Open) Fail(kErrorInternetIncorrectHandleState);
    // Each line is checked here, so that a malformed one fails the same way on
    // every backend, then handed to WinINet one line at a time.
    const bool wellFormed = ForEachHeaderLine(headers, [&](std::u16string_view line, std::u16string_view,
                                                           std::u16string_view) {
      std::u16string one(line);
      one += u"\r\n";
      if (!::HttpAddRequestHeadersW(H(), W(one), static_cast<DWORD>(one.size()), flags)) FailLast();
    });
    if (!wellFormed) Fail(kErrorHttpInvalidHeader);
  }

  bool SendRequest() override {
    if (m_state != State::Open) Fail(kErrorInternetIncorrectHandleState);
    m_state = State::Sent;
    BeforeWait();
    if (!::HttpSendRequestW(H(), nullptr, 0, nullptr, 0)) FailCall();
    CheckHead();
    return true;
  }

  bool SendRequestEx(std::uint32_t totalLength, std::uint32_t flags, std::uintptr_t context) override {
    if (m_state != State::Open) Fail(kErrorInternetIncorrectHandleState);
    m_announced = totalLength;
    m_state = State::Sending;
    if (totalLength <= kGatherLimit) {
      m_gather = true;
      m_gathered.reserve(totalLength);
      return true;
    }
    INTERNET_BUFFERSW buffers{};
    buffers.dwStructSize = sizeof(buffers);
    buffers.dwBufferTotal = totalLength;
    BeforeWait();
    if (!::HttpSendRequestExW(H(), &buffers, nullptr, flags, context)) FailCall();
    return true;
  }

  void Write(const void* data, std::size_t count) override {
    if (m_state != State::Sending) Fail(kErrorInternetIncorrectHandleState);
    if (count == 0) return;
    if (count > m_announced - m_written) Fail(kErrorInvalidParameter);
    m_written += count;
    if (m_gather) {
      m_gathered.append(static_cast<const char*>(data), count);
      return;
    }
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
      DWORD put = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 20));
      BeforeWait();
      if (!::InternetWriteFile(H(), p, chunk, &put)) FailCall();
      if (put == 0) Fail(kErrorInternetConnectionAborted);
      p += put;
      count -= put;
    }
  }

  bool EndRequest(std::uint32_t flags, std::uintptr_t context) override {
    if (m_state != State::Sending) Fail(kErrorInternetIncorrectHandleState);
    m_state = State::Sent;
    if (m_written < m_announced) Fail(kErrorInternetConnectionAborted);
    BeforeWait();
    if (m_gather) {
      if (!::HttpSendRequestW(H(), nullptr, 0, m_gathered.data(), static_cast<DWORD>(m_gathered.size()))) {
        FailCall();
      }
    } else if (!::HttpEndRequestW(H(), nullptr, flags, context)) {
      FailCall();
    }
    CheckHead();
    return true;
  }

  bool QueryInfoNumber(std::uint32_t level, std::uint64_t& value) override {
    if (!m_headersDone) return NotFound();
    if (level == kHttpQueryStatusCode) {
      DWORD code = 0;
      DWORD size = sizeof(code);
      if (!::HttpQueryInfoW(H(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr)) {
        return NotFound();
      }
      value = code;
      return true;
    }
    std::u16string text;
    if (!QueryInfoText(level, text)) return false;
    const std::optional<std::uint64_t> number = ParseHttpDecimal(text);
    if (!number) return NotFound();
    value = *number;
    return true;
  }

  bool QueryInfoText(std::uint32_t level, std::u16string& value) override {
    if (!m_headersDone) return NotFound();
    std::u16string text;
    if (!QueryRaw(level, text)) return NotFound();
    value = std::move(text);
    return true;
  }

  std::size_t Read(void* buffer, std::size_t count) override {
    if (m_state != State::Sent || !m_headersDone) Fail(kErrorInternetIncorrectHandleState);
    if (count == 0 || m_readFailed) return 0;
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    try {
      BeforeWait();
    } catch (...) {
      m_readFailed = true;
      throw;
    }
    // Only what has arrived is read, so that one call waits for one piece of
    // the body, not for a whole buffer of it.
    DWORD available = 0;
    if (!::InternetQueryDataAvailable(H(), &available, 0, 0)) {
      m_readFailed = true;
      FailCall();
    }
    if (available == 0) return 0;  // the end of the body
    if (!::InternetReadFile(H(), buffer, std::min(want, available), &got)) {
      m_readFailed = true;
      FailCall();
    }
    return got;
  }

  void Close() noexcept override {
    if (m_state == State::Closed) return;
    m_handles->CloseAll(false);
    m_state = State::Closed;
  }

  void SetDeadline(std::uint64_t tick) noexcept override {
    m_deadline.store(tick, std::memory_order_release);
    std::lock_guard<std::mutex> guard(m_timerLock);
    if (tick == kNoDeadline) {
      if (m_timer) ::ChangeTimerQueueTimer(nullptr, m_timer, INFINITE, 0);
      return;
    }
    const std::uint64_t now = TickCount64();
    const DWORD due = tick <= now ? 0 : static_cast<DWORD>(std::min<std::uint64_t>(tick - now, 0x7FFFFFFF));
    if (m_timer) {
      ::ChangeTimerQueueTimer(nullptr, m_timer, due, 0);
      return;
    }
    // The timer holds its own reference to the handles, released when the
    // request stops it.
    m_timerHandles = new std::shared_ptr<RequestHandles>(m_handles);
    if (!::CreateTimerQueueTimer(&m_timer, nullptr, &WinInetRequest::OnDeadline, m_timerHandles, due, 0,
                                 WT_EXECUTEONLYONCE)) {
      m_timer = nullptr;
      delete m_timerHandles;
      m_timerHandles = nullptr;
      // No timer: the deadline is still checked before every wait.
    }
  }

 private:
  enum class State { Open, Sending, Sent, Closed };

  HINTERNET H() const { return m_handles->Get(); }

  bool DeadlinePassed() const {
    const std::uint64_t deadline = m_deadline.load(std::memory_order_acquire);
    return deadline != kNoDeadline && TickCount64() >= deadline;
  }

  // A call that would wait past the deadline fails at once.
  // Each wait is also bounded by the time left to the deadline, through the
  // request's own time-outs, so that the deadline holds where closing the
  // handle does not end a blocked call (seen under Wine).
  void BeforeWait() {
    if (DeadlinePassed()) {
      m_handles->CloseAll(true);
      Fail(kErrorInternetTimeout);
    }
    DWORD connect = m_core->connectMs, send = m_core->sendMs, receive = m_core->receiveMs;
    const std::uint64_t deadline = m_deadline.load(std::memory_order_acquire);
    if (deadline != kNoDeadline) {
      const std::uint64_t left = deadline - TickCount64() + 1;
      const DWORD bound = static_cast<DWORD>(std::min<std::uint64_t>(left, 0x7FFFFFFF));
      connect = std::min(connect, bound);
      send = std::min(send, bound);
      receive = std::min(receive, bound);
    }
    if (connect == m_appliedConnect && send == m_appliedSend && receive == m_appliedReceive) return;
    HINTERNET h = H();
    ::InternetSetOptionW(h, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof(connect));
    ::InternetSetOptionW(h, INTERNET_OPTION_SEND_TIMEOUT, &send, sizeof(send));
    ::InternetSetOptionW(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof(receive));
    m_appliedConnect = connect;
    m_appliedSend = send;
    m_appliedReceive = receive;
  }

  // The failure of the last WinINet call, or the deadline's time-out when the
  // deadline cut the request short.
  [[noreturn]] void FailCall() {
    if (DeadlinePassed() || m_handles->cutByDeadline) {
      m_handles->CloseAll(true);
      Fail(kErrorInternetTimeout);
    }
    FailLast();
  }

  static void CALLBACK OnDeadline(void* context, BOOLEAN) {
    (*static_cast<std::shared_ptr<RequestHandles>*>(context))->CloseAll(true);
  }

  void StopTimer() noexcept {
    std::lock_guard<std::mutex> guard(m_timerLock);
    if (!m_timer) return;
    // Waits for a callback that is running to finish.
    ::DeleteTimerQueueTimer(nullptr, m_timer, INVALID_HANDLE_VALUE);
    m_timer = nullptr;
    delete m_timerHandles;
    m_timerHandles = nullptr;
  }

  // After the response head arrived: refuses an oversized one.
  void CheckHead() {
    DWORD size = 0;
    ::HttpQueryInfoW(H(), HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr);
    if (size > kMaxResponseHead) {
      m_handles->CloseAll(false);
      Fail(kErrorHttpInvalidServerResponse);
    }
    m_headersDone = true;
  }

  bool QueryRaw(std::uint32_t level, std::u16string& out) {
    DWORD size = 256;
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
      DWORD bytes = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
      DWORD index = 0;
      if (::HttpQueryInfoW(H(), level, buffer.data(), &bytes, &index)) {
        out.assign(U(buffer.data()), bytes / sizeof(wchar_t));
        return true;
      }
      if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes > kMaxResponseHead) return false;
      size = bytes + sizeof(wchar_t);
    }
    return false;
  }

  bool NotFound() {
    SetLastError(kErrorHttpHeaderNotFound);
    return false;
  }

  std::shared_ptr<SessionCore> m_core;
  std::shared_ptr<RequestHandles> m_handles;  // the connection is kept open as long as the request
  std::atomic<std::uint64_t> m_deadline{kNoDeadline};  // any thread may move it
  std::mutex m_timerLock;
  HANDLE m_timer = nullptr;
  std::shared_ptr<RequestHandles>* m_timerHandles = nullptr;
  DWORD m_appliedConnect = 0, m_appliedSend = 0, m_appliedReceive = 0;  // on the request handle
  State m_state = State::Open;
  bool m_gather = false;
  std::string m_gathered;
  std::uint64_t m_announced = 0, m_written = 0;
  bool m_headersDone = false;
  bool m_readFailed = false;
};

class WinInetConnection final : public HttpConnection {
 public:
  WinInetConnection(std::shared_ptr<SessionCore> core, std::u16string host, INTERNET_PORT port)
      : m_core(std::move(core)), m_host(std::move(host)), m_port(port) {}

  std::unique_ptr<HttpFile> OpenRequest(std::u16string_view verb, std::u16string_view object,
                                        std::u16string_view referrer, std::uintptr_t context,
                                        const char16_t** acceptTypes, std::u16string_view version,
                                        std::uint32_t flags) override {
    if (m_closed || m_core->closed) Fail(kErrorInternetIncorrectHandleState);
    if (!(flags & kInternetFlagSecure)) Fail(kErrorInternetUnrecognizedScheme);
    for (std::u16string_view text : {object, referrer}) {
      if (text.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos) {
        Fail(kErrorInternetInvalidUrl);
      }
    }
    // Spaces and other control characters would change the request line.
    for (char16_t c : object) {
      if (c <= 0x20 || c == 0x7F) Fail(kErrorInternetInvalidUrl);
    }
    std::u16string method = verb.empty() ? std::u16string(u"GET") : std::u16string(verb);
    for (char16_t c : method) {
      if (!IsHttpTokenChar(c)) Fail(kErrorInternetInvalidOption);
    }
    std::u16string path(object);
    if (path.empty() || path.front() != u'/') path.insert(0, u"/");
    const std::u16string ref(referrer);
    const std::u16string ver = version.empty() ? std::u16string(u"HTTP/1.1") : std::u16string(version);

    // Each request has its own connection handle, so that closing a request
    // never disturbs another; WinINet pools the sockets underneath.
    Handle connection(::InternetConnectW(m_core->internet.get(), W(m_host), m_port, nullptr, nullptr,
                                         INTERNET_SERVICE_HTTP, 0, context));
    if (!connection) FailLast();
    Handle request(::HttpOpenRequestW(connection.get(), W(method), W(path), W(ver), ref.empty() ? nullptr : W(ref),
                                      reinterpret_cast<const wchar_t**>(acceptTypes),
                                      (flags & ~kInternetFlagExistingConnect) | kAlwaysRequestFlags, context));
    if (!request) FailLast();
    return std::make_unique<WinInetRequest>(m_core, std::move(connection), std::move(request));
  }

  void Close() override { m_closed = true; }

 private:
  std::shared_ptr<SessionCore> m_core;
  std::u16string m_host;
  INTERNET_PORT m_port;
  bool m_closed = false;
};

class WinInetSession final : public InternetSession {
 public:
  WinInetSession(std::u16string_view agent, std::uint32_t accessType) : m_core(std::make_shared<SessionCore>()) {
    const std::u16string name(agent);
    const DWORD access = accessType == kInternetOpenTypeDirect ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PRECONFIG;
    m_core->internet.reset(::InternetOpenW(W(name), access, nullptr, nullptr, 0));
    if (!m_core->internet) FailLast();
  }

  ~WinInetSession() override { Close(); }

  void SetOption(std::uint32_t option, std::uint32_t value) override {
    if (m_core->closed) Fail(kErrorInternetIncorrectHandleState);
    if (option != kInternetOptionConnectTimeout && option != kInternetOptionSendTimeout &&
        option != kInternetOptionReceiveTimeout) {
      Fail(kErrorInternetInvalidOption);
    }
    DWORD ms = value ? value : 60000;
    if (!::InternetSetOptionW(m_core->internet.get(), option, &ms, sizeof(ms))) FailLast();
    (option == kInternetOptionConnectTimeout ? m_core->connectMs
     : option == kInternetOptionSendTimeout  ? m_core->sendMs
                                             : m_core->receiveMs) = ms;
  }

  std::unique_ptr<HttpConnection> GetHttpConnection(std::u16string_view server, std::uint32_t /*flags*/,
                                                    std::uint16_t port, const char16_t* /*user*/,
                                                    const char16_t* /*password*/) override {
    if (m_core->closed) Fail(kErrorInternetIncorrectHandleState);
    std::optional<ServerName> name = SplitServerName(server, port);
    if (!name) Fail(kErrorInternetInvalidUrl);
    // WinINet takes an IPv6 literal without brackets.
    return std::make_unique<WinInetConnection>(m_core, std::move(name->host), name->port);
  }

  void Close() noexcept override {
    if (m_core->closed) return;
    m_core->closed = true;
    // Open requests keep the core, and with it the session handle, alive.
    if (m_core.use_count() == 1) m_core->internet.reset();
  }

 private:
  std::shared_ptr<SessionCore> m_core;
};

}  // namespace

std::unique_ptr<InternetSession> CreateSystemInternetSession(std::u16string_view agent, std::uintptr_t /*context*/,
                                                             std::uint32_t accessType, std::uint32_t /*flags*/) {
  return std::make_unique<WinInetSession>(agent, accessType);
}

}  // namespace gat::platform

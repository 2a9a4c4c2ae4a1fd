// WinINet backend of the Internet client service (http_client.h).
//
// A session is one InternetOpenW handle in asynchronous mode; WinINet keeps
// the TLS connections to a server alive, so successive requests re-use them.
// A connection is an InternetConnectW handle, a request an HttpOpenRequestW
// handle opened with the caller's flags plus "no cache write" and "keep
// connection", as the Internet session classes this service mirrors open
// them. Error numbers are WinINet's own. TLS is verified against the system's
// trust store; nothing here relaxes it.
//
// Waiting: every call that talks to the network is started asynchronously
// and the request's own thread waits for its completion (the status
// callback's INTERNET_STATUS_REQUEST_COMPLETE), for a move of the deadline,
// or for the deadline itself. Past the deadline the request gives the call up
// and closes its handle, which WinINet documents as the way to cancel I/O
// that returned ERROR_IO_PENDING; no handle is ever closed while a
// synchronous call uses it, and no thread but the request's touches its
// handles. Where the system does not end the cancelled work at once (Wine
// finishes it on its own worker thread), the request returns all the same:
// everything the pending work may still write to (the body being sent, the
// read buffer, the result words) belongs to a shared state that lives until
// the handle's last callback, INTERNET_STATUS_HANDLE_CLOSING, and the module
// is pinned once a call was given up, so that those callbacks always find
// their code.
#include <algorithm>
#include <atomic>
#include <cstring>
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
#include "platform/win/scoped_handle.h"
#include "platform/win/wide.h"
#include "platform/win/windows_api.h"
#include "platform/win/wininet_api.h"

namespace gat::platform {
namespace {

// Flags every request is opened with, beyond the caller's: no cache, kept
// connections, no cookies (no request here needs them, and the cookie store's
// upkeep cost a third of each request under Wine) and no dialogs.
constexpr DWORD kAlwaysRequestFlags =
    INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
// A response head beyond this many bytes fails the request with
// kErrorHttpInvalidServerResponse, as on every backend.
constexpr DWORD kMaxResponseHead = 256 * 1024;
// While the head is awaited, what arrives beyond the head limit by more than
// one read of the system's is not a head: the request is given up.
constexpr std::uint64_t kHeadReadSlack = 64 * 1024;
// Bodies up to this size are gathered by Write and sent in one call with the
// request head; larger ones stream through InternetWriteFile.
constexpr std::uint32_t kGatherLimit = 256 * 1024;
// The most one streamed write or one read hands to WinINet at a time.
constexpr DWORD kMaxTransfer = 1u << 20;
// How long closing a session waits for the last callbacks of its closed
// request handles.
constexpr int kClosingWaitMs = 250;

// WinINet's functions; a session is made only when all of them were found.
const win::WinInetApi& Net() noexcept { return win::WinInet(); }

const wchar_t* W(const std::u16string& s) { return win::Wide(s.c_str()); }

[[noreturn]] void Fail(std::uint32_t code) {
  SetLastError(code);
  throw InternetException(code);
}

// Throws the error code (an internal error for 0).
[[noreturn]] void FailCode(DWORD code) {
  if (code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY) throw std::bad_alloc();
  Fail(code ? static_cast<std::uint32_t>(code) : static_cast<std::uint32_t>(kErrorInternetInternalError));
}

// Throws the error the last WinINet call left.
[[noreturn]] void FailLast() { FailCode(::GetLastError()); }

void CloseInternetHandle(HINTERNET handle) noexcept { Net().InternetCloseHandle(handle); }
using Handle = win::Scoped<HINTERNET, &CloseInternetHandle>;

// The session handle, shared by its connections and requests so that they may
// outlive the session object.
// The request states of a session that WinINet has not let go of yet, and
// how many of them belong to calls that were given up.
struct Outstanding {
  std::atomic<int> states{0};
  std::atomic<int> givenUp{0};
};

struct SessionCore {
  Handle internet;
  bool closed = false;
  std::shared_ptr<Outstanding> outstanding = std::make_shared<Outstanding>();
  // The time-outs, in milliseconds, also set on every request handle (a
  // request does not always inherit them from the session).
  DWORD connectMs = 60000;
  DWORD sendMs = 60000;
  DWORD receiveMs = 60000;
};

// An auto-reset event; bad_alloc when the system has none to give.
win::ScopedHandle NewEvent() {
  win::ScopedHandle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!event) throw std::bad_alloc();
  return event;
}

// What a request shares with WinINet's callbacks and with calls it may have
// given up. Two references: the request's, and the request handle's, which
// its INTERNET_STATUS_HANDLE_CLOSING callback drops.
struct AsyncState {
  std::atomic<int> refs{2};
  // Set for every completion, for a head past its limit, and for a moved
  // deadline while the request waits; the waiter reads what happened from
  // the fields below (a signal left from earlier only costs it one look).
  win::ScopedHandle wake = NewEvent();
  std::atomic<std::uint64_t> completions{0};  // INTERNET_STATUS_REQUEST_COMPLETE so far
  std::atomic<bool> waiting{false};           // the request's thread waits
  std::atomic<DWORD> error{0};
  std::atomic<bool> awaitingHead{false};
  std::atomic<std::uint64_t> headBytes{0};
  std::atomic<bool> headTooLarge{false};
  // What a pending call may still read or write.
  INTERNET_BUFFERSW buffers{};
  std::string body;
  std::vector<char> io;
  DWORD transferred = 0;
  DWORD available = 0;

  explicit AsyncState(std::shared_ptr<Outstanding> counts) : outstanding(std::move(counts)) {
    outstanding->states.fetch_add(1, std::memory_order_acq_rel);
  }
  ~AsyncState() {
    if (givenUp) outstanding->givenUp.fetch_sub(1, std::memory_order_acq_rel);
    outstanding->states.fetch_sub(1, std::memory_order_acq_rel);
  }
  AsyncState(const AsyncState&) = delete;
  AsyncState& operator=(const AsyncState&) = delete;

  void Release() noexcept {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  std::shared_ptr<Outstanding> outstanding;
  bool givenUp = false;  // the request's thread only, before its reference goes
};

void CALLBACK StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* state = reinterpret_cast<AsyncState*>(context);
  if (!state) return;
  switch (status) {
    case INTERNET_STATUS_REQUEST_COMPLETE: {
      // dwResult tells whether the call succeeded; only then is dwError the
      // error (on success some calls put a count there).
      DWORD error = DWORD{kErrorInternetInternalError};
      if (info && length >= sizeof(INTERNET_ASYNC_RESULT)) {
        const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(info);
        error = result->dwResult ? 0 : (result->dwError ? result->dwError : DWORD{kErrorInternetInternalError});
      }
      state->error.store(error, std::memory_order_release);
      state->completions.fetch_add(1, std::memory_order_acq_rel);
      ::SetEvent(state->wake.Get());
      break;
    }
    case INTERNET_STATUS_RESPONSE_RECEIVED:
      if (state->awaitingHead.load(std::memory_order_acquire) && info && length >= sizeof(DWORD)) {
        const std::uint64_t total =
            state->headBytes.fetch_add(*static_cast<const DWORD*>(info), std::memory_order_acq_rel) +
            *static_cast<const DWORD*>(info);
        if (total > kMaxResponseHead + kHeadReadSlack) {
          state->headTooLarge.store(true, std::memory_order_release);
          ::SetEvent(state->wake.Get());
        }
      }
      break;
    case INTERNET_STATUS_HANDLE_CLOSING:
      state->Release();  // the handle's last callback
      break;
    default:
      break;
  }
}

// A call that was given up may still report to StatusCallback after the
// library would otherwise be unloaded: from then on the module stays.
void PinModule() noexcept {
  static std::atomic<bool> pinned{false};
  if (pinned.exchange(true, std::memory_order_acq_rel)) return;
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&StatusCallback), &module);
}

class WinInetRequest final : public HttpFile {
 public:
  WinInetRequest(std::shared_ptr<SessionCore> core, Handle connection, Handle request, AsyncState* state)
      : m_core(std::move(core)), m_connection(std::move(connection)), m_request(std::move(request)), m_state(state) {}

  ~WinInetRequest() override {
    Close();
    m_state->Release();
  }

  void AddRequestHeaders(std::u16string_view headers, std::uint32_t flags) override {
    if (m_stage != Stage::Open) Fail(kErrorInternetIncorrectHandleState);
    // Each line is checked here, so that a malformed one fails the same way on
    // every backend (the lines before it still added), then the lines go to
    // WinINet in one call.
    std::u16string lines;
    const bool wellFormed =
        ForEachHeaderLine(headers, [&](std::u16string_view line, std::u16string_view, std::u16string_view) {
          lines.append(line).append(u"\r\n");
        });
    if (!lines.empty() && !Net().HttpAddRequestHeadersW(H(), W(lines), static_cast<DWORD>(lines.size()), flags)) {
      FailLast();
    }
    if (!wellFormed) Fail(kErrorHttpInvalidHeader);
  }

  bool SendRequest() override {
    if (m_stage != Stage::Open) Fail(kErrorInternetIncorrectHandleState);
    m_stage = Stage::Sent;
    AwaitHead([&] { return Net().HttpSendRequestW(H(), nullptr, 0, nullptr, 0); });
    return true;
  }

  bool SendRequestEx(std::uint32_t totalLength, std::uint32_t flags, std::uintptr_t /*context*/) override {
    if (m_stage != Stage::Open) Fail(kErrorInternetIncorrectHandleState);
    m_announced = totalLength;
    m_stage = Stage::Sending;
    if (totalLength <= kGatherLimit) {
      m_gather = true;
      m_state->body.reserve(totalLength);
      return true;
    }
    m_state->buffers = INTERNET_BUFFERSW{};
    m_state->buffers.dwStructSize = sizeof(INTERNET_BUFFERSW);
    m_state->buffers.dwBufferTotal = totalLength;
    // Completions report to the request's state, whatever context the caller gave.
    Run([&] { return Net().HttpSendRequestExW(H(), &m_state->buffers, nullptr, flags, Context()); });
    return true;
  }

  void Write(const void* data, std::size_t count) override {
    if (m_stage != Stage::Sending) Fail(kErrorInternetIncorrectHandleState);
    if (count == 0) return;
    if (count > m_announced - m_written) Fail(kErrorInvalidParameter);
    m_written += count;
    const char* p = static_cast<const char*>(data);
    if (m_gather) {
      m_state->body.append(p, count);
      return;
    }
    while (count > 0) {
      // A pending write reads from the shared state, never from the caller.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, kMaxTransfer));
      m_state->io.assign(p, p + chunk);
      m_state->transferred = 0;
      Run([&] { return Net().InternetWriteFile(H(), m_state->io.data(), chunk, &m_state->transferred); });
      const DWORD put = m_state->transferred;
      if (put == 0 || put > chunk) Fail(kErrorInternetConnectionAborted);
      p += put;
      count -= put;
    }
  }

  bool EndRequest(std::uint32_t flags, std::uintptr_t /*context*/) override {
    if (m_stage != Stage::Sending) Fail(kErrorInternetIncorrectHandleState);
    m_stage = Stage::Sent;
    if (m_written < m_announced) Fail(kErrorInternetConnectionAborted);
    if (m_gather) {
      std::string& body = m_state->body;
      AwaitHead([&] { return Net().HttpSendRequestW(H(), nullptr, 0, body.data(), static_cast<DWORD>(body.size())); });
    } else {
      AwaitHead([&] { return Net().HttpEndRequestW(H(), nullptr, flags, Context()); });
    }
    return true;
  }

  bool QueryInfoNumber(std::uint32_t level, std::uint64_t& value) override {
    if (!m_headersDone) return NotFound();
    if (level == kHttpQueryStatusCode) {
      DWORD code = 0;
      DWORD size = sizeof(code);
      if (!Net().HttpQueryInfoW(H(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr)) {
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
    if (m_stage != Stage::Sent || !m_headersDone) Fail(kErrorInternetIncorrectHandleState);
    if (count == 0 || m_readFailed) return 0;
    try {
      // Only what has arrived is read, so that one call waits for one piece
      // of the body, not for a whole buffer of it. A query that had to wait
      // is asked again: the answer then comes from what arrived.
      DWORD available = 0;
      for (int attempt = 0;; ++attempt) {
        m_state->available = 0;
        if (Run([&] { return Net().InternetQueryDataAvailable(H(), &m_state->available, 0, 0); })) {
          available = m_state->available;
          break;
        }
        if (attempt == 8) Fail(kErrorInternetInternalError);
      }
      if (available == 0) return 0;  // the end of the body
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>({count, available, kMaxTransfer}));
      if (m_state->io.size() < want) m_state->io.resize(want);
      m_state->transferred = 0;
      Run([&] { return Net().InternetReadFile(H(), m_state->io.data(), want, &m_state->transferred); });
      const DWORD got = std::min(m_state->transferred, want);
      std::memcpy(buffer, m_state->io.data(), got);
      return got;
    } catch (...) {
      m_readFailed = true;
      throw;
    }
  }

  void Close() noexcept override {
    if (m_stage == Stage::Closed) return;
    m_request.Reset();
    m_connection.Reset();
    m_stage = Stage::Closed;
  }

  void SetDeadline(std::uint64_t tick) noexcept override {
    // A request that is not waiting reads the deadline before its next wait.
    m_deadline.store(tick, std::memory_order_seq_cst);
    if (m_state->waiting.load(std::memory_order_seq_cst)) ::SetEvent(m_state->wake.Get());
  }

 private:
  enum class Stage { Open, Sending, Sent, Closed };

  DWORD_PTR Context() const { return reinterpret_cast<DWORD_PTR>(m_state); }

  HINTERNET H() const {
    if (!m_request) Fail(kErrorInternetIncorrectHandleState);
    return m_request.Get();
  }

  bool DeadlinePassed() const {
    const std::uint64_t deadline = m_deadline.load(std::memory_order_acquire);
    return deadline != kNoDeadline && TickCount64() >= deadline;
  }

  // Runs one WinINet call and waits for it to finish. True when it succeeded
  // (at once or after ERROR_IO_PENDING); a query that finished after waiting
  // returns false so that its caller asks again. Throws on failure, and when
  // the deadline passes or the head grows too large while the call waits:
  // then the call is given up and its handles are closed.
  template <typename Call>
  bool Run(Call call) {
    BeforeWait();
    const std::uint64_t before = m_state->completions.load(std::memory_order_acquire);
    if (call()) return true;
    const DWORD started = ::GetLastError();
    if (started != ERROR_IO_PENDING) FailFinished(started);
    struct Waiting {
      AsyncState* state;
      explicit Waiting(AsyncState* s) : state(s) { state->waiting.store(true, std::memory_order_seq_cst); }
      ~Waiting() { state->waiting.store(false, std::memory_order_release); }
    } waiting(m_state);
    while (m_state->completions.load(std::memory_order_acquire) == before) {
      if (m_state->headTooLarge.load(std::memory_order_acquire)) GiveUp(kErrorHttpInvalidServerResponse);
      const std::uint64_t deadline = m_deadline.load(std::memory_order_seq_cst);
      DWORD wait = INFINITE;
      if (deadline != kNoDeadline) {
        const std::uint64_t now = TickCount64();
        if (now >= deadline) GiveUp(kErrorInternetTimeout);
        wait = static_cast<DWORD>(std::min<std::uint64_t>(deadline - now, 0x7FFFFFFF));
      }
      ::WaitForSingleObject(m_state->wake.Get(), wait);
    }
    if (const DWORD error = m_state->error.load(std::memory_order_acquire)) FailFinished(error);
    return false;
  }

  // Sends the request (the call given) and takes the response head: the
  // head's bytes are counted while they arrive, and an oversized head is
  // refused.
  template <typename Call>
  void AwaitHead(Call call) {
    m_state->headBytes.store(0, std::memory_order_relaxed);
    m_state->awaitingHead.store(true, std::memory_order_release);
    struct Done {
      AsyncState* state;
      ~Done() { state->awaitingHead.store(false, std::memory_order_release); }
    } done{m_state};
    Run(call);
    CheckHead();
  }

  // Gives the call in progress up: closing the handles cancels I/O that
  // returned ERROR_IO_PENDING, and the handles are not used again.
  [[noreturn]] void GiveUp(std::uint32_t code) {
    PinModule();
    if (!m_state->givenUp) {
      m_state->givenUp = true;
      m_state->outstanding->givenUp.fetch_add(1, std::memory_order_acq_rel);
    }
    Close();
    Fail(code);
  }

  // A call that would wait past the deadline fails at once. Each wait is also
  // bounded by the time left to the deadline, through the request's own
  // time-outs, so that a system that finishes cancelled work by itself (Wine)
  // does not keep it long.
  void BeforeWait() {
    if (!m_request) Fail(kErrorInternetIncorrectHandleState);
    if (DeadlinePassed()) {
      Close();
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
    Net().InternetSetOptionW(h, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof(connect));
    Net().InternetSetOptionW(h, INTERNET_OPTION_SEND_TIMEOUT, &send, sizeof(send));
    Net().InternetSetOptionW(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof(receive));
    m_appliedConnect = connect;
    m_appliedSend = send;
    m_appliedReceive = receive;
  }

  // The failure of a finished call, or the deadline's time-out when the
  // deadline passed meanwhile (a time-out bounded by it fired).
  [[noreturn]] void FailFinished(DWORD error) {
    if (DeadlinePassed()) {
      Close();
      Fail(kErrorInternetTimeout);
    }
    FailCode(error);
  }

  // After the response head arrived: refuses an oversized one.
  void CheckHead() {
    DWORD size = 0;
    Net().HttpQueryInfoW(H(), HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr);
    if (size > kMaxResponseHead) {
      Close();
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
      if (Net().HttpQueryInfoW(H(), level, buffer.data(), &bytes, &index)) {
        out.assign(win::Utf16(buffer.data()), bytes / sizeof(wchar_t));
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
  Handle m_connection;  // kept open as long as the request
  Handle m_request;
  AsyncState* m_state;                                                  // one reference is this request's
  std::atomic<std::uint64_t> m_deadline{kNoDeadline};                   // any thread may move it
  DWORD m_appliedConnect = 0, m_appliedSend = 0, m_appliedReceive = 0;  // on the request handle
  Stage m_stage = Stage::Open;
  bool m_gather = false;
  std::uint64_t m_announced = 0, m_written = 0;
  bool m_headersDone = false;
  bool m_readFailed = false;
};

class WinInetConnection final : public HttpConnection {
 public:
  WinInetConnection(std::shared_ptr<SessionCore> core, std::u16string host, INTERNET_PORT port)
      : m_core(std::move(core)), m_host(std::move(host)), m_port(port) {}

  std::unique_ptr<HttpFile> OpenRequest(std::u16string_view verb, std::u16string_view object,
                                        std::u16string_view referrer, std::uintptr_t /*context*/,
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
    // never disturbs another; WinINet pools the sockets underneath. The
    // connection handle has no context, so it reports to no callback; the
    // request handle reports to its state.
    Handle connection(Net().InternetConnectW(m_core->internet.Get(), W(m_host), m_port, nullptr, nullptr,
                                             INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) FailLast();
    auto* state = new AsyncState(m_core->outstanding);
    Handle request(Net().HttpOpenRequestW(
        connection.Get(), W(method), W(path), W(ver), ref.empty() ? nullptr : W(ref), win::Wide(acceptTypes),
        (flags & ~kInternetFlagExistingConnect) | kAlwaysRequestFlags, reinterpret_cast<DWORD_PTR>(state)));
    if (!request) {
      const DWORD error = ::GetLastError();
      delete state;
      FailCode(error);
    }
    try {
      return std::make_unique<WinInetRequest>(m_core, std::move(connection), std::move(request), state);
    } catch (...) {
      request.Reset();  // its closing callback drops the handle's reference
      state->Release();
      throw;
    }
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
    const DWORD access =
        accessType == kInternetOpenTypeDirect ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PRECONFIG;
    if (!Net().complete) Fail(ERROR_MOD_NOT_FOUND);  // no WinINet in the system folder
    m_core->internet.Reset(Net().InternetOpenW(W(name), access, nullptr, nullptr, INTERNET_FLAG_ASYNC));
    if (!m_core->internet) FailLast();
    // Every connection and request of the session inherits the callback.
    if (Net().InternetSetStatusCallbackW(m_core->internet.Get(), &StatusCallback) == INTERNET_INVALID_STATUS_CALLBACK) {
      FailLast();
    }
  }

  ~WinInetSession() override { Close(); }

  void SetOption(std::uint32_t option, std::uint32_t value) override {
    if (m_core->closed) Fail(kErrorInternetIncorrectHandleState);
    if (option != kInternetOptionConnectTimeout && option != kInternetOptionSendTimeout &&
        option != kInternetOptionReceiveTimeout) {
      Fail(kErrorInternetInvalidOption);
    }
    DWORD ms = value ? value : 60000;
    if (!Net().InternetSetOptionW(m_core->internet.Get(), option, &ms, sizeof(ms))) FailLast();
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
    if (m_core.use_count() == 1) m_core->internet.Reset();
    // A closed handle's last callback may come from a system thread a moment
    // after the close. Once the session is gone the library may be unloaded:
    // it waits a little for those callbacks, and stays loaded where some are
    // still to come (calls given up, or requests still open).
    // The wait is bounded by time, not by turns: a Sleep(1) may last a whole
    // timer tick (about 15.6 ms by default).
    const Outstanding& counts = *m_core->outstanding;
    const std::uint64_t end = TickCount64() + kClosingWaitMs;
    while (counts.states.load(std::memory_order_acquire) > counts.givenUp.load(std::memory_order_acquire) &&
           TickCount64() < end) {
      ::Sleep(1);
    }
    if (counts.states.load(std::memory_order_acquire) > 0) PinModule();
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

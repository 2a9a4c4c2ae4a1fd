#pragma once
// The Internet client service: a session, connections and HTTP requests in
// the shape of the Win32 Internet classes, so that the HTTP communicator can
// be written once against this contract.
//
// Objects and ownership:
//   InternetSession  one per client, kept as long as the client wants its
//                    connections reused. Create it with CreateInternetSession.
//   HttpConnection   a server name and port inside a session; opens no socket
//                    itself. Owned by the caller.
//   HttpFile         one request on a connection: headers, send, optional
//                    body upload, status and headers of the response, body
//                    download. Owned by the caller.
// A connection and a request keep their session's internals alive, so they
// may outlive the session object; they must be used on one thread at a time,
// the thread that uses their session (HttpFile::SetDeadline excepted).
//
// Deadlines: each request may carry a deadline (SetDeadline) by which every
// call on it returns, whatever the server does: one that never answers, or
// one that trickles a byte at a time so that the idle time-outs below never
// expire. The deadline may be moved from any thread while another thread
// waits inside a call on the request; that is how a stopping thread cuts a
// request in flight short. The waiting call returns by the deadline even
// where the system call underneath does not end: the backend then gives that
// work up and keeps what it may still use alive until the system lets go of
// it; no backend closes a handle under a system call that uses it. The
// tracker's stop relies on it: DestroyGAInstance returns within about 3 s
// against a server that never answers, trickles its answer or sends headers
// without end, instead of minutes (hanging) or never (trickling).
//
// Failures: every call that talks to the network, or that is called out of
// order, throws InternetException carrying a WinINet error number (the table
// below; docs/transport.md maps the backend's codes onto it). Memory
// exhaustion throws std::bad_alloc. The failing call also leaves its error
// number as the thread's last error (LastError() of wait.h).
//
// Every backend: TLS always verifies the peer's certificate and host name against the
// system's trust store, and nothing turns verification off; only https is
// spoken. Connections to the same server are kept alive and re-used from
// request to request of a session. A re-used connection that is lost while
// the request is out: the POSIX backend fails the request with
// kErrorInternetConnectionAborted and never sends it again (the server may
// have it already); WinINet sends it once more on a new connection, which it
// does not let a caller turn off, so a server that takes a request and hangs
// up without answering may receive it twice.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace gat::platform {

// WinINet error numbers used by this service.
enum InternetErrorCode : std::uint32_t {
  kErrorInternetTimeout = 12002,
  kErrorInternetInternalError = 12004,
  kErrorInternetInvalidUrl = 12005,
  kErrorInternetUnrecognizedScheme = 12006,
  kErrorInternetNameNotResolved = 12007,
  kErrorInternetInvalidOption = 12009,
  kErrorInternetLoginFailure = 12015,
  kErrorInternetOperationCancelled = 12017,
  kErrorInternetIncorrectHandleState = 12019,
  kErrorInternetCannotConnect = 12029,
  kErrorInternetConnectionAborted = 12030,
  kErrorInternetConnectionReset = 12031,
  kErrorHttpHeaderNotFound = 12150,
  kErrorHttpInvalidServerResponse = 12152,
  kErrorHttpInvalidHeader = 12153,
  kErrorInternetDisconnected = 12163,
  kErrorInternetSecurityFailure = 12175,
};

// Session access types and options (values of the Win32 Internet API).
inline constexpr std::uint32_t kInternetOpenTypePreconfig = 0;  // system proxy settings
inline constexpr std::uint32_t kInternetOpenTypeDirect = 1;     // no proxy at all
inline constexpr std::uint32_t kInternetOptionConnectTimeout = 2;
inline constexpr std::uint32_t kInternetOptionSendTimeout = 5;
inline constexpr std::uint32_t kInternetOptionReceiveTimeout = 6;

// No deadline: only the session's time-outs bound a request's calls.
inline constexpr std::uint64_t kNoDeadline = ~std::uint64_t{0};
// How late after its deadline a waiting call returns at most.
inline constexpr std::uint32_t kDeadlineLatencyMs = 100;

// Connection and request flags.
inline constexpr std::uint32_t kInternetFlagExistingConnect = 0x20000000;
inline constexpr std::uint32_t kInternetFlagSecure = 0x00800000;
inline constexpr std::uint32_t kInternetFlagNoAutoRedirect = 0x00200000;
inline constexpr std::uint32_t kHttpAddReqFlagAdd = 0x20000000;
inline constexpr std::uint32_t kHttpAddReqFlagReplace = 0x80000000;
inline constexpr std::uint32_t kHsrInitiate = 8;

// Header query levels.
inline constexpr std::uint32_t kHttpQueryContentType = 1;
inline constexpr std::uint32_t kHttpQueryContentLength = 5;
inline constexpr std::uint32_t kHttpQueryStatusCode = 19;
inline constexpr std::uint32_t kHttpQueryLocation = 33;
inline constexpr std::uint32_t kHttpQueryContentLocation = 51;
inline constexpr std::uint32_t kHttpQueryRetryAfter = 36;

// The Internet exception: a WinINet error number.
class InternetException : public std::exception {
 public:
  explicit InternetException(std::uint32_t errorCode) noexcept : m_dwError(errorCode) {}
  std::uint32_t ErrorCode() const noexcept { return m_dwError; }
  const char* what() const noexcept override { return "Internet error"; }

 private:
  std::uint32_t m_dwError;
};

// One HTTP request. Calls in order: AddRequestHeaders (any number), then
// either SendRequest, or SendRequestEx + Write (any number) + EndRequest;
// then QueryInfo* and Read; Close (also done by the destructor).
class HttpFile {
 public:
  virtual ~HttpFile() = default;

  // Adds "Name: value" lines separated by CR LF (a trailing CR LF is
  // optional). With kHttpAddReqFlagReplace a header replaces one of the same
  // name. A line without a name and a colon throws kErrorHttpInvalidHeader.
  virtual void AddRequestHeaders(std::u16string_view headers, std::uint32_t flags) = 0;

  // Sends the request without a body and waits for the response headers.
  // Returns true on success; throws on failure (a response head over 256 KiB:
  // kErrorHttpInvalidServerResponse, as for EndRequest).
  virtual bool SendRequest() = 0;
  // Sends the request headers announcing a body of totalLength bytes, which
  // Write then supplies. Returns true on success; throws on failure.
  virtual bool SendRequestEx(std::uint32_t totalLength, std::uint32_t flags, std::uintptr_t context) = 0;
  // Sends the next count bytes of the body (at most what was announced).
  virtual void Write(const void* data, std::size_t count) = 0;
  // Finishes the upload and waits for the response headers. Throws when the
  // body is incomplete or the transfer failed.
  virtual bool EndRequest(std::uint32_t flags, std::uintptr_t context) = 0;

  // kHttpQueryStatusCode or kHttpQueryContentLength as a number. False when
  // there is no response yet, the header is absent or it is not a number.
  virtual bool QueryInfoNumber(std::uint32_t level, std::uint64_t& value) = 0;
  // A response header as text (UTF-8 decoded). False when it is absent.
  virtual bool QueryInfoText(std::uint32_t level, std::u16string& value) = 0;

  // Reads up to count bytes of the response body, waiting for them as long
  // as the receive time-out allows. Returns 0 at the end of the body. A
  // transfer that failed throws once, then reads return 0.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;

  // Ends the request. A completed transfer leaves its connection open for
  // re-use; an unfinished one closes it. Calling it again does nothing.
  virtual void Close() = 0;

  // Sets the moment (a TickCount64() value of clock.h) by which every call on
  // this request returns; kNoDeadline, the initial value, sets none. Past the
  // deadline a waiting call gives up within kDeadlineLatencyMs and throws
  // kErrorInternetTimeout, later calls that would wait throw it at once, and
  // the transfer's connection is not kept. A deadline already past ends the
  // transfer at the next call (or at once, when a call is waiting).
  // Unlike every other call, this one may be made from any thread, also while
  // another thread is inside a call on this request; the caller keeps the
  // object alive meanwhile.
  virtual void SetDeadline(std::uint64_t tick) noexcept = 0;
};

// A server inside a session.
class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  // Opens a request. verb: "GET", "POST", "DELETE", ...; object: path and
  // query ("" means "/"); referrer: sent as Referer when non-empty; version:
  // "HTTP/1.1" or "HTTP/1.0"; acceptTypes: ignored (headers carry Accept).
  // Only secure requests are supported: flags must include
  // kInternetFlagSecure, else kErrorInternetUnrecognizedScheme. CR, LF or NUL
  // in the object or the referrer throws kErrorInternetInvalidUrl; other
  // control characters or spaces in the object make the send throw it.
  // Nothing is sent then.
  virtual std::unique_ptr<HttpFile> OpenRequest(std::u16string_view verb, std::u16string_view object,
                                                std::u16string_view referrer, std::uintptr_t context,
                                                const char16_t** acceptTypes, std::u16string_view version,
                                                std::uint32_t flags) = 0;
  virtual void Close() = 0;
};

class InternetSession {
 public:
  virtual ~InternetSession() = default;
  // kInternetOptionConnectTimeout / SendTimeout / ReceiveTimeout in
  // milliseconds (0 keeps the default of 60 s). The connect time-out bounds
  // name resolution, the TCP connect and the TLS handshake; the send and
  // receive time-outs bound each wait for the peer to take or give bytes.
  // Other options throw kErrorInternetInvalidOption.
  virtual void SetOption(std::uint32_t option, std::uint32_t value) = 0;
  // A connection to server on port. The server text may carry its own port
  // ("name:port", "[v6]:port"), which then takes precedence over the port
  // argument. A server text with characters that cannot be part of a host
  // name throws kErrorInternetInvalidUrl. No network traffic happens here.
  virtual std::unique_ptr<HttpConnection> GetHttpConnection(std::u16string_view server, std::uint32_t flags,
                                                            std::uint16_t port, const char16_t* user,
                                                            const char16_t* password) = 0;
  // Closes every kept connection. The session may not be used afterwards.
  virtual void Close() = 0;
};

// Test seam: a factory that CreateInternetSession uses instead of the system
// backend while it is installed.
class InternetSessionFactory {
 public:
  virtual ~InternetSessionFactory() = default;
  virtual std::unique_ptr<InternetSession> Create(std::u16string_view agent, std::uintptr_t context,
                                                  std::uint32_t accessType, std::uint32_t flags) = 0;
};

// Installs a factory (nullptr restores the system backend). The factory must
// outlive its installation. Returns the factory that was installed before.
InternetSessionFactory* SetInternetSessionFactory(InternetSessionFactory* factory) noexcept;

// Creates a session through the installed factory, else the system backend.
// agent: the default User-Agent. Throws InternetException or std::bad_alloc.
std::unique_ptr<InternetSession> CreateInternetSession(std::u16string_view agent, std::uintptr_t context,
                                                       std::uint32_t accessType, std::uint32_t flags);

// The system backend itself, whatever factory is installed.
std::unique_ptr<InternetSession> CreateSystemInternetSession(std::u16string_view agent, std::uintptr_t context,
                                                             std::uint32_t accessType, std::uint32_t flags);

}  // namespace gat::platform

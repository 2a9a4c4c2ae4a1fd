#pragma once
// CTnHTTPComunicator: the tracker's HTTP client.
//
// The tracker embeds one instance and posts every hit through Post() from its
// tracking thread. Every request goes over TLS (an "http://" address is
// upgraded to "https://"), carries the Accept, Content-Type and User-Agent
// headers and the whole address as Referer, follows 301/302 redirects by hand
// and ends in an outcome code in m_status (with m_lastError) that the caller
// reads after the call. Post() and Get() never throw. Addresses and redirect
// targets are read as URL references (url.h): a target is resolved against
// the address that redirected, and only an http scheme at the start of an
// address is rewritten.
//
// Ownership: the object owns its Internet session (created by the first
// request that finds a connection, kept until CloseSession() or destruction);
// connections and requests live only within one request.
//
// Threads: requests (Post, Get, ExecuteRequest, OpenSession, CloseSession)
// run on one thread at a time, the tracking thread. SetHeaderValues() and
// StopRequestsAt() may run on any thread at the same time: the three header
// texts sit behind their own small lock and each request works on a copy
// taken when it starts; the request in flight is known under
// m_inFlightLock, so that a stopping thread can move its deadline.
//
// Bounds: every request ends within kRequestTimeLimitMs, and by the tick
// given to StopRequestsAt when that is earlier.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace gat {

class CTnHTTPComunicator {
 public:
  // Outcome codes left in m_status. Any other value is either the HTTP status
  // of a response that was neither 200 nor 301/302, or the Internet error
  // number of a failed read of the response body.
  enum Status : std::uint32_t {
    StatusOk = 0,            // nothing went wrong
    StatusOffline = 1,       // no Internet connection (or no session) when the session had to be created
    StatusBadAddress = 2,    // empty address or no host in it
    StatusNoConnection = 3,  // connect / open request / send failed
    StatusCloseFailed = 4,   // closing the request or the connection failed
    StatusException = 5,     // any other failure escaped the request
    StatusRedirectLoop = 6,  // a redirect back to the same address, or too many redirects
  };

  // Upload chunk, download read size and the bounds on what one request may
  // cost: the part of a response body that is kept (the rest is read and
  // dropped), the most that is read at all (a longer body ends the request
  // with kErrorHttpInvalidServerResponse, 12152, in m_status) and the number
  // of redirects followed.
  static constexpr std::size_t kWriteChunk = 64000;
  static constexpr std::size_t kReadChunk = 8192;
  static constexpr std::size_t kMaxResponseBody = 1024 * 1024;
  static constexpr std::uint64_t kMaxResponseRead = 16 * 1024 * 1024;
  static constexpr int kMaxRedirects = 10;

  // The overall bound of one request (a Post or Get with its redirects),
  // whatever the server does. It is longer than each of the session's
  // time-outs (connect 5 s, send and receive 120 s of silence each), so that
  // they still act as they are set, while a server that trickles its answer,
  // and so never stays silent that long, holds a request no longer than this.
  static constexpr std::uint32_t kRequestTimeLimitMs = 180000;

  CTnHTTPComunicator();
  virtual ~CTnHTTPComunicator();  // closes the session
  CTnHTTPComunicator(const CTnHTTPComunicator&) = delete;
  CTnHTTPComunicator& operator=(const CTnHTTPComunicator&) = delete;

  // A request without a body (GET). Port 0 means 443. Returns the response
  // body, empty when nothing was received or the request failed.
  virtual std::string Get(const std::u16string& url, int port);

  // Posts the bytes of body unchanged to url on the default port and returns
  // the response body (empty on failure). A body of exactly "DELETE" sends a
  // DELETE request without a body.
  std::string Post(const std::u16string& url, const std::string& body);

  // From any thread: the request in flight, and every request that starts
  // later, ends by tick (a TickCount64() value of platform/clock.h) at the
  // latest; its own time limit still applies when that comes first. A later
  // call replaces tick; platform::kNoDeadline lifts it. A request cut short
  // this way ends with StatusNoConnection or a read error (12002), as a
  // timed-out one does.
  void StopRequestsAt(std::uint64_t tick) noexcept;

  // Each non-empty argument replaces the matching header text; an empty one
  // leaves it unchanged. CR and LF are removed from header values when the
  // request is made. Safe to call from any thread.
  void SetHeaderValues(const std::u16string& contentType, const std::u16string& accept, const std::u16string& agent);

  // The engine behind Post and Get. On return *buffer holds the response
  // bytes (owned by the caller) and *length their count; both are left alone
  // where a request ends early. url may be rewritten by a redirect. A
  // bodyLength of 0 or less means no body; port 0 means 443; baseHost
  // completes an address that has no scheme.
  void ExecuteRequest(std::unique_ptr<char[]>* buffer, std::int64_t* length, std::u16string& url, const char* body,
                      std::int64_t bodyLength, int port, const std::u16string& baseHost);

  // True when a session exists, or was created and the system reports a
  // connection. When it reports none, or the session cannot be created and
  // set up: m_status = StatusOffline and no session is kept.
  bool OpenSession();
  // True when the system reports Internet connectivity (a default route).
  // Asked before every request; a false answer does not stop the request.
  bool IsInternetReachable();
  // Closes and releases the session, if any; never throws.
  void CloseSession() noexcept;
  // The object part of an address: what follows the scheme and the host.
  static std::u16string GetObjectPath(const std::u16string& url, const std::u16string& host);

  // The header texts now in force (copies).
  std::u16string ContentType() const;
  std::u16string Accept() const;
  std::u16string Agent() const;

  // Outcome of the last request and the error code that goes with it.
  std::uint32_t m_status = 0;
  std::uint32_t m_lastError = 0;
  // The Retry-After header of the last answer that was not a 200 (empty
  // when it had none), for senders that retry.
  std::u16string m_retryAfter;

 protected:
  std::unique_ptr<platform::InternetSession> m_session;
  std::u16string m_contentType;
  std::u16string m_accept;
  std::u16string m_agent;

 private:
  // The steps of one exchange with a server: check the address, open a
  // connection and a request, send, then either name a redirect target or
  // read the body. Each step leaves what went wrong in m_status.
  enum class Outcome { Done, Redirected };
  struct Address {
    std::u16string server;    // the authority: host and port as written
    std::u16string object;    // path and query
    std::u16string referrer;  // the whole address, as a header value
  };
  struct KnownAddress {
    std::u16string given, baseHost;  // as the caller gave them
    std::u16string resolved;         // the https address requested
    Address address;
    std::size_t queryAt;  // where given's query starts ("?"); npos: no query, or a fragment
  };
  struct HeaderLines {
    std::u16string accept, contentType, agent;  // the texts they were made from
    std::u16string lines;
  };
  struct RequestShape {
    std::u16string_view verb;
    bool sendBody;
  };
  // The connection and request of one exchange. From EnterInFlight until
  // it is released (at the latest by the destructor) the request is the one
  // in flight.
  struct OpenExchange {
    OpenExchange() = default;
    OpenExchange(const OpenExchange&) = delete;
    OpenExchange& operator=(const OpenExchange&) = delete;
    ~OpenExchange();
    CTnHTTPComunicator* owner = nullptr;
    std::unique_ptr<platform::HttpConnection> connection;
    std::unique_ptr<platform::HttpFile> request;
  };

  Outcome RunExchange(std::unique_ptr<char[]>* buffer, std::int64_t* length, std::u16string& url, const char* body,
                      std::int64_t bodyLength, int port, const std::u16string& baseHost,
                      std::u16string& redirectTarget);
  Outcome BadAddress(std::int64_t* length);
  static RequestShape ShapeOf(const char* body, std::int64_t bodyLength);
  static std::optional<Address> ResolveAddress(std::u16string& url, const std::u16string& baseHost);
  const Address* ResolveKnownAddress(std::u16string& url, const std::u16string& baseHost);
  bool Open(OpenExchange& open, const Address& address, int port, std::u16string_view verb);
  void AddHeaders(platform::HttpFile& request);
  bool Send(platform::HttpFile& request, const char* body, std::int64_t bodyLength);
  static std::u16string RedirectTarget(platform::HttpFile& request, const std::u16string& url);
  std::size_t ReadBody(platform::HttpFile& request, std::unique_ptr<char[]>& buffer);
  void CloseExchange(OpenExchange& open);
  void CloseQuietly(OpenExchange& open) noexcept;
  void EnterInFlight(OpenExchange& open);
  void ReleaseRequest(OpenExchange& open) noexcept;
  void SessionFailed(std::uint32_t error) noexcept;

  mutable std::mutex m_headerLock;  // guards m_contentType, m_accept, m_agent, m_headerLines
  std::optional<HeaderLines> m_headerLines;
  std::optional<KnownAddress> m_knownAddress;  // request thread

  std::uint64_t m_requestDeadline = platform::kNoDeadline;  // the running request's own bound; request thread
  std::mutex m_inFlightLock;                                // guards the three below
  platform::HttpFile* m_inFlight = nullptr;                 // the request of the running exchange, if any
  std::uint64_t m_inFlightDeadline = platform::kNoDeadline;
  std::uint64_t m_stopAt = platform::kNoDeadline;  // StopRequestsAt
};

}  // namespace gat

#include "https_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace gat::collector {
namespace {

using Clock = std::chrono::steady_clock;

// How long requests being answered may take once Stop() was called.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; plusIsSpace for form text. A malformed escape stays as it is.
std::string Decode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 32 || c >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

const char* Reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Status";
  }
}

std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

void ParseForm(std::string_view text, std::multimap<std::string, std::string>& params) {
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    params.emplace(Decode(pair.substr(0, eq), true),
                   eq == std::string_view::npos ? std::string() : Decode(pair.substr(eq + 1), true));
  }
}

std::string HttpRequest::Param(const std::string& name) const {
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) return value;
  }
  return {};
}

struct HttpsServer::Connection {
  enum class State { Handshake, Reading, Busy, Draining };
  int fd = -1;
  SSL* ssl = nullptr;
  std::string address;
  State state = State::Handshake;
  unsigned armed = 0;
  Clock::time_point deadline;
  std::string in;           // bytes received and not yet taken
  std::size_t scanned = 0;  // where the search for the head's end goes on
  bool headDone = false;
  bool chunked = false;
  bool continueSent = false;
  std::size_t bodyLength = 0;  // with a Content-Length
  bool keepAlive = true;
  bool requestStarted = true;  // a byte of the next request has come (or the connection is new)
  HttpRequest request;

  ~Connection() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
};

HttpsServer::HttpsServer(HttpServerLimits limits, Handler handler) : m_limits(limits), m_handler(std::move(handler)) {
  m_ctx = SSL_CTX_new(TLS_server_method());
  if (m_ctx) {
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(m_ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(m_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  }
  m_epoll = epoll_create1(EPOLL_CLOEXEC);
  m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = m_wake;
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
}

HttpsServer::~HttpsServer() {
  Stop();
  for (std::thread& t : m_workers) {
    if (t.joinable()) t.join();
  }
  m_open.clear();
  m_queue.clear();
  m_returned.clear();
  if (m_listen >= 0) ::close(m_listen);
  if (m_epoll >= 0) ::close(m_epoll);
  if (m_wake >= 0) ::close(m_wake);
  if (m_ctx) SSL_CTX_free(m_ctx);
}

bool HttpsServer::SetCertificate(const std::string& certChainFile, const std::string& keyFile, std::string& error) {
  if (!m_ctx || SSL_CTX_use_certificate_chain_file(m_ctx, certChainFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(m_ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(m_ctx) != 1) {
    char text[256] = "no TLS context";
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    error = "cannot use the certificate " + certChainFile + " and key " + keyFile + ": " + text;
    return false;
  }
  return true;
}

int HttpsServer::Bind(const std::string& host, int port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    error = "cannot resolve " + host + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
      error = "cannot listen on " + host + ":" + service + ": " + std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    if (error.empty()) error = "cannot listen on " + host + ":" + service;
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  m_listen = fd;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
  return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                           : reinterpret_cast<sockaddr_in&>(bound).sin_port);
}

void HttpsServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopping) return;
    m_stopping = true;
    m_stopAt = Clock::now();
  }
  m_ready.notify_all();
  const std::uint64_t one = 1;
  if (::write(m_wake, &one, sizeof one) < 0) {
  }
}

void HttpsServer::Run() {
  for (std::size_t i = 0; i < std::max<std::size_t>(1, m_limits.workers); ++i)
    m_workers.emplace_back([this] { Worker(); });
  Reactor();
  for (std::thread& t : m_workers) t.join();
  m_workers.clear();
  std::lock_guard<std::mutex> lock(m_lock);
  m_open.clear();
  m_queue.clear();
  m_returned.clear();
}

void HttpsServer::Arm(Connection& c, unsigned events, bool add) {
  if (!add && c.armed == events) return;
  epoll_event event{};
  event.events = events;
  event.data.fd = c.fd;
  epoll_ctl(m_epoll, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &event);
  c.armed = events;
}

void HttpsServer::Accept() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;  // EAGAIN, or out of descriptors: the rest waits in the backlog
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    c->address = AddressText(peer);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      std::size_t& open = m_openByAddress[c->address];
      if (open >= m_limits.connectionsPerAddress || m_open.size() >= m_limits.connections) {
        if (open == 0) m_openByAddress.erase(c->address);
        continue;  // c closes the socket
      }
      ++open;
      m_open[fd] = c;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    c->ssl = SSL_new(m_ctx);
    SSL_set_fd(c->ssl, fd);
    c->deadline = Clock::now() + m_limits.requestDeadline;
    Arm(*c, EPOLLIN, true);
    Advance(c);
  }
}

void HttpsServer::Close(const std::shared_ptr<Connection>& c) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_open.find(c->fd);
  if (it == m_open.end() || it->second != c) return;
  m_open.erase(it);
  const auto count = m_openByAddress.find(c->address);
  if (count != m_openByAddress.end() && --count->second == 0) m_openByAddress.erase(count);
  // Off the epoll set now: the descriptor closes with the last reference.
  epoll_ctl(m_epoll, EPOLL_CTL_DEL, c->fd, nullptr);
  ::shutdown(c->fd, SHUT_RDWR);
}

void HttpsServer::Refuse(Connection& c, int status, const std::string& why) {
  // Best effort from the reactor: a short answer fits the socket's buffer.
  // Then the connection only drains what the client still sends, for a
  // while, so that closing it does not reset it before the client has read
  // the answer (a client still sending a body reads it once its send fails).
  if (c.state == Connection::State::Handshake) return;
  const std::string body = why + "\n";
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                             "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
  ERR_clear_error();
  SSL_write(c.ssl, answer.data(), static_cast<int>(answer.size()));
  SSL_shutdown(c.ssl);
  ::shutdown(c.fd, SHUT_WR);
  c.state = Connection::State::Draining;
  c.in.clear();
  c.in.shrink_to_fit();
  c.request = HttpRequest{};
  c.deadline = Clock::now() + std::chrono::seconds(2);
}

bool HttpsServer::TryParse(Connection& c) {
  HttpRequest& r = c.request;
  if (!c.headDone) {
    const std::size_t from = c.scanned >= 3 ? c.scanned - 3 : 0;
    const std::size_t end = c.in.find("\r\n\r\n", from);
    if (end == std::string::npos) {
      c.scanned = c.in.size();
      if (c.in.size() > m_limits.maxHeadBytes) {
        Refuse(c, 431, "the request head is too large");
        throw std::runtime_error("head too large");
      }
      return false;
    }
    if (end > m_limits.maxHeadBytes) {
      Refuse(c, 431, "the request head is too large");
      throw std::runtime_error("head too large");
    }
    const std::string head = c.in.substr(0, end);
    c.in.erase(0, end + 4);
    c.scanned = 0;
    r = HttpRequest{};
    r.remoteAddress = c.address;
    r.socket = c.fd;
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view line = std::string_view(head).substr(0, lineEnd);
    const std::size_t s1 = line.find(' ');
    const std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
    if (s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos) {
      Refuse(c, 400, "malformed request line");
      throw std::runtime_error("bad request line");
    }
    r.method = std::string(line.substr(0, s1));
    r.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
    const std::string_view version = line.substr(s2 + 1);
    if (!IsToken(r.method) || r.target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
      Refuse(c, version.starts_with("HTTP/") ? 505 : 400, "malformed request line");
      throw std::runtime_error("bad request line");
    }
    bool hasLength = false;
    bool hasEncoding = false;
    std::string connection;
    while (lineEnd != std::string::npos) {
      const std::size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string_view field =
          std::string_view(head).substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const std::size_t colon = field.find(':');
      if (colon == std::string_view::npos || !IsToken(field.substr(0, colon))) {
        Refuse(c, 400, "malformed header line");
        throw std::runtime_error("bad header");
      }
      const std::string name(field.substr(0, colon));
      const std::string value(Trim(field.substr(colon + 1)));
      if (EqualsNoCase(name, "Content-Length")) {
        const bool digits = !value.empty() && value.size() < 19 &&
                            std::all_of(value.begin(), value.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        const std::size_t length = digits ? std::stoull(value) : 0;
        if (!digits || (hasLength && length != c.bodyLength)) {
          Refuse(c, 400, "bad Content-Length");
          throw std::runtime_error("bad length");
        }
        hasLength = true;
        c.bodyLength = length;
      } else if (EqualsNoCase(name, "Transfer-Encoding")) {
        hasEncoding = true;
        const std::size_t comma = value.rfind(',');
        if (!EqualsNoCase(Trim(comma == std::string::npos ? value : value.substr(comma + 1)), "chunked")) {
          Refuse(c, 501, "only the chunked transfer coding is accepted");
          throw std::runtime_error("coding");
        }
        c.chunked = true;
      } else if (EqualsNoCase(name, "Connection")) {
        connection = value;
      }
      r.headers.emplace_back(name, value);
    }
    if (hasLength && hasEncoding) {
      Refuse(c, 400, "both Content-Length and Transfer-Encoding");
      throw std::runtime_error("both");
    }
    if (!hasLength) c.bodyLength = 0;
    std::string lower = connection;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    c.keepAlive = version == "HTTP/1.1" ? lower.find("close") == std::string::npos
                                        : lower.find("keep-alive") != std::string::npos;
    if (c.bodyLength > m_limits.maxBodyBytes) {
      Refuse(c, 413, "the body is larger than " + std::to_string(m_limits.maxBodyBytes) + " bytes");
      throw std::runtime_error("too large");
    }
    // The target: origin form, or absolute form reduced to its path.
    std::string_view target = r.target;
    if (!target.starts_with("/")) {
      const std::size_t scheme = target.find("://");
      const std::size_t slash = scheme == std::string_view::npos ? scheme : target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    const std::size_t mark = target.find_first_of("?#");
    r.path = Decode(target.substr(0, mark), false);
    if (mark != std::string_view::npos && target[mark] == '?') {
      const std::string_view query = target.substr(mark + 1);
      r.query = std::string(query.substr(0, query.find('#')));
      ParseForm(r.query, r.params);
    }
    c.headDone = true;
    c.continueSent = false;
  }

  const bool bodyMissing = c.chunked || c.bodyLength > 0;
  if (bodyMissing && !c.continueSent && EqualsNoCase(r.Header("Expect"), "100-continue")) {
    c.continueSent = true;
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    SSL_write(c.ssl, kContinue, sizeof kContinue - 1);
  }
  if (!c.chunked) {
    const std::size_t take = std::min(c.bodyLength - r.body.size(), c.in.size());
    r.body.append(c.in, 0, take);
    c.in.erase(0, take);
    return r.body.size() == c.bodyLength;
  }
  // Chunked: whole chunks move from the input to the body; the limit counts
  // the decoded bytes, and the input never holds more than one chunk's worth.
  for (;;) {
    const std::size_t lineEnd = c.in.find("\r\n");
    if (lineEnd == std::string::npos) {
      if (c.in.size() > 4096) {
        Refuse(c, 400, "malformed chunk");
        throw std::runtime_error("chunk line");
      }
      return false;
    }
    if (c.chunked && c.bodyLength == static_cast<std::size_t>(-1)) {
      // In the trailers: they end with an empty line.
      if (lineEnd == 0) {
        c.in.erase(0, 2);
        return true;
      }
      c.in.erase(0, lineEnd + 2);
      continue;
    }
    std::size_t size = 0;
    std::size_t i = 0;
    for (; i < lineEnd && HexValue(c.in[i]) >= 0 && size <= m_limits.maxBodyBytes; ++i) {
      size = size * 16 + static_cast<std::size_t>(HexValue(c.in[i]));
    }
    if (size > m_limits.maxBodyBytes || r.body.size() + size > m_limits.maxBodyBytes) {
      Refuse(c, 413, "the body is larger than " + std::to_string(m_limits.maxBodyBytes) + " bytes");
      throw std::runtime_error("too large");
    }
    if (i == 0 || (i < lineEnd && c.in[i] != ';' && c.in[i] != ' ' && c.in[i] != '\t')) {
      Refuse(c, 400, "malformed chunk");
      throw std::runtime_error("chunk size");
    }
    if (size == 0) {
      c.in.erase(0, lineEnd + 2);
      c.bodyLength = static_cast<std::size_t>(-1);  // trailers follow
      continue;
    }
    if (c.in.size() < lineEnd + 2 + size + 2) return false;
    if (c.in.compare(lineEnd + 2 + size, 2, "\r\n") != 0) {
      Refuse(c, 400, "malformed chunk");
      throw std::runtime_error("chunk end");
    }
    r.body.append(c.in, lineEnd + 2, size);
    c.in.erase(0, lineEnd + 2 + size + 2);
  }
}

void HttpsServer::Advance(const std::shared_ptr<Connection>& c) {
  if (c->state == Connection::State::Draining) {
    char scratch[16384];
    for (;;) {
      const ssize_t n = ::recv(c->fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Arm(*c, EPOLLIN, false);
      return Close(c);
    }
  }
  try {
    if (c->state == Connection::State::Handshake) {
      ERR_clear_error();
      const int rc = SSL_accept(c->ssl);
      if (rc != 1) {
        const int why = SSL_get_error(c->ssl, rc);
        if (why == SSL_ERROR_WANT_READ) return Arm(*c, EPOLLIN, false);
        if (why == SSL_ERROR_WANT_WRITE) return Arm(*c, EPOLLOUT, false);
        throw std::runtime_error("handshake");
      }
      c->state = Connection::State::Reading;
      c->deadline = Clock::now() + m_limits.requestDeadline;
    }
    char buffer[16384];
    bool closed = false;
    for (;;) {
      ERR_clear_error();
      const int n = SSL_read(c->ssl, buffer, sizeof buffer);
      if (n > 0) {
        if (!c->requestStarted) {
          // The first byte of a request after an idle wait starts its deadline.
          c->requestStarted = true;
          c->deadline = Clock::now() + m_limits.requestDeadline;
        }
        c->in.append(buffer, static_cast<std::size_t>(n));
        if (c->in.size() > m_limits.maxBodyBytes + m_limits.maxHeadBytes + 8192) break;
        continue;
      }
      const int why = SSL_get_error(c->ssl, n);
      if (why == SSL_ERROR_WANT_READ) break;
      if (why == SSL_ERROR_WANT_WRITE) {
        Arm(*c, EPOLLIN | EPOLLOUT, false);
        break;
      }
      closed = true;  // the peer closed, or the connection failed
      break;
    }
    if (!c->in.empty() || c->headDone) {
      if (TryParse(*c)) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, c->fd, nullptr);
        c->armed = 0;
        c->state = Connection::State::Busy;
        {
          std::lock_guard<std::mutex> lock(m_lock);
          m_queue.push_back(c);
        }
        m_ready.notify_one();
        return;
      }
    }
    if (closed) throw std::runtime_error("closed");
    Arm(*c, EPOLLIN, false);
  } catch (const std::exception&) {
    if (c->state == Connection::State::Draining) Advance(c);
    else Close(c);
  }
}

void HttpsServer::Rearm(const std::shared_ptr<Connection>& c) {
  c->state = Connection::State::Reading;
  c->headDone = false;
  c->chunked = false;
  c->bodyLength = 0;
  c->scanned = 0;
  c->request.body.clear();
  c->requestStarted = !c->in.empty();
  c->deadline = Clock::now() + (c->in.empty() ? m_limits.idleLimit : m_limits.requestDeadline);
  Arm(*c, EPOLLIN, true);
  Advance(c);  // a pipelined request, or bytes the TLS layer holds already
}

void HttpsServer::Reactor() {
  epoll_event events[256];
  auto nextScan = Clock::now();
  bool listening = true;
  for (;;) {
    const int n = epoll_wait(m_epoll, events, 256, 100);
    std::vector<std::shared_ptr<Connection>> returned;
    bool stopping;
    Clock::time_point stopAt;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      returned.swap(m_returned);
      stopping = m_stopping;
      stopAt = m_stopAt;
    }
    if (stopping) {
      if (listening) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listen, nullptr);
        ::close(m_listen);
        m_listen = -1;
        listening = false;
      }
      // Connections that are not being answered close now; those being
      // answered get the grace period, then their sockets are shut.
      std::vector<std::shared_ptr<Connection>> all;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& [fd, c] : m_open) all.push_back(c);
        for (auto& c : m_queue) c->state = Connection::State::Reading;  // never served
        m_queue.clear();
      }
      const bool late = Clock::now() - stopAt > kStopGrace;
      bool busy = false;
      for (auto& c : all) {
        if (c->state != Connection::State::Busy || late) Close(c);
        else busy = true;
      }
      for (auto& c : returned) Close(c);
      if (!busy || late) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (std::all_of(m_open.begin(), m_open.end(),
                        [&](auto& e) { return late || e.second->state != Connection::State::Busy; }))
          break;
      }
      continue;
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == m_wake) {
        std::uint64_t count;
        if (::read(m_wake, &count, sizeof count) < 0) {
        }
        continue;
      }
      if (fd == m_listen) {
        Accept();
        continue;
      }
      std::shared_ptr<Connection> c;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = m_open.find(fd);
        if (it != m_open.end()) c = it->second;
      }
      if (c && c->state != Connection::State::Busy) Advance(c);
    }
    for (auto& c : returned) Rearm(c);
    const auto now = Clock::now();
    if (now >= nextScan) {
      nextScan = now + std::chrono::milliseconds(100);
      std::vector<std::shared_ptr<Connection>> late;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& [fd, c] : m_open) {
          if (c->state != Connection::State::Busy && now > c->deadline) late.push_back(c);
        }
      }
      for (auto& c : late) {
        const bool inRequest = c->state == Connection::State::Reading && c->requestStarted;
        if (inRequest) Refuse(*c, 408, "the request did not arrive in time");
        Close(c);  // a draining one too: its time is up
      }
    }
  }
}

namespace {

class StreamWriter : public BodyWriter {
 public:
  StreamWriter(std::function<bool(std::string_view)> write, bool chunked)
      : m_write(std::move(write)), m_chunked(chunked) {}
  bool Write(std::string_view data) override {
    if (data.empty()) return true;
    if (!m_chunked) return m_write(data);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string piece = size;
    piece.append(data);
    piece += "\r\n";
    return m_write(piece);
  }

 private:
  std::function<bool(std::string_view)> m_write;
  bool m_chunked;
};

}  // namespace

bool HttpsServer::WriteAll(Connection& c, std::string_view data) {
  Clock::time_point deadline = Clock::now() + m_limits.writeDeadline;
  while (!data.empty()) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_stopping) deadline = std::min(deadline, m_stopAt + kStopGrace);
    }
    ERR_clear_error();
    const int n = SSL_write(c.ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int why = SSL_get_error(c.ssl, n);
    if (why != SSL_ERROR_WANT_WRITE && why != SSL_ERROR_WANT_READ) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{c.fd, static_cast<short>(why == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
  }
  return true;
}

void HttpsServer::Serve(const std::shared_ptr<Connection>& c) {
  HttpResponse res;
  try {
    m_handler(c->request, res);
  } catch (const std::exception& e) {
    res = HttpResponse{};
    res.status = 500;
    res.body = std::string("internal error: ") + e.what() + "\n";
  }
  if (res.closeWithoutAnswer) {
    Close(c);
    return;
  }
  bool keep = c->keepAlive;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopping) keep = false;
  }
  const bool chunked = res.streamer && res.announcedLength < 0;
  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
  if (!res.contentType.empty()) head += "Content-Type: " + res.contentType + "\r\n";
  if (chunked) head += "Transfer-Encoding: chunked\r\n";
  else
    head += "Content-Length: " +
            std::to_string(res.streamer ? res.announcedLength : static_cast<long long>(res.body.size())) + "\r\n";
  for (const auto& [name, value] : res.headers) head += name + ": " + value + "\r\n";
  head += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  bool ok;
  if (!res.streamer) {
    ok = WriteAll(*c, head + res.body);
  } else {
    ok = WriteAll(*c, head);
    StreamWriter writer([&](std::string_view data) { return WriteAll(*c, data); }, chunked);
    ok = ok && res.streamer(writer);
    if (ok && chunked) ok = WriteAll(*c, "0\r\n\r\n");
  }
  if (!ok || !keep) {
    Close(c);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_returned.push_back(c);
  }
  const std::uint64_t one = 1;
  if (::write(m_wake, &one, sizeof one) < 0) {
  }
}

void HttpsServer::Worker() {
  for (;;) {
    std::shared_ptr<Connection> c;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      // The oldest request whose address has a worker to spare.
      m_ready.wait(lock, [&] {
        if (m_stopping) return true;
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
          if (m_busyByAddress[(*it)->address] < m_limits.workersPerAddress) {
            c = *it;
            m_queue.erase(it);
            return true;
          }
        }
        return false;
      });
      if (!c) return;
      ++m_busyByAddress[c->address];
    }
    Serve(c);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (--m_busyByAddress[c->address] == 0) m_busyByAddress.erase(c->address);
    }
    m_ready.notify_all();
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopping) {
      // Nudge the reactor: it closes once nothing is being answered.
      const std::uint64_t one = 1;
      if (::write(m_wake, &one, sizeof one) < 0) {
      }
    }
  }
}

}  // namespace gat::collector

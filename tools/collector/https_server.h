#pragma once
// The collector's HTTPS/1.1 server. One reactor thread accepts connections,
// runs the TLS handshakes and reads request heads and bodies without
// blocking; a request goes to a worker only once it has arrived whole. So a
// client that sends slowly holds a connection slot and its buffer, never a
// worker, and it is cut off when the request's deadline passes.
//
// Bounds: the head and body of one request must arrive within the request
// deadline; a keep-alive connection may idle for the idle limit; the head is
// at most 64 KiB and the body at most the body limit, chunked or not (413);
// each client address has at most a number of connections and a number of
// workers at once (requests beyond the latter wait, in order). Stop() ends
// everything within about half a second whatever the clients do: requests
// being answered get that long to finish, then every socket is shut.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace gat::collector {

struct HttpRequest {
  std::string method;
  std::string target;                                        // path and query as in the request line
  std::string path;                                          // decoded path
  std::string query;                                         // the text after '?', not decoded
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::multimap<std::string, std::string> params;            // decoded query (and form body) parameters
  std::string body;                                          // decoded when it came chunked
  std::string remoteAddress;
  int socket = -1;  // for an answer that cuts the connection

  bool HasParam(const std::string& name) const { return params.count(name) != 0; }
  std::string Param(const std::string& name) const;
  // The first header of that name, compared without case ("" when absent).
  std::string Header(std::string_view name) const;
};

// Adds the decoded pairs of application/x-www-form-urlencoded text.
void ParseForm(std::string_view text, std::multimap<std::string, std::string>& params);

// Writes a streamed body; false once the client is gone.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  virtual bool Write(std::string_view data) = 0;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // A streamed answer: Content-Length is announced when set, otherwise the
  // body goes chunked. The streamer returns false to cut the connection
  // (the answer stays incomplete).
  std::function<bool(BodyWriter&)> streamer;
  long long announcedLength = -1;
  // Cut the connection without answering.
  bool closeWithoutAnswer = false;
};

struct HttpServerLimits {
  std::size_t maxBodyBytes = 1 << 20;
  std::size_t maxHeadBytes = 64 << 10;
  std::chrono::milliseconds requestDeadline{10000};  // head and body of one request
  std::chrono::milliseconds idleLimit{15000};        // a kept-alive connection between requests
  std::chrono::milliseconds writeDeadline{15000};    // writing one answer
  std::size_t workers = 8;
  std::size_t workersPerAddress = 6;
  std::size_t connectionsPerAddress = 256;
  std::size_t connections = 8192;
};

class HttpsServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

  HttpsServer(HttpServerLimits limits, Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Loads the certificate chain and key. False with error set.
  bool SetCertificate(const std::string& certChainFile, const std::string& keyFile, std::string& error);
  // Binds host:port (0: a free port) and returns the port, or -1 with error set.
  int Bind(const std::string& host, int port, std::string& error);
  // Serves until Stop(); then returns.
  void Run();
  // Thread-safe; also from a signal watcher.
  void Stop();

 private:
  struct Connection;
  struct Ready {
    std::shared_ptr<Connection> connection;
  };

  void Reactor();
  void Worker();
  void Accept();
  // Reads what is there; queues the connection when a request is whole.
  void Advance(const std::shared_ptr<Connection>& c);
  bool TryParse(Connection& c);  // true once a whole request is in c
  void Refuse(Connection& c, int status, const std::string& why);
  void Close(const std::shared_ptr<Connection>& c);
  void Serve(const std::shared_ptr<Connection>& c);
  bool WriteAll(Connection& c, std::string_view data);
  void Rearm(const std::shared_ptr<Connection>& c);
  void Arm(Connection& c, unsigned events, bool add);

  HttpServerLimits m_limits;
  Handler m_handler;
  SSL_CTX* m_ctx = nullptr;
  int m_listen = -1;
  int m_epoll = -1;
  int m_wake = -1;  // eventfd: the reactor has connections back from workers, or must stop

  std::mutex m_lock;
  std::condition_variable m_ready;
  std::condition_variable m_stopped;
  bool m_stopping = false;
  std::chrono::steady_clock::time_point m_stopAt;
  std::deque<std::shared_ptr<Connection>> m_queue;      // whole requests waiting for a worker
  std::vector<std::shared_ptr<Connection>> m_returned;  // back from workers, for the reactor
  std::map<std::string, std::size_t> m_busyByAddress;   // workers serving each address
  std::map<std::string, std::size_t> m_openByAddress;   // connections of each address
  std::map<int, std::shared_ptr<Connection>> m_open;    // every connection, by socket
  std::vector<std::thread> m_workers;
};

}  // namespace gat::collector

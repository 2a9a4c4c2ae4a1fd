#pragma once
// A scripted stand-in for the Internet services: installed as the session
// factory and the connectivity probe for its lifetime, it records every call
// the communicator makes and answers from a per-request script.
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/connectivity.h"
#include "platform/http_client.h"

namespace gat::testing {

struct FakeExchange {
  // What the communicator asked for.
  std::u16string server;
  std::uint32_t connectionFlags = 0;
  std::uint16_t port = 0;
  std::u16string verb, object, referrer, version;
  std::uint32_t requestFlags = 0;
  std::u16string headers;
  std::uint32_t headerFlags = 0;
  bool sentWithBody = false;
  std::uint32_t announced = 0;
  std::vector<std::size_t> writes;
  std::string body;
  int emptyReads = 0;
  int reads = 0;
};

struct FakeResponse {
  std::uint64_t status = 200;
  std::optional<std::uint64_t> contentLength;  // absent: no Content-Length
  std::string body;
  std::optional<std::u16string> location, contentLocation;
  std::optional<std::uint32_t> throwOnConnect, throwOnOpenRequest, throwOnSend, throwOnWrite, throwOnEnd, throwOnRead,
      throwOnClose, throwOnConnectionClose;
  bool throwStdOnHeaders = false;  // a failure that is not an Internet exception
  std::size_t maxReadChunk = 1 << 30;
};

class FakeInternet : public platform::InternetSessionFactory, public platform::ConnectivityProbe {
 public:
  FakeInternet() {
    m_previousFactory = platform::SetInternetSessionFactory(this);
    m_previousProbe = platform::SetConnectivityProbe(this);
  }
  ~FakeInternet() override {
    platform::SetInternetSessionFactory(m_previousFactory);
    platform::SetConnectivityProbe(m_previousProbe);
  }

  // Script: the response for a request (url as host + object).
  std::function<FakeResponse(const FakeExchange&)> respond = [](const FakeExchange&) { return FakeResponse{}; };
  bool connected = true;  // InternetGetConnectedState
  bool internet = true;   // IsConnectedToInternet
  // Session set-up failures: creating the session, or setting an option.
  std::optional<std::uint32_t> createThrows, setOptionThrows;

  std::vector<FakeExchange> exchanges;
  // Every SetDeadline call: the exchange's index and the tick (any thread).
  struct DeadlineSet {
    std::size_t exchange;
    std::uint64_t tick;
  };
  std::vector<DeadlineSet> Deadlines() {
    std::lock_guard<std::mutex> lock(deadlineLock);
    return deadlines;
  }
  std::mutex deadlineLock;
  std::vector<DeadlineSet> deadlines;  // deadlineLock
  int sessionsCreated = 0;
  int sessionsClosed = 0;
  std::map<std::uint32_t, std::uint32_t> options;
  std::u16string agent;

  bool InternetGetConnectedState(std::uint32_t* flags) override {
    *flags = connected ? platform::kInternetConnectionLan : 0;
    return connected;
  }
  bool IsConnectedToInternet() override { return internet; }

  std::unique_ptr<platform::InternetSession> Create(std::u16string_view agentName, std::uintptr_t, std::uint32_t,
                                                    std::uint32_t) override;

 private:
  platform::InternetSessionFactory* m_previousFactory = nullptr;
  platform::ConnectivityProbe* m_previousProbe = nullptr;
};

namespace detail {

[[noreturn]] inline void Throw(std::uint32_t code) { throw platform::InternetException(code); }

class FakeFile : public platform::HttpFile {
 public:
  FakeFile(FakeInternet& net, std::size_t index) : m_net(net), m_index(index) {}
  FakeExchange& X() { return m_net.exchanges[m_index]; }

  void AddRequestHeaders(std::u16string_view headers, std::uint32_t flags) override {
    X().headers += headers;
    X().headerFlags = flags;
  }
  bool SendRequest() override {
    Respond();
    if (m_response.throwOnSend) Throw(*m_response.throwOnSend);
    return true;
  }
  bool SendRequestEx(std::uint32_t total, std::uint32_t, std::uintptr_t) override {
    X().sentWithBody = true;
    X().announced = total;
    return true;
  }
  void Write(const void* data, std::size_t count) override {
    if (!m_responded) Respond();
    X().writes.push_back(count);
    if (m_response.throwOnWrite && X().writes.size() == 2) Throw(*m_response.throwOnWrite);
    X().body.append(static_cast<const char*>(data), count);
  }
  bool EndRequest(std::uint32_t, std::uintptr_t) override {
    if (!m_responded) Respond();
    if (m_response.throwOnEnd) Throw(*m_response.throwOnEnd);
    return true;
  }
  bool QueryInfoNumber(std::uint32_t level, std::uint64_t& value) override {
    if (level == platform::kHttpQueryStatusCode) {
      value = m_response.status;
      return true;
    }
    if (level == platform::kHttpQueryContentLength && m_response.contentLength) {
      value = *m_response.contentLength;
      return true;
    }
    return false;
  }
  bool QueryInfoText(std::uint32_t level, std::u16string& value) override {
    const auto& field = level == platform::kHttpQueryLocation ? m_response.location : m_response.contentLocation;
    if (!field) return false;
    value = *field;
    return true;
  }
  std::size_t Read(void* buffer, std::size_t count) override {
    ++X().reads;
    if (m_response.throwOnRead && X().reads == 2) Throw(*m_response.throwOnRead);
    const std::size_t n = std::min({count, m_response.body.size() - m_offset, m_response.maxReadChunk});
    if (n == 0) ++X().emptyReads;
    std::memcpy(buffer, m_response.body.data() + m_offset, n);
    m_offset += n;
    return n;
  }
  void Close() override {
    if (m_closed) return;
    m_closed = true;
    if (m_response.throwOnClose) Throw(*m_response.throwOnClose);
  }
  void SetDeadline(std::uint64_t tick) noexcept override {
    std::lock_guard<std::mutex> lock(m_net.deadlineLock);
    m_net.deadlines.push_back({m_index, tick});
  }

 private:
  void Respond() {
    m_response = m_net.respond(X());
    m_responded = true;
    if (m_response.throwStdOnHeaders) throw std::runtime_error("unexpected");
  }
  FakeInternet& m_net;
  std::size_t m_index;
  FakeResponse m_response;
  bool m_responded = false;
  bool m_closed = false;
  std::size_t m_offset = 0;
};

class FakeConnection : public platform::HttpConnection {
 public:
  FakeConnection(FakeInternet& net, std::size_t index) : m_net(net), m_index(index) {}
  std::unique_ptr<platform::HttpFile> OpenRequest(std::u16string_view verb, std::u16string_view object,
                                                  std::u16string_view referrer, std::uintptr_t, const char16_t**,
                                                  std::u16string_view version, std::uint32_t flags) override {
    FakeExchange& x = m_net.exchanges[m_index];
    x.verb = verb;
    x.object = object;
    x.referrer = referrer;
    x.version = version;
    x.requestFlags = flags;
    // A probe of the script decides whether opening fails.
    const FakeResponse probe = m_net.respond(x);
    if (probe.throwOnOpenRequest) Throw(*probe.throwOnOpenRequest);
    m_closeThrows = probe.throwOnConnectionClose;
    return std::make_unique<FakeFile>(m_net, m_index);
  }
  void Close() override {
    if (m_closeThrows) {
      auto code = *m_closeThrows;
      m_closeThrows.reset();
      Throw(code);
    }
  }

 private:
  FakeInternet& m_net;
  std::size_t m_index;
  std::optional<std::uint32_t> m_closeThrows;
};

class FakeSession : public platform::InternetSession {
 public:
  explicit FakeSession(FakeInternet& net) : m_net(net) {}
  ~FakeSession() override { ++m_net.sessionsClosed; }
  void SetOption(std::uint32_t option, std::uint32_t value) override {
    if (m_net.setOptionThrows) Throw(*m_net.setOptionThrows);
    m_net.options[option] = value;
  }
  std::unique_ptr<platform::HttpConnection> GetHttpConnection(std::u16string_view server, std::uint32_t flags,
                                                              std::uint16_t port, const char16_t*,
                                                              const char16_t*) override {
    FakeExchange x;
    x.server = server;
    x.connectionFlags = flags;
    x.port = port;
    m_net.exchanges.push_back(x);
    const FakeResponse probe = m_net.respond(m_net.exchanges.back());
    if (probe.throwOnConnect) Throw(*probe.throwOnConnect);
    return std::make_unique<FakeConnection>(m_net, m_net.exchanges.size() - 1);
  }
  void Close() override {}

 private:
  FakeInternet& m_net;
};

}  // namespace detail

inline std::unique_ptr<platform::InternetSession> FakeInternet::Create(std::u16string_view agentName, std::uintptr_t,
                                                                       std::uint32_t, std::uint32_t) {
  if (createThrows) throw platform::InternetException(*createThrows);
  ++sessionsCreated;
  agent = agentName;
  return std::make_unique<detail::FakeSession>(*this);
}

}  // namespace gat::testing

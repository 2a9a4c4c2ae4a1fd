#pragma once
// An HTTPS server on a free loopback port, run in the test process, with a
// certificate from the collector's own CA (created once per process in a
// scratch directory that is removed at exit).
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "certificates.h"

namespace gat::testing {

// The per-process certificates.
inline const collector::TlsFiles& TestCertificates() {
  struct Holder {
    std::string dir;
    collector::TlsFiles files;
    Holder() {
      char pattern[] = "/tmp/gat-tls-test-XXXXXX";
      if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
      dir = pattern;
      std::string error;
      if (!collector::EnsureCertificates(dir + "/state", files, error)) throw std::runtime_error(error);
    }
    ~Holder() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  };
  static Holder holder;
  return holder.files;
}

struct SeenRequest {
  std::string method, target, body;
  httplib::Headers headers;
  int remotePort = 0;
};

class TlsTestServer {
 public:
  explicit TlsTestServer(std::string host = "127.0.0.1")
      : m_host(std::move(host)), m_server(TestCertificates().serverCert.c_str(), TestCertificates().serverKey.c_str()) {
    m_server.set_keep_alive_max_count(1000);
    m_server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_seen.push_back({req.method, req.target, req.body, req.headers, req.remote_port});
    });
  }
  ~TlsTestServer() { Stop(); }

  httplib::SSLServer& Server() { return m_server; }

  void Start() {
    m_port = m_server.bind_to_any_port(m_host);
    if (m_port <= 0) throw std::runtime_error("bind");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  void Stop() {
    if (!m_thread.joinable()) return;
    m_server.stop();
    m_thread.join();
  }

  int Port() const { return m_port; }
  std::u16string Authority() const {
    const std::string text = m_host + ":" + std::to_string(m_port);
    return std::u16string(text.begin(), text.end());
  }
  std::vector<SeenRequest> Seen() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seen;
  }

 private:
  std::string m_host;
  httplib::SSLServer m_server;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<SeenRequest> m_seen;
};

// Points SSL_CERT_FILE at a bundle for as long as it lives.
class ScopedCaFile {
 public:
  explicit ScopedCaFile(const std::string& path) {
    if (const char* old = getenv("SSL_CERT_FILE")) m_old = old, m_had = true;
    setenv("SSL_CERT_FILE", path.c_str(), 1);
  }
  ~ScopedCaFile() {
    if (m_had) setenv("SSL_CERT_FILE", m_old.c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
  }

 private:
  std::string m_old;
  bool m_had = false;
};

}  // namespace gat::testing

// End-to-end support on Windows (under Wine), the collector side (the host
// side is e2e_host_win.cpp): the collectors run outside
// Wine, started by CTest fixtures that write each one's port into a folder
// named by GAT_E2E_COLLECTORS (a Unix path, reached through Wine's Z: drive):
//   trusted/    its CA is in the prefix's Root store
//   untrusted/  its CA is not
//   idle/       trusted, closes a kept-alive connection after a second idle
// A test empties the shared collector and clears its fault rules when it
// takes it, and reads what arrived over HTTPS with the system HTTP client.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "e2e_support.h"
#include "platform/http_client.h"
#include "text/utf16.h"

namespace gat::testing {

namespace fs = std::filesystem;

fs::path FromUnix(const std::string& path) {
  if (path.empty() || path.front() != '/') return fs::path(path);
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return fs::path(windows);
}

namespace {

fs::path FixtureDir(const char* which) {
  const char* root = std::getenv("GAT_E2E_COLLECTORS");
  if (!root || !*root) throw std::runtime_error("GAT_E2E_COLLECTORS is not set: run the tests through CTest");
  return FromUnix(root) / which;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FixtureCollector final : public Collector {
 public:
  FixtureCollector(const char* which, bool trusted) : m_dir(FixtureDir(which)) {
    m_port = std::atoi(ReadFile(m_dir / "port").c_str());
    if (m_port <= 0) throw std::runtime_error("no collector port in " + m_dir.string());
    // Only the trusted one can be asked; the other refuses every handshake.
    if (trusted) {
      Request(u"DELETE", "/hits");
      Control("reset=1");
    }
  }

  int Port() const override { return m_port; }
  std::string Host() const override { return "localhost"; }
  std::string Log() const override { return ReadFile(m_dir / "log"); }

  void Control(const std::string& query) override {
    if (Request(u"POST", "/control?" + query).first != 200)
      throw std::runtime_error("control request failed: " + query);
  }

  std::vector<collector::StoredHit> Hits() override {
    const auto [status, body] = Request(u"GET", "/hits");
    if (status != 200) throw std::runtime_error("cannot list the collector's hits");
    std::vector<collector::StoredHit> hits;
    for (const auto& item : nlohmann::json::parse(body)) {
      collector::StoredHit hit;
      hit.id = item.at("id").get<std::int64_t>();
      hit.receivedAt = item.at("receivedAt").get<std::string>();
      hit.method = item.at("method").get<std::string>();
      hit.target = item.at("target").get<std::string>();
      hit.headers = item.at("headers").get<std::string>();
      hit.body = item.at("body").get<std::string>();
      hit.valid = item.at("valid").get<bool>();
      hit.kind = item.at("kind").get<std::string>();
      hit.messages = item.at("messages").dump();
      if (item.contains("event")) hit.event = item.at("event").get<std::string>();
      hits.push_back(std::move(hit));
    }
    return hits;
  }

 private:
  std::pair<std::uint64_t, std::string> Request(std::u16string_view verb, const std::string& target) {
    if (!m_session) {
      m_session = platform::CreateSystemInternetSession(u"gat-e2e", 0, platform::kInternetOpenTypeDirect, 0);
    }
    auto connection = m_session->GetHttpConnection(platform::Utf8ToUtf16(Host()), 0, static_cast<std::uint16_t>(m_port),
                                                   nullptr, nullptr);
    auto request = connection->OpenRequest(verb, platform::Utf8ToUtf16(target), u"", 0, nullptr, u"HTTP/1.1",
                                           platform::kInternetFlagSecure | platform::kInternetFlagNoAutoRedirect);
    request->SendRequest();
    std::uint64_t status = 0;
    request->QueryInfoNumber(platform::kHttpQueryStatusCode, status);
    std::string body;
    char buffer[16384];
    while (std::size_t n = request->Read(buffer, sizeof buffer)) body.append(buffer, n);
    return {status, body};
  }

  fs::path m_dir;
  int m_port = 0;
  std::unique_ptr<platform::InternetSession> m_session;
};

}  // namespace

std::size_t CopiesWhenTheServerHangsUp() { return 2; }
const char* DiagnosticLogFolderVariable() { return "LOCALAPPDATA"; }
bool CollectorsStopWithTheirObject() { return false; }

std::unique_ptr<Collector> StartCollector(const fs::path&, const std::string&, bool trusted) {
  return std::make_unique<FixtureCollector>(trusted ? "trusted" : "untrusted", trusted);
}

std::unique_ptr<Collector> StartIdleLimitedCollector(const fs::path&, const std::string&) {
  return std::make_unique<FixtureCollector>("idle", true);
}

}  // namespace gat::testing

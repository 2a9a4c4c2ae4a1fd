// End-to-end support on Linux, the collector side (the host side is
// e2e_host_posix.cpp): a collector child process per test, read through its
// SQLite database; the CA reaches libcurl through SSL_CERT_FILE.
#include <stdexcept>

#include "collector_process.h"
#include "e2e_support.h"
#include "support/test_platform.h"

namespace gat::testing {
namespace {

namespace fs = std::filesystem;

class ChildCollector final : public Collector {
 public:
  ChildCollector(const fs::path& scratch, const std::string& tag, bool trusted, std::vector<std::string> args = {})
      : m_process(GAT_COLLECTOR_BINARY, (scratch / "collector").string(), tag, std::move(args)),
        m_bundle("SSL_CERT_FILE", trusted ? m_process.CaFile() : std::string("/etc/ssl/certs/ca-certificates.crt")) {}

  int Port() const override { return m_process.Port(); }
  std::string Host() const override { return "127.0.0.1"; }
  std::string Log() const override { return m_process.Log(); }
  void Control(const std::string& query) override { m_process.Control(query); }
  std::vector<collector::StoredHit> Hits() override { return m_process.Hits(); }

 private:
  CollectorProcess m_process;
  ScopedEnv m_bundle;  // libcurl trusts the collector's CA, or only the system's
};

}  // namespace

fs::path FromUnix(const std::string& path) { return path; }

std::size_t CopiesWhenTheServerHangsUp() { return 2; }
const char* DiagnosticLogFolderVariable() { return "XDG_STATE_HOME"; }
bool CollectorsStopWithTheirObject() { return true; }

std::unique_ptr<Collector> StartCollector(const fs::path& scratch, const std::string& tag, bool trusted) {
  return std::make_unique<ChildCollector>(scratch, tag, trusted);
}

std::unique_ptr<Collector> StartIdleLimitedCollector(const fs::path& scratch, const std::string& tag) {
  std::vector<std::string> args = {"--keep-alive-s", std::to_string(kCollectorIdleLimitSeconds)};
  return std::make_unique<ChildCollector>(scratch, tag, true, std::move(args));
}

}  // namespace gat::testing

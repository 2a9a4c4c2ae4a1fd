// End-to-end support on Linux: a collector child process per test, read
// through its SQLite database; the CA reaches libcurl through SSL_CERT_FILE.
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "collector_process.h"
#include "e2e_support.h"

namespace gat::testing {
namespace {

namespace fs = std::filesystem;

// SSL_CERT_FILE names bundle for the life of the object.
class CaBundle {
 public:
  explicit CaBundle(const std::string& bundle) {
    if (const char* old = getenv("SSL_CERT_FILE")) m_old = old;
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  }
  ~CaBundle() {
    if (m_old) setenv("SSL_CERT_FILE", m_old->c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
  }
  CaBundle(const CaBundle&) = delete;
  CaBundle& operator=(const CaBundle&) = delete;

 private:
  std::optional<std::string> m_old;
};

class ChildCollector final : public Collector {
 public:
  ChildCollector(const fs::path& scratch, const std::string& tag, bool trusted)
      : m_process(GAT_COLLECTOR_BINARY, (scratch / "collector").string(), tag),
        m_bundle(trusted ? m_process.CaFile() : std::string("/etc/ssl/certs/ca-certificates.crt")) {}

  int Port() const override { return m_process.Port(); }
  std::string Host() const override { return "127.0.0.1"; }
  std::string Log() const override { return m_process.Log(); }
  void Control(const std::string& query) override { m_process.Control(query); }
  std::vector<collector::StoredHit> Hits() override { return m_process.Hits(); }

 private:
  CollectorProcess m_process;
  CaBundle m_bundle;
};

}  // namespace

fs::path FromUnix(const std::string& path) { return path; }

fs::path MakeScratch() {
  char pattern[] = "/tmp/gat-e2e-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  return pattern;
}

void RemoveScratch(const fs::path& root) {
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

void PrepareMachine(const fs::path& root) {
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("GATRACKER_MACHINE_DIR", (root / "machine").c_str(), 1);
  // The collector is on loopback: never through a proxy from the environment.
  setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
}

std::unique_ptr<Collector> StartCollector(const fs::path& scratch, const std::string& tag, bool trusted) {
  return std::make_unique<ChildCollector>(scratch, tag, trusted);
}

fs::path PrepareHostExecutable(const fs::path& dir) {
  const fs::path exe = dir / "e2e-host";
  std::ofstream(exe) << "";
  std::ofstream(exe.string() + ".version") << "[VarFileInfo]\nTranslation=0409 04b0\n"
                                              "[StringFileInfo\\040904b0]\nProductName=Editor Pro\n"
                                              "ProductVersion=2.1.0.7\n";
  return exe;
}

int RunSampleHost(const fs::path& dir, const Collector& collector) {
  fs::copy_file(GAT_SAMPLE_HOST_BINARY, dir / "gat-sample-host", fs::copy_options::overwrite_existing);
  const char* bundle = getenv("SSL_CERT_FILE");
  const std::string command = "cd '" + dir.string() + "' && SSL_CERT_FILE='" + (bundle ? bundle : "") +
                              "' ./gat-sample-host --library '" + GAT_LIBRARY_FILE + "' --linger-ms 500 > host.log 2>&1";
  (void)collector;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace gat::testing

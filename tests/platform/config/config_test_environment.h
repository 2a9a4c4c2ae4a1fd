#pragma once
// A private world for one test case: a temporary directory with HOME,
// XDG_CONFIG_HOME and GATRACKER_MACHINE_DIR pointed into it, the executable
// path seam pointed at <dir>/app/host, and the process-wide caches of the
// settings and identity routines cleared before and after. The real user's
// and machine's stores are never touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config/identity.h"
#include "config/tracker_config.h"
#include "platform/module_path.h"
#include "platform/posix/registry_posix.h"
#include "platform/registry.h"
#include "text/utf16.h"
#include "support/scoped_env.h"

namespace gat::testing {

namespace fs = std::filesystem;

inline std::u16string& FakeExecutable() {
  static std::u16string path;
  return path;
}
inline std::u16string FakeExecutableProvider() { return FakeExecutable(); }

inline void WriteFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::u16string U(const fs::path& p) { return platform::Utf8ToUtf16(p.string()); }
inline std::string N(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

class ConfigEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "gatcfg.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    m_home.emplace("HOME", (m_root / "home").string());
    m_xdg.emplace("XDG_CONFIG_HOME", (m_root / "home/.config").string());
    m_machine.emplace("GATRACKER_MACHINE_DIR", (m_root / "machine").string());
    fs::create_directories(m_root / "home");
    fs::create_directories(AppDir());
    WriteFile(Executable(), "#!/bin/false\n");
    FakeExecutable() = U(Executable());
    m_previousProvider = platform::SetExecutablePathProviderForTesting(&FakeExecutableProvider);
    m_previousBusy = platform::SetRegistryBusyTimeoutForTesting(100);
    ResetConfigCachesForTesting();
    ResetIdentityCachesForTesting();
  }
  void TearDown() override {
    ResetConfigCachesForTesting();
    ResetIdentityCachesForTesting();
    platform::SetRegistryBusyTimeoutForTesting(m_previousBusy);
    platform::SetExecutablePathProviderForTesting(m_previousProvider);
    m_machine.reset();
    m_xdg.reset();
    m_home.reset();
    std::error_code ec;
    fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_root, ec);
  }

  fs::path Root() const { return m_root; }
  fs::path AppDir() const { return m_root / "app"; }
  fs::path Executable() const { return AppDir() / "host"; }
  fs::path InstallCfg() const { return AppDir() / "install.cfg"; }
  fs::path MachineStore() const { return m_root / "machine/registry.db"; }
  fs::path UserStore() const { return m_root / "home/.config/gatracker/registry.db"; }

  // Makes the machine store impossible to create: its directory would lie
  // below a regular file (this holds even for root).
  void BlockMachineStore() {
    WriteFile(m_root / "blocker", "x");
    m_machine.reset();
    m_machine.emplace("GATRACKER_MACHINE_DIR", (m_root / "blocker/machine").string());
  }

 private:
  fs::path m_root;
  std::optional<ScopedEnv> m_home, m_xdg, m_machine;
  platform::ExecutablePathProvider m_previousProvider = nullptr;
  std::uint32_t m_previousBusy = 0;
};

}  // namespace gat::testing

#pragma once
// A private world for one test case: a temporary directory that holds the
// registry's stores (support/test_stores.h), the executable path seam
// pointed at <dir>/app/host, and the process-wide caches of the settings and
// identity routines cleared before and after. The real user's and machine's
// stores are never touched. A child process of the test (StartChild with
// ChildEnvironment()) works in its parent's directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config/identity.h"
#include "config/tracker_config.h"
#include "platform/module_path.h"
#include "platform/registry.h"
#include "support/test_platform.h"
#include "support/test_stores.h"
#include "text/utf16.h"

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
  static constexpr char kChildRootVariable[] = "GAT_TEST_CONFIG_ROOT";

  void SetUp() override {
    if (ChildRole()) {
      const std::optional<std::string> inherited = GetEnv(kChildRootVariable);
      ASSERT_TRUE(inherited) << "a child needs its parent's directory";
      m_root = *inherited;
    } else {
      m_temp.emplace("gatcfg.");
      ASSERT_TRUE(m_temp->Valid());
      m_root = m_temp->Path();
    }
    m_stores.emplace(m_root);
    fs::create_directories(AppDir());
    if (!ChildRole()) WriteFile(Executable(), "#!/bin/false\n");
    FakeExecutable() = U(Executable());
    m_previousProvider = platform::SetExecutablePathProviderForTesting(&FakeExecutableProvider);
    m_previousBusy = SetStoreBusyTimeout(100);
    ResetConfigCachesForTesting();
    ResetIdentityCachesForTesting();
  }
  void TearDown() override {
    ResetConfigCachesForTesting();
    ResetIdentityCachesForTesting();
    SetStoreBusyTimeout(m_previousBusy);
    platform::SetExecutablePathProviderForTesting(m_previousProvider);
    m_stores.reset();
    m_temp.reset();
  }

  // What a child process of the test needs to work in this test's directory.
  Environment ChildEnvironment() const { return {{kChildRootVariable, m_root.string()}}; }

  fs::path Root() const { return m_root; }
  fs::path AppDir() const { return m_root / "app"; }
  fs::path Executable() const { return AppDir() / "host"; }
  fs::path InstallCfg() const { return AppDir() / "install.cfg"; }
  fs::path MachineStore() const { return m_root / "machine/registry.db"; }
  fs::path UserStore() const { return m_root / "home/.config/gatracker/registry.db"; }

  // Makes the machine store impossible to create: its directory would lie
  // below a regular file (this holds even for root).
  void BlockMachineStore() { m_stores->BlockMachineStore(); }
  // Empties a store, on every backend.
  void ClearMachineStore() { m_stores->ClearMachineStore(); }
  void ClearUserStore() { m_stores->ClearUserStore(); }

 private:
  fs::path m_root;
  std::optional<TempDirectory> m_temp;
  std::optional<PrivateStores> m_stores;
  platform::ExecutablePathProvider m_previousProvider = nullptr;
  std::uint32_t m_previousBusy = 0;
};

}  // namespace gat::testing

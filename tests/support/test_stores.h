#pragma once
// The platform's persistent stores, kept out of the real ones for a test:
// the registry's two roots (the user's and the machine's store) live under
// a directory of the test for as long as a PrivateStores object does. One
// implementation per backend, chosen by tests/support/support.cmake
// (posix/test_stores_posix.cpp, win/test_stores_win.cpp). Needs
// gat_platform_config.
#include <cstdint>
#include <filesystem>
#include <memory>

namespace gat::testing {

class PrivateStores {
 public:
  // Points both roots into `root` (which must exist); they start empty.
  explicit PrivateStores(const std::filesystem::path& root);
  ~PrivateStores();
  PrivateStores(const PrivateStores&) = delete;
  PrivateStores& operator=(const PrivateStores&) = delete;

  // Makes the machine store impossible to create or open for writing from now on.
  void BlockMachineStore();

  // Empties the machine's or the user's store (as if it had never been made).
  void ClearMachineStore();
  void ClearUserStore();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Holds the machine store against every other writer (a lock another
// process could hold) while the result lives; null when the store cannot be
// held, or where the backend has no such lock.
std::shared_ptr<void> HoldMachineStore();

// How long a registry call waits for a store that another writer holds
// (where the backend waits at all); returns the previous value.
std::uint32_t SetStoreBusyTimeout(std::uint32_t milliseconds);

}  // namespace gat::testing

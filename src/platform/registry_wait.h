#pragma once
// The wait of the registry (platform/registry.h) for stores that another
// connection keeps locked, apart from the registry's declarations so that
// code which only bounds that wait need not see them.
namespace gat::platform {

// Bounds the time the calling thread waits for stores that other
// connections keep locked. Without a scope, each call waits up to the busy
// time-out (2000 ms) on its own. While a scope lives on a thread, all the
// calls it makes share one such wait: together they wait at most one busy
// time-out, counted from the scope's start; past it a locked store fails
// at once with ERROR_BUSY. A nested scope shares the outermost one's wait.
// Windows: no call waits for another writer; the scope changes nothing.
class RegistryWaitScope {
 public:
  RegistryWaitScope() noexcept;
  ~RegistryWaitScope();
  RegistryWaitScope(const RegistryWaitScope&) = delete;
  RegistryWaitScope& operator=(const RegistryWaitScope&) = delete;
};

}  // namespace gat::platform

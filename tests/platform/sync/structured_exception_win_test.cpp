// What only the Win32 backend of the guarded calls has: the exception codes
// Windows raises, faults on threads the system started, and faults that
// other code handles itself.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "fault_helpers.h"
#include "platform/structured_exception.h"
#include "platform/thread.h"
#include "platform/win/windows_api.h"

namespace gat::platform {
namespace {

__attribute__((noinline)) void WriteProtectedPage() {
  void* memory = ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
  *static_cast<volatile char*>(memory) = 1;
}

TEST(CallGuardedWin, ReportsTheCodesWindowsRaises) {
  struct Row {
    const char* name;
    void (*fault)();
    DWORD code;
  };
  const Row rows[] = {
      {"null-pointer write", [] { WriteThroughNull(); }, EXCEPTION_ACCESS_VIOLATION},
      {"write to a read-only page", [] { WriteProtectedPage(); }, EXCEPTION_ACCESS_VIOLATION},
      {"integer division by zero", [] { DivideByZero(); }, EXCEPTION_INT_DIVIDE_BY_ZERO},
      {"illegal instruction", [] { __builtin_trap(); }, EXCEPTION_ILLEGAL_INSTRUCTION},
      {"stack overflow", [] { (void)Recurse(0); }, EXCEPTION_STACK_OVERFLOW},
  };
  for (int round = 0; round < 2; ++round) {  // a recovered thread faults again, the stack guard included
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      ExpectFaultCaught(row.fault, row.code);
    }
  }
  // C++ exceptions, raised by GCC as SEH exceptions too, still unwind to
  // their handlers once the vectored handler is in place.
  bool unwound = false;
  try {
    struct Flag {
      bool& set;
      ~Flag() { set = true; }
    } flag{unwound};
    throw std::runtime_error("plain");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(unwound);
}

TEST(CallGuardedWin, FaultsOnThreadsOfTheSystemAreCaughtToo) {
  std::uint32_t caughtCode = 0;
  Thread thread = Thread::CreateSuspended(
      [](void* out) -> std::uint32_t {
        std::uint32_t result = 0;
        CaughtException caught;
        CallGuarded(
            []() -> std::uint32_t {
              WriteThroughNull();
              return 0;
            },
            result, caught);
        *static_cast<std::uint32_t*>(out) = caught.code;
        return 7;
      },
      &caughtCode);
  ASSERT_TRUE(thread);
  ASSERT_TRUE(thread.Resume());
  ASSERT_EQ(thread.Wait(kInfinite), kWaitObject0);
  std::uint32_t exitCode = 0;
  ASSERT_TRUE(thread.GetExitCode(exitCode));
  EXPECT_EQ(exitCode, 7u);
  EXPECT_EQ(caughtCode, kExceptionAccessViolation);
}

// A fault that another module raises and handles itself (kernel32's
// IsBadReadPtr catches its own access violation) is left to that module:
// the guard takes only faults of this library's code.
TEST(CallGuardedWin, AFaultOtherCodeHandlesItselfIsLeftToIt) {
  std::uint32_t result = 0;
  CaughtException caught;
  EXPECT_TRUE(CallGuarded(
      []() -> std::uint32_t {
        // The answer of IsBadReadPtr is the point here, deprecated or not.
        return ::IsBadReadPtr(reinterpret_cast<const void*>(std::uintptr_t{0x10}), 4) ? 1 : 0;
      },
      result, caught))
      << "code 0x" << std::hex << caught.code;
  EXPECT_EQ(result, 1u);
}

}  // namespace
}  // namespace gat::platform

// Structured exceptions on POSIX: the signal of each fault, the C library's
// forced unwinding, alternate signal stacks, and the handlers that were
// there before.
#include "platform/posix/structured_exception_posix.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "fault_helpers.h"
#include "platform/structured_exception.h"
#include "platform/thread.h"

namespace gat::platform {
namespace {

__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) void WriteProtectedPage() {
  const long page = sysconf(_SC_PAGESIZE);
  void* memory = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile char*>(memory) = 1;
}

TEST(CallGuarded, AnExceptionLeavesNoFaultSignal) {
  std::uint32_t result = 0;
  CaughtException caught;
  EXPECT_FALSE(CallGuarded(
      []() -> std::uint32_t {
        WriteThroughNull();
        return 0;
      },
      result, caught));
  EXPECT_EQ(LastGuardedFaultSignal(), SIGSEGV);
  EXPECT_FALSE(CallGuarded([]() -> std::uint32_t { throw 5; }, result, caught));
  EXPECT_EQ(LastGuardedFaultSignal(), 0);
  EXPECT_TRUE(CallGuarded([] { return 1u; }, result, caught));
  EXPECT_EQ(LastGuardedFaultSignal(), 0);
}

// The C library's forced unwinding (pthread_exit, cancellation) is not
// caught: it passes through, destructors run, and the thread ends.
TEST(CallGuarded, LetsTheForcedUnwindingOfThreadEndPass) {
  struct Context {
    bool returned = false;
    bool destroyed = false;
  } context;
  Thread thread = Thread::CreateSuspended(
      [](void* raw) -> std::uint32_t {
        auto* c = static_cast<Context*>(raw);
        std::uint32_t result = 0;
        CaughtException caught;
        CallGuarded(
            [c]() -> std::uint32_t {
              struct Flag {
                bool* flag;
                ~Flag() { *flag = true; }
              } flag{&c->destroyed};
              pthread_exit(nullptr);
            },
            result, caught);
        c->returned = true;
        return 1;
      },
      &context);
  ASSERT_TRUE(thread);
  thread.Resume();
  ASSERT_EQ(thread.Wait(5000), kWaitObject0);
  EXPECT_TRUE(context.destroyed);
  EXPECT_FALSE(context.returned);
}

// The fault of each kind and the signal that reported it.
TEST(CallGuarded, RecoversFromHardwareFaultsAndKnowsTheirSignals) {
  struct Row {
    const char* name;
    void (*fault)();
    bool available;
    std::uint32_t code;
    int signal;
  };
  const Row rows[] = {
      {"null-pointer write", [] { WriteThroughNull(); }, true, kExceptionAccessViolation, SIGSEGV},
      {"write to a read-only page", [] { WriteProtectedPage(); }, true, kExceptionAccessViolation, SIGSEGV},
      {"integer division by zero", [] { DivideByZero(); }, kDivisionTraps, kExceptionIntegerDivideByZero, SIGFPE},
      {"illegal instruction", [] { IllegalInstruction(); }, true, kExceptionIllegalInstruction, SIGILL},
      {"stack overflow", [] { (void)Recurse(0); }, true, kExceptionAccessViolation, SIGSEGV},
  };
  for (int round = 0; round < 2; ++round) {  // a recovered thread can fault again
    for (const Row& row : rows) {
      if (!row.available) continue;
      SCOPED_TRACE(row.name);
      ExpectFaultCaught(row.fault, row.code);
      EXPECT_EQ(LastGuardedFaultSignal(), row.signal);
    }
  }
}

// The outermost guarded call lends a thread without an alternate signal
// stack one for its duration; a stack the function sets up itself stays.
TEST(CallGuarded, LeavesTheThreadsOwnAlternateStack) {
  std::thread([] {
    stack_t before{};
    ASSERT_EQ(sigaltstack(nullptr, &before), 0);
    if ((before.ss_flags & SS_DISABLE) == 0) GTEST_SKIP() << "the thread already has an alternate stack";
    std::vector<char> own(64 * 1024);
    std::uint32_t result = 0;
    CaughtException caught;
    ASSERT_TRUE(CallGuarded(
        [&]() -> std::uint32_t {
          stack_t lent{};
          sigaltstack(nullptr, &lent);
          EXPECT_EQ(lent.ss_flags & SS_DISABLE, 0);
          stack_t mine{};
          mine.ss_sp = own.data();
          mine.ss_size = own.size();
          return static_cast<std::uint32_t>(sigaltstack(&mine, nullptr));
        },
        result, caught));
    EXPECT_EQ(result, 0u);
    stack_t after{};
    sigaltstack(nullptr, &after);
    EXPECT_EQ(after.ss_sp, own.data());
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
    // Without one of its own, the thread is left as it was.
    ASSERT_TRUE(CallGuarded([] { return 0u; }, result, caught));
    sigaltstack(nullptr, &after);
    EXPECT_NE(after.ss_flags & SS_DISABLE, 0);
  }).join();
}

// Outside a guarded call a fault goes to the handler that was there before
// (here one that exits with 42), or takes the default action; so does a
// fault signal that was sent rather than raised by the processor, which
// also stays ignored where it was ignored before.
TEST(CallGuardedDeathTest, FaultsOutsideAGuardAreNotSwallowed) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers own the fault signals";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct sigaction previous {};
        previous.sa_handler = [](int) { _exit(42); };
        sigemptyset(&previous.sa_mask);
        sigaction(SIGSEGV, &previous, nullptr);
        std::uint32_t r = 0;
        CaughtException c;
        CallGuarded([] { return 0u; }, r, c);  // installs the guard's handlers
        WriteThroughNull();
      },
      testing::ExitedWithCode(42), "");
  EXPECT_EXIT(
      {
        std::uint32_t r = 0;
        CaughtException c;
        CallGuarded([] { return 0u; }, r, c);
        WriteThroughNull();
      },
      testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(
      {
        std::uint32_t r = 0;
        CaughtException c;
        CallGuarded(
            []() -> std::uint32_t {
              raise(SIGBUS);
              return 0;
            },
            r, c);
      },
      testing::KilledBySignal(SIGBUS), "");
  // A one-shot handler that returns finds the default action in place when
  // the fault recurs.
  EXPECT_EXIT(
      {
        struct sigaction once {};
        once.sa_handler = [](int) {
          static int calls = 0;
          if (++calls > 1) _exit(3);
        };
        once.sa_flags = SA_RESETHAND;
        sigemptyset(&once.sa_mask);
        sigaction(SIGSEGV, &once, nullptr);
        std::uint32_t r = 0;
        CaughtException c;
        CallGuarded([] { return 0u; }, r, c);
        WriteThroughNull();
      },
      testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(
      {
        signal(SIGFPE, SIG_IGN);
        std::uint32_t r = 0;
        CaughtException c;
        CallGuarded(
            []() -> std::uint32_t {
              raise(SIGFPE);
              return 0;
            },
            r, c);  // stays ignored
        _exit(r == 0 ? 7 : 1);
      },
      testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace gat::platform

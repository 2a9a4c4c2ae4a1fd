#include "platform/posix/structured_exception_posix.h"
#include "platform/structured_exception.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace gat::platform {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#if defined(__x86_64__) || defined(__i386__)
constexpr bool kDivisionTraps = true;  // other processors return a value instead
#else
constexpr bool kDivisionTraps = false;
#endif

// The faults, kept out of the sanitizers' sight so that the processor
// reports them.
__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) void WriteThroughNull() {
  volatile int* volatile pointer = nullptr;
  *pointer = 1;
}

volatile int g_sink = 0;

__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) void DivideByZero() {
  volatile int zero = 0;
  g_sink = 10 / zero;
}

__attribute__((noinline)) void IllegalInstruction() { __builtin_trap(); }

__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) void WriteProtectedPage() {
  const long page = sysconf(_SC_PAGESIZE);
  void* memory = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile char*>(memory) = 1;
}

volatile int g_depthLimit = -1;  // never reached

__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) int Recurse(int depth) {
  if (depth == g_depthLimit) return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}

TEST(StructuredException, RaiseThrowsTheCodeAndFlags) {
  try {
    RaiseException(kExceptionAccessViolation, kExceptionNoncontinuable);
    FAIL() << "RaiseException returned";
  } catch (const StructuredException& e) {
    EXPECT_EQ(e.Code(), 0xC0000005u);
    EXPECT_EQ(e.Flags(), 1u);
    EXPECT_STREQ(e.what(), "structured exception 0xC0000005");
  }
  EXPECT_THROW(RaiseException(kExceptionInvalidDisposition), StructuredException);
}

TEST(CallGuarded, CatchesEveryExceptionThatEscapes) {
  struct Row {
    const char* name;
    std::uint32_t (*function)();
    bool returns;
    std::uint32_t value;  // the result, or the exception code
    std::uint32_t flags;
  };
  const Row rows[] = {
      {"normal return", [] { return 42u; }, true, 42, 0},
      {"raise, continuable", []() -> std::uint32_t { RaiseException(kExceptionInvalidHandle, 0); }, false,
       kExceptionInvalidHandle, 0},
      {"raise, non-continuable",
       []() -> std::uint32_t { RaiseException(kExceptionAccessViolation, kExceptionNoncontinuable); }, false,
       kExceptionAccessViolation, 1},
      {"std::runtime_error", []() -> std::uint32_t { throw std::runtime_error("x"); }, false, kExceptionCxx, 0},
      {"an int", []() -> std::uint32_t { throw 5; }, false, kExceptionCxx, 0},
      {"std::bad_alloc", []() -> std::uint32_t { throw std::bad_alloc(); }, false, kExceptionCxx, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint32_t result = 0;
    CaughtException caught;
    const bool returned = CallGuarded(row.function, result, caught);
    EXPECT_EQ(returned, row.returns);
    if (returned) {
      EXPECT_EQ(result, row.value);
    } else {
      EXPECT_EQ(caught.code, row.value);
      EXPECT_EQ(caught.flags, row.flags);
      EXPECT_EQ(LastGuardedFaultSignal(), 0);
    }
  }
}

TEST(CallGuarded, DestructorsRunWhenACppExceptionEscapes) {
  int destroyed = 0;
  struct Counter {
    int* count;
    ~Counter() { ++*count; }
  };
  std::uint32_t result = 0;
  CaughtException caught;
  EXPECT_FALSE(CallGuarded(
      [&]() -> std::uint32_t {
        Counter c{&destroyed};
        throw std::logic_error("y");
      },
      result, caught));
  EXPECT_EQ(destroyed, 1);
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

TEST(CallGuarded, RecoversFromHardwareFaults) {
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
      {"integer division by zero", [] { DivideByZero(); }, kDivisionTraps, kExceptionIntegerDivideByZero,
       SIGFPE},
      {"illegal instruction", [] { IllegalInstruction(); }, true, kExceptionIllegalInstruction, SIGILL},
      {"stack overflow", [] { (void)Recurse(0); }, true, kExceptionAccessViolation, SIGSEGV},
  };
  for (int round = 0; round < 2; ++round) {  // a recovered thread can fault again
    for (const Row& row : rows) {
      if (!row.available) continue;
      SCOPED_TRACE(row.name);
      std::uint32_t result = 0;
      CaughtException caught;
      EXPECT_FALSE(CallGuarded(
          [&]() -> std::uint32_t {
            row.fault();
            return 1;
          },
          result, caught));
      EXPECT_EQ(caught.code, row.code);
      EXPECT_EQ(caught.flags, kExceptionNoncontinuable);
      EXPECT_EQ(LastGuardedFaultSignal(), row.signal);
    }
  }
}

TEST(CallGuarded, FaultGoesToTheInnermostGuardOfItsOwnThread) {
  std::uint32_t outerResult = 0, innerResult = 0;
  CaughtException outer, inner;
  bool innerReturned = true;
  EXPECT_TRUE(CallGuarded(
      [&]() -> std::uint32_t {
        innerReturned = CallGuarded(
            []() -> std::uint32_t {
              WriteThroughNull();
              return 0;
            },
            innerResult, inner);
        return 9;
      },
      outerResult, outer));
  EXPECT_FALSE(innerReturned);
  EXPECT_EQ(inner.code, kExceptionAccessViolation);
  EXPECT_EQ(outerResult, 9u);

  // Several threads fault at once; each guard catches its own.
  std::vector<std::thread> threads;
  std::atomic<int> caughtCount{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        std::uint32_t r = 0;
        CaughtException c;
        if (!CallGuarded([]() -> std::uint32_t { WriteThroughNull(); return 0; }, r, c) &&
            c.code == kExceptionAccessViolation) {
          ++caughtCount;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(caughtCount.load(), 200);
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
        CallGuarded([]() -> std::uint32_t { raise(SIGBUS); return 0; }, r, c);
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
        CallGuarded([]() -> std::uint32_t { raise(SIGFPE); return 0; }, r, c);  // stays ignored
        _exit(r == 0 ? 7 : 1);
      },
      testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace gat::platform

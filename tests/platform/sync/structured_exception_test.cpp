// Structured exceptions: what every backend catches (its own exceptions,
// C++ exceptions, hardware faults of the calling thread).
#include "platform/structured_exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fault_helpers.h"

namespace gat::platform {
namespace {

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

// (A stack overflow is a fault too, but its code is the backend's: the
// POSIX test has it.)
TEST(CallGuarded, RecoversFromHardwareFaults) {
  struct Row {
    const char* name;
    void (*fault)();
    bool available;
    std::uint32_t code;
  };
  const Row rows[] = {
      {"null-pointer write", [] { WriteThroughNull(); }, true, kExceptionAccessViolation},
      {"integer division by zero", [] { DivideByZero(); }, kDivisionTraps, kExceptionIntegerDivideByZero},
      {"illegal instruction", [] { IllegalInstruction(); }, true, kExceptionIllegalInstruction},
  };
  for (int round = 0; round < 2; ++round) {  // a recovered thread can fault again
    for (const Row& row : rows) {
      if (!row.available) continue;
      SCOPED_TRACE(row.name);
      ExpectFaultCaught(row.fault, row.code);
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
        if (!CallGuarded(
                []() -> std::uint32_t {
                  WriteThroughNull();
                  return 0;
                },
                r, c) &&
            c.code == kExceptionAccessViolation) {
          ++caughtCount;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(caughtCount.load(), 200);
}

}  // namespace
}  // namespace gat::platform

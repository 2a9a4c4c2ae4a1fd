// A test program that crashes outside every guard. The build registers it
// as a test that must fail: it proves that a crash under Wine is reported
// as a failure (see test_main_win.cpp).
#include <gtest/gtest.h>

namespace {

__attribute__((noinline)) void WriteThroughNull() {
  volatile int* volatile pointer = nullptr;
  *pointer = 1;
}

TEST(UnhandledCrash, EndsTheProgramWithAFailure) {
  WriteThroughNull();
  SUCCEED() << "not reached";
}

}  // namespace

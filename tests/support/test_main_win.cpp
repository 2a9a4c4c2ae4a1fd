// The GoogleTest main of the Windows tree. An exception that no handler
// takes (a crash outside every guard) ends the process at once with the
// exception code as its exit code: without this, Wine sometimes lets a
// crashed test program exit with 0, and a crash would pass as success. No
// error dialog is shown either.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/win/windows_api.h"

namespace {

LONG WINAPI EndOnUnhandledException(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  std::fprintf(stderr, "unhandled exception 0x%08lX: the test program ends\n", static_cast<unsigned long>(code));
  std::fflush(stderr);
  // Wine hands the low byte of the exit code to Linux: it must not be 0.
  ::TerminateProcess(::GetCurrentProcess(), (code & 0xFFu) != 0 ? code : 1u);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(&EndOnUnhandledException);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

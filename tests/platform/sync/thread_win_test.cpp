// What only the Win32 backend of the threads has: a system thread with its
// id, exit code and description.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/thread.h"
#include "platform/win/windows_api.h"

namespace gat::platform {
namespace {

TEST(ThreadWin, IsASystemThreadWithItsIdAndDescription) {
  static std::atomic<DWORD> seenId;
  Thread thread = Thread::CreateSuspended(
      [](void*) -> std::uint32_t {
        seenId = ::GetCurrentThreadId();
        return 0;
      },
      nullptr);
  ASSERT_TRUE(thread);
  const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(thread.NativeValue()));
  EXPECT_EQ(::GetThreadId(handle), thread.Id());
  DWORD code = 0;
  ASSERT_TRUE(::GetExitCodeThread(handle, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  auto getter = reinterpret_cast<GetThreadDescriptionFn>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (getter != nullptr) {
    // Not cut short as on Linux, and any UTF-16 text.
    const std::u16string name = u"gatracker tracking thread \u00e9";
    ASSERT_TRUE(thread.SetName(name));
    PWSTR text = nullptr;
    ASSERT_TRUE(SUCCEEDED(getter(handle, &text)));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), name);
    ::LocalFree(text);
  }
  ASSERT_TRUE(thread.Resume());
  ASSERT_EQ(thread.Wait(kInfinite), kWaitObject0);
  EXPECT_EQ(seenId.load(), thread.Id());
}

}  // namespace
}  // namespace gat::platform

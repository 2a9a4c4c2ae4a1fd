// What only the Win32 backend of the sync, thread and message services
// has: the system objects behind them, the exception codes Windows reports,
// thread descriptions, and a window message queue shared with the host.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "fault_helpers.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/message_queue.h"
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
        CallGuarded([]() -> std::uint32_t { WriteThroughNull(); return 0; }, result, caught);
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

// A message-only window of the calling thread with its own window procedure,
// gone with the object.
class MessageWindow {
 public:
  MessageWindow(const wchar_t* className, WNDPROC procedure) {
    m_class.lpfnWndProc = procedure;
    m_class.hInstance = ::GetModuleHandleW(nullptr);
    m_class.lpszClassName = className;
    if (::RegisterClassW(&m_class) == 0) return;
    m_window = ::CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, m_class.hInstance, nullptr);
  }
  ~MessageWindow() {
    if (m_window != nullptr) ::DestroyWindow(m_window);
    ::UnregisterClassW(m_class.lpszClassName, m_class.hInstance);
  }
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  HWND Handle() const { return m_window; }

 private:
  WNDCLASSW m_class{};
  HWND m_window = nullptr;
};

TEST(MessageQueueWin, ServesTheHostsWindowsAndKeepsItsQuitRequest) {
  EnsureThreadMessageQueue();
  static int windowMessages;
  windowMessages = 0;
  const MessageWindow host(L"gatracker-test-window", [](HWND window, UINT message, WPARAM w, LPARAM l) -> LRESULT {
    if (message == WM_APP) ++windowMessages;
    return ::DefWindowProcW(window, message, w, l);
  });
  HWND window = host.Handle();
  ASSERT_NE(window, nullptr);

  static int callbacks;
  callbacks = 0;
  ASSERT_TRUE(::PostMessageW(window, WM_APP, 0, 0));
  ASSERT_TRUE(PostThreadCallback(CurrentThreadId(), [](void*) { ++callbacks; }, nullptr));
  ::PostQuitMessage(3);
  EXPECT_EQ(PendingThreadCallbacks(CurrentThreadId()), 1u);
  EXPECT_EQ(DispatchThreadCallbacks(), 1u);
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(windowMessages, 1);
  EXPECT_EQ(PendingThreadCallbacks(CurrentThreadId()), 0u);

  // The host's quit request is still there for its own loop.
  MSG msg;
  ASSERT_TRUE(::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
}

// The stop sequence's wait: what another thread posts runs at once, and a
// message sent to one of the thread's windows is answered at once, not after
// the slice. A thread message that carries a function where the library's
// wake-up is expected runs nothing.
TEST(MessageQueueWin, TheWaitServesCallbacksAndSentMessagesAsTheyCome) {
  EnsureThreadMessageQueue();
  const MessageWindow host(L"gatracker-test-wait-window", [](HWND window, UINT message, WPARAM w, LPARAM l) -> LRESULT {
    if (message == WM_APP + 1) return 42;
    return ::DefWindowProcW(window, message, w, l);
  });
  HWND window = host.Handle();
  ASSERT_NE(window, nullptr);

  static std::atomic<int> forged;
  forged = 0;
  MessageCallback forgedCallback = [](void*) { ++forged; };
  for (const wchar_t* name : {L"gatracker.ThreadCallback", L"gatracker.ThreadCallbackWake"}) {
    ::PostThreadMessageW(::GetCurrentThreadId(), ::RegisterWindowMessageW(name),
                         reinterpret_cast<WPARAM>(forgedCallback), 0);
  }

  const std::uint32_t self = CurrentThreadId();
  static std::atomic<std::uint64_t> ranAt;
  ranAt = 0;
  std::atomic<std::uint64_t> answeredAt{0};
  LRESULT answer = 0;
  Event never = Event::Create(EventReset::kManual, false);
  ASSERT_TRUE(never);
  const std::uint64_t start = TickCount64();
  std::thread other([&] {
    SleepMs(100);
    PostThreadCallback(self, [](void*) { ranAt = TickCount64(); }, nullptr);
    DWORD_PTR result = 0;
    if (::SendMessageTimeoutW(window, WM_APP + 1, 0, 0, SMTO_NORMAL, 5000, &result)) answer = static_cast<LRESULT>(result);
    answeredAt = TickCount64();
  });
  EXPECT_EQ(WaitServingCallbacks(never, 3000), kWaitTimeout);
  other.join();
  EXPECT_NE(ranAt.load(), 0u);
  EXPECT_LT(ranAt.load() - start, 2000u);
  EXPECT_EQ(answer, 42);
  EXPECT_LT(answeredAt.load() - start, 2000u);
  EXPECT_EQ(forged.load(), 0);
  EXPECT_EQ(PendingThreadCallbacks(self), 0u);
}

}  // namespace
}  // namespace gat::platform

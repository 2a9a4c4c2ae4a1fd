// The Win32 message queue: a window message queue shared with the host.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/win/windows_api.h"

namespace gat::platform {
namespace {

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
  ASSERT_TRUE(PostThreadCallback(
      CurrentThreadId(), [](void*) { ++callbacks; }, nullptr));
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
    PostThreadCallback(
        self, [](void*) { ranAt = TickCount64(); }, nullptr);
    DWORD_PTR result = 0;
    if (::SendMessageTimeoutW(window, WM_APP + 1, 0, 0, SMTO_NORMAL, 5000, &result))
      answer = static_cast<LRESULT>(result);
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

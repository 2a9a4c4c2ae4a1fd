// Thread callbacks as window messages: a callback is posted with
// PostThreadMessageW as a message registered for this library (so that it
// cannot be mistaken for a host's own WM_APP message) and run when its
// thread drains the queue with PeekMessageW; every other message found there
// goes through TranslateMessage and DispatchMessageW as a message loop
// would, so that a host thread waiting inside the library keeps serving its
// windows. The system gives a thread its queue on its first message call
// and drops it, with what is still posted, when the thread ends.
//
// Win32 cannot count another thread's posted messages, so the number of
// callbacks waiting is counted beside the queue, per thread that made its
// queue through this service; the count goes when the thread ends.
#include "platform/message_queue.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/win/windows_api.h"

namespace gat::platform {
namespace {

UINT CallbackMessage() {
  static const UINT message = [] {
    const UINT registered = ::RegisterWindowMessageW(L"gatracker.ThreadCallback");
    return registered != 0 ? registered : static_cast<UINT>(WM_APP + 0x3A7);
  }();
  return message;
}

struct Counts {
  std::mutex lock;
  std::unordered_map<std::uint32_t, std::size_t> waiting;  // thread id -> callbacks posted, not yet run
};

// Never destroyed: threads may still end (and unregister) during exit.
Counts& TheCounts() {
  static Counts* counts = new Counts;
  return *counts;
}

// Registers the calling thread's count on first use and removes it when the
// thread ends.
struct Owner {
  std::uint32_t id = 0;
  ~Owner();
};

thread_local Owner t_owner;
thread_local bool t_ended = false;  // trivially destructible: readable to the very end

Owner::~Owner() {
  t_ended = true;
  if (id == 0) return;
  Counts& c = TheCounts();
  std::lock_guard<std::mutex> guard(c.lock);
  c.waiting.erase(id);
}

void MakeQueue() {
  MSG msg;
  ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // creates the queue
  if (t_ended || t_owner.id != 0) return;
  const std::uint32_t id = CurrentThreadId();
  {
    Counts& c = TheCounts();
    std::lock_guard<std::mutex> guard(c.lock);
    c.waiting.try_emplace(id, 0);
  }
  t_owner.id = id;
}

void Counted(std::uint32_t threadId, bool posted) {
  Counts& c = TheCounts();
  std::lock_guard<std::mutex> guard(c.lock);
  auto it = c.waiting.find(threadId);
  if (it == c.waiting.end()) return;
  if (posted) {
    ++it->second;
  } else if (it->second != 0) {
    --it->second;
  }
}

}  // namespace

void EnsureThreadMessageQueue() { MakeQueue(); }

bool PostThreadCallback(std::uint32_t threadId, MessageCallback callback, void* context) {
  if (callback == nullptr) return false;
  // Counted first, so that the owner, running it at once, never counts below
  // zero.
  Counted(threadId, true);
  if (::PostThreadMessageW(threadId, CallbackMessage(), reinterpret_cast<WPARAM>(callback),
                           reinterpret_cast<LPARAM>(context))) {
    return true;
  }
  Counted(threadId, false);
  return false;
}

std::size_t DispatchThreadCallbacks() {
  MakeQueue();
  const UINT callbackMessage = CallbackMessage();
  const std::uint32_t self = CurrentThreadId();
  std::size_t ran = 0;
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Meant for the host's own loop: put back once the queue is empty.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (msg.hwnd == nullptr && msg.message == callbackMessage) {
      Counted(self, false);
      reinterpret_cast<MessageCallback>(msg.wParam)(reinterpret_cast<void*>(msg.lParam));
      ++ran;
      continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return ran;
}

std::size_t PendingThreadCallbacks(std::uint32_t threadId) {
  Counts& c = TheCounts();
  std::lock_guard<std::mutex> guard(c.lock);
  auto it = c.waiting.find(threadId);
  return it == c.waiting.end() ? 0 : it->second;
}

}  // namespace gat::platform

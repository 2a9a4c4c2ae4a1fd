// Thread callbacks in a queue of this process: each thread that made its
// queue through this service has a list of (callback, context) pairs here,
// and a callback posted to it is appended there. The thread's window message
// queue only carries a wake-up, a message registered for this library with
// nothing in its parameters, so that a thread waiting with
// MsgWaitForMultipleObjectsEx runs the callback at once. Whatever another
// process posts to the thread runs nothing: a wake-up from outside finds no
// callback of its own, and the list is reachable only from inside.
//
// Every other message found while draining goes through TranslateMessage
// and DispatchMessageW as a message loop would, so that a host thread
// waiting inside the library keeps serving its windows (and the COM calls
// into its apartment, which arrive as messages).
//
// A thread's entry holds a handle to the thread, so that the id stays the
// thread's while the entry exists; an entry whose thread has ended is
// removed when it is next met, with the callbacks still in it unrun. No
// thread-local object with a destructor is used: the runtime would keep the
// DLL loaded until every thread that touched it had ended.
#include "platform/message_queue.h"

#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"
#include "platform/win/windows_api.h"

namespace gat::platform {
namespace {

UINT WakeMessage() {
  static const UINT message = [] {
    const UINT registered = ::RegisterWindowMessageW(L"gatracker.ThreadCallbackWake");
    return registered != 0 ? registered : static_cast<UINT>(WM_APP + 0x3A7);
  }();
  return message;
}

struct Queue {
  HANDLE thread = nullptr;  // SYNCHRONIZE access
  std::deque<std::pair<MessageCallback, void*>> items;
};

struct Registry {
  std::mutex lock;
  std::unordered_map<std::uint32_t, Queue> queues;  // by thread id
};

// Never destroyed: the unload's stop, run by a static destructor, may still
// serve the queue after the other statics have gone. (A library unloaded
// and loaded again leaves the handles of the host threads that used it.)
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

bool Ended(const Queue& queue) { return ::WaitForSingleObject(queue.thread, 0) == WAIT_OBJECT_0; }

// The live queue of thread id, or null; a queue whose thread has ended goes.
// Called under the registry's lock.
Queue* LiveQueue(Registry& r, std::uint32_t id) {
  auto it = r.queues.find(id);
  if (it == r.queues.end()) return nullptr;
  if (!Ended(it->second)) return &it->second;
  ::CloseHandle(it->second.thread);
  r.queues.erase(it);
  return nullptr;
}

// The calling thread's system queue and its entry here. False when the
// thread's handle cannot be had (the thread then has no queue).
bool MakeQueue() {
  MSG msg;
  ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // creates the system queue
  const std::uint32_t id = CurrentThreadId();
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (LiveQueue(r, id) != nullptr) return true;
  // A new thread: the entries of threads that have ended go now, so that
  // the registry holds no more entries than there are threads.
  for (auto it = r.queues.begin(); it != r.queues.end();) {
    if (Ended(it->second)) {
      ::CloseHandle(it->second.thread);
      it = r.queues.erase(it);
    } else {
      ++it;
    }
  }
  HANDLE self = ::OpenThread(SYNCHRONIZE, FALSE, ::GetCurrentThreadId());
  if (self == nullptr) return false;
  try {
    r.queues[id].thread = self;
  } catch (...) {
    ::CloseHandle(self);
    throw;
  }
  return true;
}

// Takes the oldest callback of the calling thread's queue.
bool TakeOldest(std::uint32_t self, std::pair<MessageCallback, void*>& item) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  Queue* queue = LiveQueue(r, self);
  if (queue == nullptr || queue->items.empty()) return false;
  item = queue->items.front();
  queue->items.pop_front();
  return true;
}

// Drains the system queue: wake-ups are dropped, WM_QUIT is put back for
// the host's own loop, everything else is dispatched.
void ServeMessages() {
  const UINT wake = WakeMessage();
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (msg.hwnd == nullptr && msg.message == wake) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

void EnsureThreadMessageQueue() { MakeQueue(); }

bool PostThreadCallback(std::uint32_t threadId, MessageCallback callback, void* context) {
  if (callback == nullptr) return false;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    Queue* queue = LiveQueue(r, threadId);
    if (queue == nullptr) return false;
    queue->items.emplace_back(callback, context);
  }
  // Only a wake-up: a full system queue (or a thread that has just ended)
  // loses it, never the callback, which runs at the thread's next drain.
  ::PostThreadMessageW(threadId, WakeMessage(), 0, 0);
  return true;
}

std::size_t DispatchThreadCallbacks() {
  if (!MakeQueue()) return 0;
  ServeMessages();
  const std::uint32_t self = CurrentThreadId();
  std::size_t ran = 0;
  std::pair<MessageCallback, void*> item;
  while (TakeOldest(self, item)) {
    item.first(item.second);
    ++ran;
  }
  return ran;
}

std::size_t PendingThreadCallbacks(std::uint32_t threadId) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  const Queue* queue = LiveQueue(r, threadId);
  return queue == nullptr ? 0 : queue->items.size();
}

WaitResult WaitServingCallbacks(Event& event, std::uint32_t timeoutMs) {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(event.NativeValue()));
  if (handle == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return kWaitFailed;
  }
  const std::uint64_t start = TickCount64();
  for (;;) {
    DispatchThreadCallbacks();
    const std::uint64_t waited = TickCount64() - start;
    const DWORD left = timeoutMs == kInfinite ? INFINITE
                       : waited >= timeoutMs  ? 0
                                              : static_cast<DWORD>(timeoutMs - waited);
    // Returns for a message as soon as one is there, also one that was
    // already seen: sent messages and the apartment's calls are served at
    // once, not after the slice.
    const DWORD r = ::MsgWaitForMultipleObjectsEx(1, &handle, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0) {
      DispatchThreadCallbacks();
      return kWaitObject0;
    }
    if (r == WAIT_OBJECT_0 + 1) {
      if (left == 0) {
        DispatchThreadCallbacks();
        return kWaitTimeout;
      }
      continue;
    }
    if (r == WAIT_TIMEOUT) {
      DispatchThreadCallbacks();
      return kWaitTimeout;
    }
    SetLastError(::GetLastError());
    return kWaitFailed;
  }
}

}  // namespace gat::platform

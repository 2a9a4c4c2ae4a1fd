// Per-thread callback queues: a registry from thread id to queue, and a
// per-thread owner (a ThreadSlot, which unlike a thread_local with a
// destructor does not keep the library loaded) that registers the calling
// thread's queue on first use and removes it when the thread ends.
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/posix/thread_slot_posix.h"

namespace gat::platform {
namespace {

struct Queue {
  std::mutex lock;
  std::deque<std::pair<MessageCallback, void*>> items;
};

struct Registry {
  std::mutex lock;
  std::unordered_map<std::uint32_t, std::shared_ptr<Queue>> queues;
};

// The leak checker of the sanitizer builds (absent elsewhere): what is kept
// to the end of the process on purpose, and what it reaches, is no leak once
// the library has been unloaded and its pointers to them are gone.
extern "C" void __lsan_ignore_object(const void* p) __attribute__((weak));
void KeptToTheEnd(const void* p) {
  if (__lsan_ignore_object != nullptr) __lsan_ignore_object(p);
}

// Never destroyed: threads may still end (and unregister) during exit.
Registry& TheRegistry() {
  static Registry* registry = [] {
    auto* made = new Registry;
    KeptToTheEnd(made);
    return made;
  }();
  return *registry;
}

std::shared_ptr<Queue> Lookup(std::uint32_t id) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.queues.find(id);
  return it == r.queues.end() ? nullptr : it->second;
}

// Owns the calling thread's queue and removes it from the registry when the
// thread ends. Once it has gone (a thread's exit may still call in) the
// thread has no queue any more.
thread_local Queue* t_queue = nullptr;  // trivially destructible: readable to the very end
thread_local bool t_ended = false;

struct Owner {
  std::shared_ptr<Queue> queue;
  std::uint32_t id = 0;
  ~Owner() {
    t_ended = true;
    t_queue = nullptr;
    if (!queue) return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.queues.find(id);
    if (it != r.queues.end() && it->second == queue) r.queues.erase(it);
  }
};

// The calling thread's queue, created on first use; null once the thread's
// queue has gone, or when it cannot be made.
Queue* CurrentQueue() {
  if (t_queue != nullptr || t_ended) return t_queue;
  static ThreadSlot<Owner> owners;
  Owner* owner = owners.Get();
  if (owner == nullptr) return nullptr;  // no memory, or the library is being unloaded
  KeptToTheEnd(owner);                   // a thread that outlives the library keeps its owner
  auto queue = std::make_shared<Queue>();
  const std::uint32_t id = CurrentThreadId();
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.queues[id] = queue;
  }
  owner->id = id;
  owner->queue = queue;
  t_queue = queue.get();
  return t_queue;
}

}  // namespace

void EnsureThreadMessageQueue() { CurrentQueue(); }

bool PostThreadCallback(std::uint32_t threadId, MessageCallback callback, void* context) {
  if (callback == nullptr) return false;
  std::shared_ptr<Queue> queue = Lookup(threadId);
  if (!queue) return false;
  std::lock_guard<std::mutex> guard(queue->lock);
  queue->items.emplace_back(callback, context);
  return true;
}

std::size_t DispatchThreadCallbacks() {
  Queue* current = CurrentQueue();
  if (current == nullptr) return 0;
  Queue& queue = *current;
  std::size_t ran = 0;
  for (;;) {
    std::pair<MessageCallback, void*> item;
    {
      std::lock_guard<std::mutex> guard(queue.lock);
      if (queue.items.empty()) return ran;
      item = queue.items.front();
      queue.items.pop_front();
    }
    item.first(item.second);
    ++ran;
  }
}

std::size_t PendingThreadCallbacks(std::uint32_t threadId) {
  std::shared_ptr<Queue> queue = Lookup(threadId);
  if (!queue) return 0;
  std::lock_guard<std::mutex> guard(queue->lock);
  return queue->items.size();
}

WaitResult WaitServingCallbacks(Event& event, std::uint32_t timeoutMs) {
  const WaitResult result = event.Wait(timeoutMs);
  DispatchThreadCallbacks();
  return result;
}

}  // namespace gat::platform

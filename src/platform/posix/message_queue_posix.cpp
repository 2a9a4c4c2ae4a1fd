// Per-thread callback queues: a registry from thread id to queue, and a
// thread_local owner that registers the calling thread's queue on first use
// and removes it when the thread ends.
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"
#include "platform/message_queue.h"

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

// Never destroyed: threads may still end (and unregister) during exit.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::shared_ptr<Queue> Lookup(std::uint32_t id) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.queues.find(id);
  return it == r.queues.end() ? nullptr : it->second;
}

class Owner {
 public:
  Queue& Get() {
    if (!m_queue) {
      m_queue = std::make_shared<Queue>();
      m_id = CurrentThreadId();
      Registry& r = TheRegistry();
      std::lock_guard<std::mutex> guard(r.lock);
      r.queues[m_id] = m_queue;
    }
    return *m_queue;
  }
  ~Owner() {
    if (!m_queue) return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.queues.find(m_id);
    if (it != r.queues.end() && it->second == m_queue) r.queues.erase(it);
  }

 private:
  std::shared_ptr<Queue> m_queue;
  std::uint32_t m_id = 0;
};

thread_local Owner t_owner;

}  // namespace

void EnsureThreadMessageQueue() { t_owner.Get(); }

bool PostThreadCallback(std::uint32_t threadId, MessageCallback callback, void* context) {
  if (callback == nullptr) return false;
  std::shared_ptr<Queue> queue = Lookup(threadId);
  if (!queue) return false;
  std::lock_guard<std::mutex> guard(queue->lock);
  queue->items.emplace_back(callback, context);
  return true;
}

std::size_t DispatchThreadCallbacks() {
  Queue& queue = t_owner.Get();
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

}  // namespace gat::platform

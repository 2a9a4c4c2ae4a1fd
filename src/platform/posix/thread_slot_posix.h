#pragma once
// A per-thread object that does not keep the library loaded. A thread_local
// with a destructor registers that destructor with the C runtime, which then
// holds the library in memory until the thread ends (dlclose unloads
// nothing). ThreadSlot<T> keeps its objects behind a pthread key instead:
// each thread's T is made on first use and destroyed when the thread ends;
// the key goes when the library is unloaded (or the process exits), after
// which threads that end leave their T behind instead of calling code that
// is no longer mapped.
//
// Declare one as a function-local static. Get() returns null when the
// thread's T cannot be made (no memory, no key).
#include <pthread.h>

#include <new>

namespace gat::platform {

template <typename T>
class ThreadSlot {
 public:
  ThreadSlot() noexcept { m_ready = pthread_key_create(&m_key, &Destroy) == 0; }
  ~ThreadSlot() {
    if (m_ready) pthread_key_delete(m_key);
    m_ready = false;  // a late Get (at exit) finds no slot
  }
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  T* Get() noexcept {
    if (!m_ready) return nullptr;
    if (void* value = pthread_getspecific(m_key)) return static_cast<T*>(value);
    T* made = new (std::nothrow) T();
    if (made != nullptr && pthread_setspecific(m_key, made) != 0) {
      delete made;
      made = nullptr;
    }
    return made;
  }

 private:
  static void Destroy(void* value) noexcept { delete static_cast<T*>(value); }

  pthread_key_t m_key{};
  bool m_ready = false;
};

}  // namespace gat::platform

// Portable part of the threads: a handle owns the backend's state alone.
#include "platform/thread.h"

namespace gat::platform {

Thread::~Thread() { Close(); }

Thread::Thread(Thread&& other) noexcept : m_state(other.m_state) { other.m_state = nullptr; }

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Close();
    m_state = other.m_state;
    other.m_state = nullptr;
  }
  return *this;
}

}  // namespace gat::platform

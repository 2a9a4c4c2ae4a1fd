// Portable part of the events: handles are counted references to the
// backend's state.
#include "platform/event.h"

#include <utility>

namespace gat::platform {

Event::~Event() { Close(); }

Event::Event(const Event& other) noexcept : m_state(other.m_state) {
  if (m_state != nullptr) AddHandle(m_state);
}

Event& Event::operator=(const Event& other) noexcept {
  if (this != &other) {
    Event copy(other);
    std::swap(m_state, copy.m_state);
  }
  return *this;
}

Event::Event(Event&& other) noexcept : m_state(other.m_state) { other.m_state = nullptr; }

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    Close();
    m_state = other.m_state;
    other.m_state = nullptr;
  }
  return *this;
}

void Event::Close() noexcept {
  State* state = m_state;
  m_state = nullptr;
  if (state != nullptr) DropHandle(state);
}

}  // namespace gat::platform

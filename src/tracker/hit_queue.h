#pragma once
// The tracker's hit queue: many producers (the host threads), one consumer
// (the tracking thread), first in first out, with a bound.
//
// Producers never wait for each other or for the consumer: a push is one
// allocation and one atomic exchange (a linked list whose newest node the
// producers swap in; the consumer follows the links from the oldest). The
// bound is kept with a counter that a producer raises before it links its
// node: a hit that would exceed it is dropped and counted instead.
//
// Push, Size and Dropped may run on any thread at any time; Pop and Clear
// only on one thread at a time (the consumer, or the owner once the
// consumer has ended). A node being linked while Pop runs is seen at the
// next Pop.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "protocol/hit_record.h"

namespace gat {

class HitQueue {
 public:
  explicit HitQueue(std::size_t limit) : m_limit(limit), m_head(&m_stub), m_tail(&m_stub) {}
  ~HitQueue() {
    Clear();
    if (m_tail != &m_stub) delete m_tail;
  }
  HitQueue(const HitQueue&) = delete;
  HitQueue& operator=(const HitQueue&) = delete;

  enum class PushResult { kQueued, kDropped };
  // Appends hit, or drops it when limit hits are queued. On kDropped,
  // *dropped (if given) receives the running count of dropped hits.
  // Throws std::bad_alloc (the hit is then neither queued nor counted).
  PushResult Push(HitRecord hit, std::uint64_t* dropped = nullptr) {
    if (m_size.fetch_add(1, std::memory_order_relaxed) >= m_limit) {
      m_size.fetch_sub(1, std::memory_order_relaxed);
      std::uint64_t count = m_dropped.fetch_add(1, std::memory_order_relaxed) + 1;
      if (dropped != nullptr) *dropped = count;
      return PushResult::kDropped;
    }
    Node* node;
    try {
      node = new Node{std::move(hit)};
    } catch (...) {
      m_size.fetch_sub(1, std::memory_order_relaxed);
      throw;
    }
    Node* previous = m_head.exchange(node, std::memory_order_acq_rel);
    previous->next.store(node, std::memory_order_release);
    return PushResult::kQueued;
  }

  // The oldest hit, or nothing when the queue is (or looks) empty.
  std::optional<HitRecord> Pop() {
    Node* tail = m_tail;
    Node* next = tail->next.load(std::memory_order_acquire);
    if (next == nullptr) return std::nullopt;
    m_tail = next;  // next becomes the new stub; its hit is moved out
    std::optional<HitRecord> hit(std::move(next->hit));
    if (tail != &m_stub) delete tail;
    m_size.fetch_sub(1, std::memory_order_relaxed);
    return hit;
  }

  // Drops every hit that is linked.
  void Clear() {
    while (Pop()) {
    }
  }

  // Hits queued, including one a producer is about to link.
  std::size_t Size() const noexcept { return m_size.load(std::memory_order_relaxed); }
  std::uint64_t Dropped() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
  std::size_t Limit() const noexcept { return m_limit; }

 private:
  struct Node {
    HitRecord hit;
    std::atomic<Node*> next{nullptr};
  };

  const std::size_t m_limit;
  Node m_stub;                                // the first node, never freed
  alignas(64) std::atomic<Node*> m_head;      // newest node (producers)
  alignas(64) Node* m_tail;                   // oldest node, already taken (consumer)
  alignas(64) std::atomic<std::size_t> m_size{0};
  std::atomic<std::uint64_t> m_dropped{0};
};

}  // namespace gat

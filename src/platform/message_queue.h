#pragma once
// The calling thread's message queue, standing in for a thread's window
// message queue: other threads of the process post callbacks to a thread by
// its id, and the thread runs them when it drains its queue (the tracker's stop sequence does
// so every 250 ms while it waits, so that a host's waiting thread keeps
// serving what is posted to it).
//
// A thread has a queue once it called EnsureThreadMessageQueue() or
// DispatchThreadCallbacks(); the queue goes when the thread ends (for the
// main thread: when the process exits), and callbacks still waiting in it
// are dropped unrun. Calls made after that find no queue and do nothing. Any thread may call any
// function; callbacks run on the owning thread, in posting order, outside
// every lock of this service (a callback may post, or drain again).
#include <cstddef>
#include <cstdint>

#include "platform/event.h"
#include "platform/wait.h"

namespace gat::platform {

using MessageCallback = void (*)(void* context);

// Gives the calling thread a queue if it has none yet.
void EnsureThreadMessageQueue();

// Appends callback(context) to the queue of the thread with the given id
// (CurrentThreadId() of that thread). False when callback is null or that
// thread has no queue. Throws std::bad_alloc when memory is exhausted.
bool PostThreadCallback(std::uint32_t threadId, MessageCallback callback, void* context);

// Runs the callbacks waiting in the calling thread's queue until it is empty
// (including callbacks posted meanwhile) and returns how many ran. Creates
// the queue when the thread has none.
std::size_t DispatchThreadCallbacks();

// Number of callbacks waiting for the thread with the given id (0 without a
// queue).
std::size_t PendingThreadCallbacks(std::uint32_t threadId);

// Waits up to timeoutMs for event, serving the calling thread's queue: its
// callbacks run before the wait returns (Win32: as soon as they are posted,
// and messages sent to the thread, COM calls into its apartment among them,
// are dispatched at once). Returns the event's wait result (kWaitFailed on a
// null event).
WaitResult WaitServingCallbacks(Event& event, std::uint32_t timeoutMs);

}  // namespace gat::platform

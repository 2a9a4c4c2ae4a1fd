#pragma once
// Work for the child of a process copy. On POSIX a fork() copies the whole
// process into a child that has only the forking thread: state owned by the
// parent's other threads (a running worker, a lock one of them held) is a
// copy that nothing in the child will ever complete. A handler registered
// here runs in every such child, on its one thread, before fork() returns
// there, so that the child can let go of that state.
//
// Windows has no process copy: the backend accepts a handler and never runs
// it.
namespace gat::platform {

using ForkChildHandler = void (*)() noexcept;

// Registers handler for the children of every later fork().
// Handlers run in the order registered. A handler must not take a lock that
// another thread may have held at the fork, nor start a thread.
void RegisterForkChildHandler(ForkChildHandler handler) noexcept;

}  // namespace gat::platform

#pragma once
// Structured exceptions on POSIX (structured_exception_posix.cpp).
//
// Hardware faults: the first CallGuarded installs handlers for
// SIGSEGV, SIGBUS, SIGFPE and SIGILL that run on an alternate signal stack
// (set up per thread for the duration of the outermost guarded call unless
// the thread already has one) and return to the innermost guarded call of
// the faulting thread with siglongjmp. A fault on a thread outside any
// guarded call goes to the handler that was installed before (or to the
// default action: the process ends); when the library is unloaded, handlers
// that are still ours give way to the ones they replaced. Limits of that
// recovery:
//   - at most 128 threads at a time are protected from faults (more threads
//     inside guarded calls still have their exceptions caught);
//   - the frames between the fault and the guard are abandoned: their
//     destructors do not run, so memory they own leaks and any lock they hold
//     (a mutex, a critical section, the allocator's own lock when the fault
//     hits inside malloc) stays held; a later attempt to take it blocks;
//   - a fault that corrupted memory before it was detected is not undone;
//   - a fault raised on purpose with a signal (kill, raise, pthread_kill) is
//     not caught: only faults the processor reports are;
//   - a sanitizer that owns these signals may report the fault itself first.
#include "platform/structured_exception.h"

namespace gat::platform {

// The signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL) of the hardware fault that
// ended the calling thread's latest guarded call; 0 when that call returned
// or ended with an exception, or when the thread made none.
int LastGuardedFaultSignal() noexcept;

}  // namespace gat::platform

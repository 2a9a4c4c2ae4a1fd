// Structured exceptions on POSIX. C++ exceptions are caught by try/catch;
// hardware faults by handlers for SIGSEGV, SIGBUS, SIGFPE and SIGILL that
// siglongjmp back to the innermost guarded call of the faulting thread. The
// handlers run on an alternate stack so that a stack overflow is caught too.
//
// The handler finds the faulting thread's guard in a fixed table of slots
// keyed by kernel thread id rather than in thread-local storage: reading
// thread-local storage of a dynamically loaded library may allocate, which a
// signal handler must not do (the fault may have hit inside malloc).
#include "platform/posix/structured_exception_posix.h"
#include "platform/structured_exception.h"

#include <cxxabi.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"

namespace gat::platform {

namespace {

struct GuardFrame {
  sigjmp_buf env;
  GuardFrame* previous = nullptr;
  volatile int signal = 0;
  volatile std::uint32_t code = 0;
};

// One slot per thread inside a guarded call. Only the owning thread writes
// `innermost` (and its own handler reads it), so plain ordering within the
// thread suffices there; `tid` is shared by every thread's handler.
struct GuardSlot {
  std::atomic<std::uint32_t> tid{0};
  GuardFrame* volatile innermost = nullptr;
};
constexpr int kSlotCount = 128;
GuardSlot g_slots[kSlotCount];

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kFaultSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);
struct sigaction g_previous[kFaultSignalCount];
std::once_flag g_installOnce;
std::atomic<bool> g_installed{false};

std::uint32_t CodeFor(int signal, int signalCode) noexcept {
  switch (signal) {
    case SIGFPE:
      switch (signalCode) {
        case FPE_INTDIV:
          return kExceptionIntegerDivideByZero;
        case FPE_INTOVF:
          return kExceptionIntegerOverflow;
        case FPE_FLTDIV:
          return kExceptionFloatDivideByZero;
        default:
          return kExceptionFloatInvalidOperation;
      }
    case SIGILL:
      return kExceptionIllegalInstruction;
    default:
      return kExceptionAccessViolation;
  }
}

int IndexOf(int signal) noexcept {
  for (int i = 0; i < kFaultSignalCount; ++i) {
    if (kFaultSignals[i] == signal) return i;
  }
  return 0;
}

GuardSlot* SlotOf(std::uint32_t tid) noexcept {
  for (GuardSlot& slot : g_slots) {
    if (slot.tid.load(std::memory_order_relaxed) == tid) return &slot;
  }
  return nullptr;
}

// Hands a fault that no guarded call owns to the handler installed before
// ours; without one, the default action ends the process.
void Chain(int signal, siginfo_t* info, void* context) noexcept {
  const struct sigaction& previous = g_previous[IndexOf(signal)];
  const bool handler = (previous.sa_flags & SA_SIGINFO) != 0
                           ? previous.sa_sigaction != nullptr
                           : previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN;
  if (handler && (previous.sa_flags & SA_RESETHAND) != 0) {
    // A one-shot handler relies on the default action being back when it
    // runs (it may return and let the fault recur there), as the system
    // would have arranged for it.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    sigaction(signal, &defaults, nullptr);
  }
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (handler) {
    previous.sa_handler(signal);
    return;
  }
  // A signal that was sent, not raised by the processor, stays ignored as it
  // was before.
  if (previous.sa_handler == SIG_IGN && (info == nullptr || info->si_code <= 0)) return;
  // Ignoring a processor fault would repeat it forever: take the default
  // action. The re-raised signal is blocked until this handler returns; a
  // processor fault also recurs on return.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  sigaction(signal, &defaults, nullptr);
  raise(signal);
}

void OnFault(int signal, siginfo_t* info, void* context) {
  // Only faults the processor reports (si_code > 0), not signals sent by
  // kill/raise/pthread_kill, which would arrive at an arbitrary point.
  if (info != nullptr && info->si_code > 0) {
    GuardSlot* slot = SlotOf(static_cast<std::uint32_t>(syscall(SYS_gettid)));
    GuardFrame* frame = slot != nullptr ? slot->innermost : nullptr;
    if (frame != nullptr) {
      slot->innermost = frame->previous;
      frame->signal = signal;
      frame->code = CodeFor(signal, info->si_code);
      siglongjmp(frame->env, 1);
    }
  }
  Chain(signal, info, context);
}

void InstallHandlers() noexcept {
  struct sigaction action {};
  action.sa_sigaction = &OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kFaultSignals) sigaddset(&action.sa_mask, signal);
  // The handlers in place are noted before ours replace them, so that a
  // fault on another thread never finds its previous handler unwritten.
  for (int i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], nullptr, &g_previous[i]);
  for (int i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &action, nullptr);
  g_installed.store(true, std::memory_order_release);
}

// When the library is unloaded (or the process ends), the handlers that are
// still ours give way to the ones they replaced, so that no signal is sent
// into unmapped code.
struct Uninstaller {
  ~Uninstaller() {
    if (!g_installed.load(std::memory_order_acquire)) return;
    for (int i = 0; i < kFaultSignalCount; ++i) {
      struct sigaction current {};
      if (sigaction(kFaultSignals[i], nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &OnFault) {
        sigaction(kFaultSignals[i], &g_previous[i], nullptr);
      }
    }
  }
} g_uninstaller;

// The calling thread's part while guarded calls run on it: its slot (claimed
// by the outermost call) and an alternate signal stack (set up by the
// outermost call unless the thread already has one).
thread_local int t_guardDepth = 0;
thread_local GuardSlot* t_slot = nullptr;
// The signal of the fault that ended the thread's latest guarded call (set
// outside the handler, once the call is back).
thread_local int t_lastFaultSignal = 0;

class ThreadGuardScope {
 public:
  ThreadGuardScope() noexcept : m_outermost(t_guardDepth++ == 0) {
    if (!m_outermost) return;
    const std::uint32_t tid = CurrentThreadId();
    for (GuardSlot& slot : g_slots) {
      std::uint32_t free = 0;
      if (slot.tid.compare_exchange_strong(free, tid, std::memory_order_acq_rel)) {
        slot.innermost = nullptr;
        t_slot = &slot;
        break;
      }
    }
    SetUpAltStack();
  }
  ~ThreadGuardScope() {
    --t_guardDepth;
    if (!m_outermost) return;
    if (t_slot != nullptr) {
      t_slot->innermost = nullptr;
      t_slot->tid.store(0, std::memory_order_release);
      t_slot = nullptr;
    }
    if (m_memory != nullptr) {
      // Only our stack gives way: one that the function set up meanwhile
      // stays the thread's.
      stack_t current{};
      if (sigaltstack(nullptr, &current) != 0 || current.ss_sp == m_stack) {
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        sigaltstack(&disable, nullptr);
      }
      munmap(m_memory, m_size);
    }
  }
  ThreadGuardScope(const ThreadGuardScope&) = delete;
  ThreadGuardScope& operator=(const ThreadGuardScope&) = delete;

 private:
  void SetUpAltStack() noexcept {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096u;
    m_size = kStackSize + pageSize;
    void* memory = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    mprotect(memory, pageSize, PROT_NONE);  // guard page below the stack
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + pageSize;
    stack.ss_size = kStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, m_size);
      return;
    }
    m_memory = memory;
    m_stack = stack.ss_sp;
  }

  static constexpr std::size_t kStackSize = 64 * 1024;
  bool m_outermost;
  void* m_memory = nullptr;  // the mapping, guard page included
  void* m_stack = nullptr;   // the stack inside it
  std::size_t m_size = 0;
};

// Makes a frame the innermost guard of the calling thread for its lifetime.
class FrameScope {
 public:
  explicit FrameScope(GuardFrame& frame) noexcept : m_frame(frame) {
    if (t_slot == nullptr) return;
    frame.previous = t_slot->innermost;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  void Arm() noexcept {
    if (t_slot == nullptr) return;
    t_slot->innermost = &m_frame;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~FrameScope() {
    if (t_slot != nullptr) t_slot->innermost = m_frame.previous;
  }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  GuardFrame& m_frame;
};

}  // namespace

const char* StructuredException::what() const noexcept {
  std::snprintf(m_text, sizeof(m_text), "structured exception 0x%08X", static_cast<unsigned>(m_code));
  return m_text;
}

void RaiseException(std::uint32_t code, std::uint32_t flags) { throw StructuredException(code, flags); }

// The forced unwinding carries no C++ object, so the handler that lets it
// pass binds its reference to null; it never reads it (and UBSan's null
// check would otherwise stop the unwinding there).
__attribute__((no_sanitize("null"))) bool CallGuarded(GuardedFunction function, void* context, std::uint32_t& result,
                                                      CaughtException& caught) {
  std::call_once(g_installOnce, &InstallHandlers);
  ThreadGuardScope thread;
  GuardFrame frame;
  FrameScope scope(frame);
  if (sigsetjmp(frame.env, 1) != 0) {
    // Back from a fault; the handler has already unlinked the frame.
    caught = CaughtException{frame.code, kExceptionNoncontinuable};
    t_lastFaultSignal = frame.signal;
    return false;
  }
  scope.Arm();
  try {
    result = function(context);
    t_lastFaultSignal = 0;
    return true;
  } catch (const StructuredException& e) {
    caught = CaughtException{e.Code(), e.Flags()};
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    caught = CaughtException{kExceptionCxx, 0};
  }
  t_lastFaultSignal = 0;
  return false;
}

int LastGuardedFaultSignal() noexcept { return t_lastFaultSignal; }

}  // namespace gat::platform

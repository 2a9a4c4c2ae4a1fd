// Structured exceptions on POSIX. C++ exceptions are caught by try/catch;
// hardware faults by handlers for SIGSEGV, SIGBUS, SIGFPE and SIGILL that
// siglongjmp back to the innermost guarded call of the faulting thread. The
// handlers run on an alternate stack so that a stack overflow is caught too.
#include "platform/structured_exception.h"

#include <cxxabi.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <mutex>

namespace gat::platform {

namespace {

struct GuardFrame {
  sigjmp_buf env;
  GuardFrame* previous = nullptr;
  volatile int signal = 0;
  volatile std::uint32_t code = 0;
};

// Read by the signal handler: initial-exec TLS needs no allocation on access.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame* t_innermost = nullptr;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kFaultSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);
struct sigaction g_previous[kFaultSignalCount];
std::once_flag g_installOnce;

std::uint32_t CodeFor(int signal, int signalCode) noexcept {
  switch (signal) {
    case SIGFPE:
      switch (signalCode) {
        case FPE_INTDIV: return kExceptionIntegerDivideByZero;
        case FPE_INTOVF: return kExceptionIntegerOverflow;
        case FPE_FLTDIV: return kExceptionFloatDivideByZero;
        default: return kExceptionFloatInvalidOperation;
      }
    case SIGILL: return kExceptionIllegalInstruction;
    default: return kExceptionAccessViolation;
  }
}

int IndexOf(int signal) noexcept {
  for (int i = 0; i < kFaultSignalCount; ++i) {
    if (kFaultSignals[i] == signal) return i;
  }
  return 0;
}

// Hands a fault that no guarded call owns to the handler installed before
// ours; without one, the default action ends the process.
void Chain(int signal, siginfo_t* info, void* context) noexcept {
  const struct sigaction& previous = g_previous[IndexOf(signal)];
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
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
  GuardFrame* frame = t_innermost;
  // Only faults the processor reports (si_code > 0), not signals sent by
  // kill/raise/pthread_kill, which would arrive at an arbitrary point.
  if (frame != nullptr && info != nullptr && info->si_code > 0) {
    t_innermost = frame->previous;
    frame->signal = signal;
    frame->code = CodeFor(signal, info->si_code);
    siglongjmp(frame->env, 1);
  }
  Chain(signal, info, context);
}

void InstallHandlers() noexcept {
  struct sigaction action {};
  action.sa_sigaction = &OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kFaultSignals) sigaddset(&action.sa_mask, signal);
  for (int i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &action, &g_previous[i]);
}

// The calling thread's alternate signal stack while guarded calls run on it:
// set up by the outermost call unless the thread already has one.
thread_local int t_guardDepth = 0;

class AltStackScope {
 public:
  AltStackScope() noexcept {
    if (t_guardDepth++ != 0) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    const long page = sysconf(_SC_PAGESIZE);
    m_pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096u;
    m_size = kStackSize + m_pageSize;
    void* memory = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    mprotect(memory, m_pageSize, PROT_NONE);  // guard page below the stack
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + m_pageSize;
    stack.ss_size = kStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, m_size);
      return;
    }
    m_memory = memory;
  }
  ~AltStackScope() {
    --t_guardDepth;
    if (m_memory == nullptr) return;
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
    munmap(m_memory, m_size);
  }
  AltStackScope(const AltStackScope&) = delete;
  AltStackScope& operator=(const AltStackScope&) = delete;

 private:
  static constexpr std::size_t kStackSize = 64 * 1024;
  void* m_memory = nullptr;
  std::size_t m_size = 0;
  std::size_t m_pageSize = 0;
};

}  // namespace

const char* StructuredException::what() const noexcept {
  std::snprintf(m_text, sizeof(m_text), "structured exception 0x%08X", static_cast<unsigned>(m_code));
  return m_text;
}

void RaiseException(std::uint32_t code, std::uint32_t flags) { throw StructuredException(code, flags); }

bool CallGuarded(GuardedFunction function, void* context, std::uint32_t& result, CaughtException& caught) {
  std::call_once(g_installOnce, &InstallHandlers);
  AltStackScope altStack;
  GuardFrame frame;
  frame.previous = t_innermost;
  if (sigsetjmp(frame.env, 1) != 0) {
    // Back from a fault; the handler has already unlinked the frame.
    caught = CaughtException{frame.code, kExceptionNoncontinuable, frame.signal};
    return false;
  }
  t_innermost = &frame;
  bool returned = false;
  try {
    result = function(context);
    returned = true;
  } catch (const StructuredException& e) {
    caught = CaughtException{e.Code(), e.Flags(), 0};
  } catch (abi::__forced_unwind&) {
    t_innermost = frame.previous;
    throw;
  } catch (...) {
    caught = CaughtException{kExceptionCxx, 0, 0};
  }
  t_innermost = frame.previous;
  return returned;
}

}  // namespace gat::platform

// Structured exceptions on Win32 without __try (GCC has none). C++
// exceptions are caught by try/catch. Hardware faults are caught by a
// vectored exception handler: when the faulting thread is inside a guarded
// call and the faulting instruction lies in this library's own module, the
// handler rewrites the faulting context so that the thread resumes in a
// landing function, which jumps back to the innermost guarded call with
// __builtin_longjmp (a plain register restore, no unwinding). Exceptions the
// handler does not take (C++ throws, which GCC raises as SEH exceptions too,
// debugger notifications, faults outside a guard, and faults inside other
// modules, which WinINet, COM or RPC may catch in their own __except) go on
// to the frame-based handlers as usual.
//
// The handler is installed while at least one guarded call runs and removed
// when the last one ends, so that it never outlives the module's code: after
// a FreeLibrary the host's own exceptions never reach it.
//
// The innermost guard of a thread sits in a Win32 TLS slot: TlsGetValue
// neither allocates nor locks, which matters because the fault may have hit
// inside the allocator.
#include "platform/structured_exception.h"

#include <malloc.h>

#include <cstdio>
#include <mutex>

#include "platform/win/library_module_win.h"
#include "platform/win/windows_api.h"

namespace gat::platform {

namespace {

struct GuardFrame {
  void* env[5] = {};  // __builtin_setjmp's buffer
  GuardFrame* previous = nullptr;
  volatile std::uint32_t code = 0;
  volatile bool stackOverflow = false;
};

DWORD g_tlsIndex = TLS_OUT_OF_INDEXES;
std::once_flag g_tlsOnce;

// The slot goes with the module (at FreeLibrary no guard is left).
struct TlsSlotRelease {
  ~TlsSlotRelease() {
    if (g_tlsIndex != TLS_OUT_OF_INDEXES) ::TlsFree(g_tlsIndex);
  }
} g_tlsSlotRelease;

// The handler while guards run: the number of guarded calls in progress on
// every thread, under a lock with no destructor.
SRWLOCK g_handlerLock = SRWLOCK_INIT;
PVOID g_handler = nullptr;
std::size_t g_guardsRunning = 0;

GuardFrame* Innermost() noexcept {
  return g_tlsIndex == TLS_OUT_OF_INDEXES ? nullptr : static_cast<GuardFrame*>(::TlsGetValue(g_tlsIndex));
}

void SetInnermost(GuardFrame* frame) noexcept {
  if (g_tlsIndex != TLS_OUT_OF_INDEXES) ::TlsSetValue(g_tlsIndex, frame);
}

bool IsHardwareFault(DWORD code) noexcept {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_STACK_OVERFLOW:
      return true;
    default:
      return false;
  }
}

// Entered, instead of returning to the faulting instruction, on the stack
// below the fault. Jumps to the guarded call of frame.
[[noreturn]] __attribute__((noinline)) void LandAfterFault(GuardFrame* frame) { __builtin_longjmp(frame->env, 1); }

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if (!IsHardwareFault(code)) return EXCEPTION_CONTINUE_SEARCH;
  if (!win::AddressInThisModule(pointers->ExceptionRecord->ExceptionAddress)) return EXCEPTION_CONTINUE_SEARCH;
  GuardFrame* frame = Innermost();
  if (frame == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  SetInnermost(frame->previous);
  frame->code = code;
  frame->stackOverflow = code == EXCEPTION_STACK_OVERFLOW;
  // The landing function starts as if called: 16-byte aligned stack minus
  // the return address, with room for the callee's home area, well below
  // what the faulting code was using (red zones do not exist on Win64, but
  // the margin costs nothing).
  CONTEXT* context = pointers->ContextRecord;
  DWORD64 sp = (context->Rsp - 256) & ~static_cast<DWORD64>(15);
  context->Rsp = sp - 8;
  context->Rcx = reinterpret_cast<DWORD64>(frame);
  context->Rip = reinterpret_cast<DWORD64>(&LandAfterFault);
  return EXCEPTION_CONTINUE_EXECUTION;
}

void AllocateSlot() noexcept { g_tlsIndex = ::TlsAlloc(); }

// Installs the handler for the guarded call about to run, or counts it.
// Called first, ahead of handlers others add later: a fault of this module
// inside a guarded call belongs to that guard.
void AcquireHandler() noexcept {
  ::AcquireSRWLockExclusive(&g_handlerLock);
  if (g_guardsRunning++ == 0) g_handler = ::AddVectoredExceptionHandler(1, &OnException);
  ::ReleaseSRWLockExclusive(&g_handlerLock);
}

void ReleaseHandler() noexcept {
  ::AcquireSRWLockExclusive(&g_handlerLock);
  if (--g_guardsRunning == 0 && g_handler != nullptr) {
    ::RemoveVectoredExceptionHandler(g_handler);
    g_handler = nullptr;
  }
  ::ReleaseSRWLockExclusive(&g_handlerLock);
}

// Holds the handler for one guarded call.
struct HandlerScope {
  HandlerScope() noexcept { AcquireHandler(); }
  ~HandlerScope() { ReleaseHandler(); }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;
};

// Makes a frame the innermost guard of the calling thread for its lifetime.
class FrameScope {
 public:
  explicit FrameScope(GuardFrame& frame) noexcept : m_frame(frame) { frame.previous = Innermost(); }
  void Arm() noexcept { SetInnermost(&m_frame); }
  ~FrameScope() { SetInnermost(m_frame.previous); }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  GuardFrame& m_frame;
};

// The body of CallGuarded after the jump buffer is set: kept apart so that
// the function holding __builtin_setjmp has no exception handling of its own
// that the jump would have to cross.
__attribute__((noinline)) bool RunGuarded(GuardedFunction function, void* context, std::uint32_t& result,
                                          CaughtException& caught) {
  try {
    result = function(context);
    return true;
  } catch (const StructuredException& e) {
    caught = CaughtException{e.Code(), e.Flags()};
  } catch (...) {
    caught = CaughtException{kExceptionCxx, 0};
  }
  return false;
}

}  // namespace

const char* StructuredException::what() const noexcept {
  std::snprintf(m_text, sizeof(m_text), "structured exception 0x%08X", static_cast<unsigned>(m_code));
  return m_text;
}

void RaiseException(std::uint32_t code, std::uint32_t flags) { throw StructuredException(code, flags); }

bool CallGuarded(GuardedFunction function, void* context, std::uint32_t& result, CaughtException& caught) {
  std::call_once(g_tlsOnce, &AllocateSlot);
  const HandlerScope handler;
  GuardFrame frame;
  FrameScope scope(frame);
  if (__builtin_setjmp(frame.env) != 0) {
    // Back from a fault; the handler has already unlinked the frame. After a
    // stack overflow the guard page below the stack is put back, so that
    // the next overflow is reported again.
    if (frame.stackOverflow) _resetstkoflw();
    caught = CaughtException{frame.code, kExceptionNoncontinuable};
    return false;
  }
  scope.Arm();
  return RunGuarded(function, context, result, caught);
}

}  // namespace gat::platform

#pragma once
// Structured exceptions in the manner of Win32: RaiseException throws a
// StructuredException carrying a 32-bit code and flags, and CallGuarded runs
// a function so that nothing escapes it: neither a StructuredException, nor
// any other C++ exception, nor a hardware fault (invalid memory access,
// arithmetic fault, illegal instruction) raised on the calling thread while
// the function runs.
//
// A fault on a thread outside any guarded call goes where the system sends
// it (the handler installed before, or the end of the process). Limits of
// the recovery from a fault:
//   - the frames between the fault and the guard are abandoned: their
//     destructors do not run, so memory they own leaks and any lock they hold
//     stays held; a later attempt to take it blocks;
//   - a fault that corrupted memory before it was detected is not undone;
//   - the backend may protect a bounded number of threads at a time (more
//     threads inside guarded calls still have their exceptions caught).
// C++ exceptions, by contrast, unwind normally before CallGuarded catches
// them. Any thread may call any function here.
#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>

namespace gat::platform {

// Exception codes (the Win32 values).
inline constexpr std::uint32_t kExceptionAccessViolation = 0xC0000005u;
inline constexpr std::uint32_t kExceptionInvalidHandle = 0xC0000008u;
inline constexpr std::uint32_t kExceptionIllegalInstruction = 0xC000001Du;
inline constexpr std::uint32_t kExceptionInvalidDisposition = 0xC0000026u;
inline constexpr std::uint32_t kExceptionFloatDivideByZero = 0xC000008Eu;
inline constexpr std::uint32_t kExceptionFloatInvalidOperation = 0xC0000090u;
inline constexpr std::uint32_t kExceptionIntegerDivideByZero = 0xC0000094u;
inline constexpr std::uint32_t kExceptionIntegerOverflow = 0xC0000095u;
// The code reported for a C++ exception that is not a StructuredException.
inline constexpr std::uint32_t kExceptionCxx = 0xE06D7363u;

// Exception flags.
inline constexpr std::uint32_t kExceptionNoncontinuable = 1;

class StructuredException : public std::exception {
 public:
  StructuredException(std::uint32_t code, std::uint32_t flags) noexcept : m_code(code), m_flags(flags) {}
  std::uint32_t Code() const noexcept { return m_code; }
  std::uint32_t Flags() const noexcept { return m_flags; }
  // "structured exception 0xC0000005" and the like.
  const char* what() const noexcept override;

 private:
  std::uint32_t m_code;
  std::uint32_t m_flags;
  mutable char m_text[40] = {};
};

// Throws StructuredException(code, flags). Nothing continues after it,
// whatever the flags say.
[[noreturn]] void RaiseException(std::uint32_t code, std::uint32_t flags = 0);

// What ended a guarded call that did not return normally.
struct CaughtException {
  std::uint32_t code = 0;   // see the codes above
  std::uint32_t flags = 0;  // the raiser's flags; kExceptionNoncontinuable for faults
};

using GuardedFunction = std::uint32_t (*)(void* context);

// Runs function(context). True with *result set when it returned normally;
// false with *caught describing what escaped it otherwise. Throws nothing
// but the forced unwinding with which the C library ends or cancels a thread,
// which passes through. May be nested; a fault goes to the innermost call.
bool CallGuarded(GuardedFunction function, void* context, std::uint32_t& result, CaughtException& caught);

// The same for any callable returning std::uint32_t.
template <class F>
bool CallGuarded(F&& function, std::uint32_t& result, CaughtException& caught) {
  using Callable = std::remove_reference_t<F>;
  Callable* callable = std::addressof(function);
  return CallGuarded([](void* context) -> std::uint32_t { return (*static_cast<Callable*>(context))(); },
                     const_cast<void*>(static_cast<const volatile void*>(callable)), result, caught);
}

}  // namespace gat::platform

#pragma once
// VX_ASSERT(condition): an invariant of this code, which only a fault of ours breaks (a count gone
// below zero, a slot handed out twice), never a check of what a caller, a file or the network
// sends: those are answered with an error value.
//
// On in Debug builds and in the sanitizer build, where a broken invariant prints the condition,
// its file, line and function on the standard error and aborts; off in the builds that ship
// (VALTRIX_ASSERTS unset), where the condition is still compiled, so it keeps naming what exists,
// but never evaluated: it must have no effect the code relies on.

namespace vx::detail {

[[noreturn]] void assert_failed(const char* condition, const char* file, int line, const char* function) noexcept;

}  // namespace vx::detail

#if defined(VALTRIX_ASSERTS) && VALTRIX_ASSERTS
#define VX_ASSERT(condition) \
  (static_cast<bool>(condition) ? void(0) : ::vx::detail::assert_failed(#condition, __FILE__, __LINE__, __func__))
#else
#define VX_ASSERT(condition) void(sizeof(static_cast<bool>(condition)))
#endif

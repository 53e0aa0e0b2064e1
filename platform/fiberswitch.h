// The fiber record and the register switch, for the caller that switches on every task switch
// (the task kernel's yield): SwitchToKnownFiber inline, without the calls around it. Under the
// address sanitizer the call stays (the sanitizer is told of each switch there).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fibers.h"
#include "platform/win32/fiber.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELL_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELL_FIBER_ASAN 1
#endif
#endif

extern "C" {
// Pushes the callee-saved registers, stores the stack pointer in *save, loads `resume` and
// pops its registers.
void vell_switch_stacks(void** save, void* resume);
}

namespace vell::platform {

inline constexpr uint32_t kFiberTag = 0x46696272;  // 'Fibr'

struct Fiber {
  uint32_t tag = kFiberTag;
  StackContext context;
  LPVOID data = nullptr;
  LPFIBER_START_ROUTINE start = nullptr;
  void* stack = nullptr;  // lowest usable address of a created fiber's stack
  size_t mapped = 0;
  bool thread_fiber = false;
};

// The running fiber of the thread.
extern __thread Fiber* tCurrentFiber;
// A fiber that ended by ExitToFiber: freed by whatever runs next on the thread.
extern __thread Fiber* tEnded;
// Frees tEnded (on the resumed side of a switch).
void ReapEndedFiberNow();

// SwitchToKnownFiber, inline.
inline void SwitchToKnownFiberInline(void* fiber) {
#ifdef VELL_FIBER_ASAN
  SwitchToKnownFiber(fiber);
#else
  Fiber* from = tCurrentFiber;
  auto* to = static_cast<Fiber*>(fiber);
  if (to == from) return;
  tCurrentFiber = to;
  vell_switch_stacks(&from->context.sp, to->context.sp);
  if (tEnded) [[unlikely]]
    ReapEndedFiberNow();
#endif
}

}  // namespace vell::platform

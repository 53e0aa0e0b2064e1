// The switch of a yield from the running task to another one, inline: the fiber case of
// KLTaskSwitchContext with the fiber switch itself, so a yield makes no call but the register
// switch. Any other case (private stacks, the main thread, the same task) takes the call.
#pragma once

#include <cstdint>

#include "platform/fiberswitch.h"
#include "server/kernel/klfiber.h"
#include "server/kernel/kltaskkernel.h"

namespace klkernel {

// Whether the tasks run on fibers (set with the fiber calls).
extern bool gFibersOn;

// KLTaskSwitchContext(from, to): returns when `from` runs again.
inline void SwitchFromTask(KLTaskRec* from, KLTaskRec* to) {
  Kernel& k = K();
  if (!gFibersOn || k.critical <= 0 || k.onHome || !to || to == from || from != k.current) [[unlikely]] {
    KLTaskSwitchContext(from, to);
    return;
  }
  // Where the suspended task's stack and frames are, for tracebacks.
  uintptr_t sp;
  asm volatile("movq %%rsp, %0" : "=r"(sp));
  from->savedStackPointer = sp;
  from->savedFramePointer = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  k.current = to;
  if (uintptr_t* variable = k.paramVar) *variable = to->parameter;
  vell::platform::SwitchToKnownFiberInline(to->fiber);
}

}  // namespace klkernel

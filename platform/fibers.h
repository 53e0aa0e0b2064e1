// The machinery under the fiber calls of platform/win32/fiber.h: a register-level switch
// between stacks, the stacks themselves, and the registration of the fiber calls in the
// built-in "KERNEL32.DLL".
//
// A StackContext is a suspended line of execution: the stack pointer at which its registers
// were pushed, and the bounds of the stack it runs on (for the address sanitizer). The task
// kernel's private-stack mode uses it directly on stacks it carves itself; the fibers are built
// on it too, so both ways of switching share one switch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vell::platform {

struct StackContext {
  void* sp = nullptr;            // where the registers were saved; null before preparation
  const void* bottom = nullptr;  // lowest address of the stack (null: not known yet)
  size_t size = 0;               // bytes of the stack
  void* fake_stack = nullptr;    // the sanitizer's saved fake frames while suspended
};

typedef void (*StackEntry)(void* argument);

// Prepares `context` to run entry(argument) on the stack [bottom, bottom + size) the first time
// it is resumed. The stack's top end is used (16-byte aligned); 64 bytes and more are needed.
// `entry` must never return: it leaves by switching away with SwitchStackContextFinal.
void PrepareStackContext(StackContext* context, void* bottom, size_t size, StackEntry entry, void* argument);

// Saves the running line of execution into `from` and resumes `to`. Returns when something
// resumes `from`. `from` may be a context that was never prepared: the running thread's own
// stack, whose bounds are learned on the way (the first context it resumes reports them).
void SwitchStackContext(StackContext* from, StackContext* to);

// Resumes `to` for good: the running line of execution is abandoned and must never be resumed
// (its stack may be freed as soon as `to` runs).
[[noreturn]] void SwitchStackContextFinal(StackContext* to);

// The caller's stack pointer (for diagnostics).
uintptr_t CurrentStackPointer();

// Stacks: mapped read-write with one inaccessible guard page below `size` usable bytes.
// Returns the lowest usable address, or null when the mapping fails. `size` is rounded up to
// whole pages; the rounded size is stored in *mapped_size.
void* MapStack(size_t size, size_t* mapped_size);
// Unmaps a stack made by MapStack (the same address and mapped size). Null is ignored.
void UnmapStack(void* bottom, size_t mapped_size);

// Resumes the fiber `next` for good and deletes the running fiber (a created one, not a
// thread's own) as soon as `next` runs: the way a fiber ends without ending its thread. Does
// nothing (ERROR_INVALID_PARAMETER) when the running fiber is a thread's own, when `next` is not
// a fiber or is the running one.
void ExitToFiber(void* next);

// SwitchToFiber for a caller that has made sure of its argument: the running thread is a
// fiber and `fiber` is another live fiber of it. Skips SwitchToFiber's checks (the task
// kernel switches through it on every task switch).
void SwitchToKnownFiber(void* fiber);

// Adds CreateFiber, DeleteFiber, ConvertThreadToFiber, SwitchToFiber, ConvertFiberToThread,
// GetCurrentFiber and GetFiberData to the built-in "KERNEL32.DLL" (registering the thread
// layer's entry points with them). Called by the code that looks the fiber calls up, before it
// does; again is harmless.
void RegisterFiberCalls();

// Number of fibers alive (created or converted, not yet deleted), for leak checks in tests.
size_t LiveFiberCount();

}  // namespace vell::platform

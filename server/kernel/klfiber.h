// Task stacks and the context switch: each task is a fiber, or, where the fiber calls are not
// available (or [ZUDarid] "Fibers" is 0), runs on a private stack carved in creation order
// from one reserved region and switched by saving and restoring the registers.
//
// Start-up order: KLTaskInitFibers; when fibers are off, KLTaskReserveStacks; KLTaskInit; the
// tasks; KLTaskEndCritical(0) and KLTaskYield (the tasks run until the last ends);
// KLTaskBeginCritical(0); KLTaskReleaseReservation.
#pragma once

#include <cstdint>

#include "server/kernel/kltask.h"

// Reads [ZUDarid] "Fibers" (default 1) and, when it is not 0, loads the fiber calls. When fibers
// were demanded and are off, the program stops with exit code 1 after showing why. Returns 0.
KLErr KLTaskInitFibers();
// Looks up CreateFiber, DeleteFiber, ConvertThreadToFiber and SwitchToFiber in "KERNEL32.DLL"
// and converts the calling thread to the main fiber. 1 when fibers are on; 0 (fibers off) when
// any call is missing or the conversion fails.
KLErr KLTaskLoadFiberAPI();
// Demands fibers (KLTaskInitFibers then refuses to go on without them).
void KLTaskRequireFibers();
// Whether the tasks run on fibers.
int KLTaskFibersOn();
// The running fiber, null without fibers.
void* KLTaskCurrentFiber();

// Private-stack mode: reserves `size` bytes for the tasks' stacks and stores the region's low
// end in *lowEnd. 0 at once with fibers on; 0 on success; 1 when the region cannot be had
// (reported "Too many tasks for the reserved address space.  Reduce stack requirements or
// number of sessions.").
KLErr KLTaskReserveStacks(uint32_t size, uintptr_t* lowEnd);
// Gives the region back once the kernel has stopped (nothing with fibers on).
void KLTaskReleaseReservation();

// Called by KLTaskInit: -1 when fibers are off and no region is reserved; otherwise stores the
// total for private stacks (at most the region reserved) and the parameter variable, reads
// [ZUDarid] "Sleep" and "IdleSleep", and returns 0.
KLErr KLTaskInitContexts(uint32_t reserve, uintptr_t* paramVar, uint32_t flag);

// A stack for a task: with fibers the marker kKLTaskFiberStack; otherwise the next `size` bytes
// of the region, or 0 when none or not enough is left. KLTaskFreeStack does nothing: private
// stacks are never reused.
uintptr_t KLTaskAllocStack(uint32_t size);
void KLTaskFreeStack(uintptr_t base, uint32_t size);

// Makes a task's context: its fiber (0 when it cannot be made), or nothing with private stacks
// (the task starts at its first switch). Returns whether it succeeded.
int KLTaskStartContext(KLTaskRec* task);
// Releases what KLTaskStartContext made for a task that never ran.
void KLTaskDropContext(KLTaskRec* task);

// The switch of HandleTaskSwitch: returns when `from` runs again (or, for the main thread,
// when control comes back to it). Does nothing while the critical count is 0 or below.
void KLTaskSwitchContext(KLTaskRec* from, KLTaskRec* to);
// Leaves the ended current task for `to` (null: back to the main thread); never returns.
[[noreturn]] void KLTaskSwitchFromEnded(KLTaskRec* to);

// With stack checking on: keeps the current task's low-water mark and logs "Stack overflow in
// QV task." when the pointer lies within 1024 bytes of the stack base, outside the stack or
// the "StaK" marker at the base is damaged.
void KLTaskCheckStack(uintptr_t stackPointer);

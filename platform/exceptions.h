// The core behind platform/win32/exception.h: guarded calls (the __try / __except of the
// original), dispatch of a fault to them and to the top-level filter, and memory probes
// that never fault.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/exception.h"

struct ucontext_t;

namespace vell::platform {

// The registers of an interrupted thread, from the context a signal handler receives
// (CONTEXT_FULL with the segment selectors). Only loads and stores: usable in a handler.
void ContextFromSignal(const ucontext_t* uc, CONTEXT* context);

// The filter of a guarded call; `context` is the one given to GuardedCall.
typedef LONG (*GuardFilter)(EXCEPTION_POINTERS* pointers, void* context);

// Runs body(argument) as a guarded region of the calling thread. An exception raised
// inside (a fault or RaiseException) goes to the innermost guarded region first:
//   filter returns EXCEPTION_EXECUTE_HANDLER: the stack is unwound back here (siglongjmp;
//     no destructors run for the frames left) and GuardedCall returns false with the
//     exception code in *code;
//   EXCEPTION_CONTINUE_EXECUTION: the faulting code resumes with the context record;
//   EXCEPTION_CONTINUE_SEARCH: the next outer region, then the top-level filter.
// An exception raised while a filter runs skips the regions already searched for the
// exception being filtered. Returns true when body returned normally.
bool GuardedCall(void (*body)(void*), void* argument, GuardFilter filter, void* filter_context,
                 DWORD* code = nullptr);

// The calling thread's chain of guarded regions. Code inside a region that lets other code
// run on the same thread (a task switch between fibers) takes the chain off first and puts
// it back after, so that the other code neither sees nor unlinks the regions it is not in.
struct GuardChain {
  void* top;
  void* dispatch;
};
GuardChain DetachGuardChain();
void RestoreGuardChain(const GuardChain& chain);

// Sends an exception through the guarded regions and the top-level filter as a fault
// would be, from ordinary code. Returns the final decision: EXCEPTION_CONTINUE_EXECUTION,
// EXCEPTION_EXECUTE_HANDLER (from the top-level filter: the caller is to end the
// program) or EXCEPTION_CONTINUE_SEARCH (nobody took it); a guarded region that runs its
// handler does not return here.
LONG DispatchException(EXCEPTION_RECORD* record, CONTEXT* context);

// The registers of the caller at the point of the call.
void CaptureContext(CONTEXT* context);

// Gives the calling thread an alternate signal stack (kept until the thread ends), so
// that a stack overflow can still be reported. Done by SetUnhandledExceptionFilter and
// GuardedCall for their own thread; threads started elsewhere call it at their start.
void PrepareThreadForExceptions();

// Copies size bytes from address without faulting; false when any byte cannot be read.
bool ReadMemory(uintptr_t address, void* out, size_t size);

// Whether the address lies in executable memory, from a fresh look at the process's
// mappings.
bool IsExecutableAddress(uintptr_t address);
// The same against a snapshot taken by RefreshCodeMap (taken on first use), for callers
// that test many values at once. A refresh that finds another one under way waits for it a
// short while and then leaves the map as it is, so a walk from another thread never hangs on
// a thread stopped in the middle of its own refresh.
void RefreshCodeMap();
bool IsExecutableCached(uintptr_t address);

// Whether the address lies in the program's own image (the executable, not a library).
bool IsProgramImageAddress(uintptr_t address);

}  // namespace vell::platform

// kernel32-shaped fibers: cooperative contexts on stacks of their own, switched by hand.
//
// A fiber's stack is mapped memory with an inaccessible guard page below it, so running off
// its end faults (a stack overflow) instead of writing into a neighbour. A thread takes part
// once it has been converted with ConvertThreadToFiber; from then on SwitchToFiber saves the
// running fiber and resumes another on the same thread. A switch is a handful of register
// moves, without a system call. Under the address sanitizer every switch is announced to it.
//
// The program's code looks these up at run time in "KERNEL32.DLL" (the built-in library that
// vell::platform::RegisterFiberCalls completes, platform/fibers.h).
#pragma once

#include <cstddef>

#include "platform/win32/types.h"

#ifndef ERROR_ALREADY_FIBER
#define ERROR_ALREADY_FIBER 1280L
#endif
#ifndef ERROR_ALREADY_THREAD
#define ERROR_ALREADY_THREAD 1281L
#endif

typedef void (*LPFIBER_START_ROUTINE)(LPVOID parameter);

// Makes the calling thread a fiber (its parameter: `parameter`) and returns that fiber.
// NULL with ERROR_ALREADY_FIBER when the thread is a fiber already, ERROR_NOT_ENOUGH_MEMORY
// when no record can be made.
LPVOID ConvertThreadToFiber(LPVOID parameter);

// Turns the calling thread back into a plain thread and frees its fiber record; the fibers it
// created stay and may be deleted. FALSE with ERROR_ALREADY_THREAD when it is not a fiber, or
// ERROR_INVALID_PARAMETER when a fiber other than the thread's own is running.
BOOL ConvertFiberToThread();

// A new fiber that will run start(parameter) on a stack of its own: `stack_size` bytes, but
// never less than 1 MiB, the default reservation a stack may grow to (rounded up to whole
// pages; a guard page is added below it). It does not run until switched
// to. Its start routine must not return (a returning start routine ends the process, as a
// fiber's end ends its thread). NULL with ERROR_INVALID_PARAMETER without a start routine,
// ERROR_NOT_ENOUGH_MEMORY when the stack cannot be mapped.
LPVOID CreateFiber(size_t stack_size, LPFIBER_START_ROUTINE start, LPVOID parameter);

// Saves the running fiber and resumes `fiber`; returns when something switches back. Only a
// thread that is a fiber may switch. A value that is not a live fiber, or a call from a plain
// thread, is ignored with ERROR_INVALID_PARAMETER. Switching to the running fiber returns at
// once.
void SwitchToFiber(LPVOID fiber);

// Frees a fiber that is not running: its stack is unmapped. The running fiber, a value that is
// not a live fiber and NULL are ignored (ERROR_INVALID_PARAMETER).
void DeleteFiber(LPVOID fiber);

// The running fiber of the calling thread, NULL on a plain thread.
LPVOID GetCurrentFiber();
// The running fiber's parameter, NULL on a plain thread.
LPVOID GetFiberData();

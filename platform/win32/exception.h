// Structured exceptions in the Win32 shape, over POSIX signals.
//
// A processor fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP) is delivered on an
// alternate signal stack and turned into an exception record and a context record. The
// record goes first to the guarded calls of the faulting thread (innermost first,
// vell::platform::GuardedCall in platform/exceptions.h), then to the filter given to
// SetUnhandledExceptionFilter. What the filter returns decides, as on Windows:
//   EXCEPTION_EXECUTE_HANDLER (1)      the program ends (exit status: the low byte of the
//                                      exception code, 1 when that byte is 0);
//   EXCEPTION_CONTINUE_SEARCH (0)      handed to the system: the signal's earlier handler,
//                                      else its default action (core dump, a debugger);
//   EXCEPTION_CONTINUE_EXECUTION (-1)  execution resumes with the (possibly changed)
//                                      context record.
//
// Signals map to codes as follows: SIGSEGV access violation (stack overflow when the
// faulting address lies just below the stack pointer; privileged instruction for a
// general-protection fault without an address); SIGBUS misalignment or in-page error;
// SIGILL illegal or privileged instruction; SIGFPE by its si_code (integer or floating
// divide by zero, overflow, underflow, inexact, invalid, subscript); SIGTRAP breakpoint
// (int3; the context's instruction pointer is put back onto the int3 byte as Windows
// reports it) or single step.
//
// The context record holds the x86-64 registers (the crash report prints them under the
// 32-bit names: EAX is Rax, EIP is Rip, and so on, with their full 64-bit values).
#pragma once

#include "platform/win32/types.h"

typedef uint64_t DWORD64;
typedef void* PVOID;

#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_NONCONTINUABLE_EXCEPTION 0xC0000025u
#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define EXCEPTION_BREAKPOINT 0x80000003u
#define EXCEPTION_SINGLE_STEP 0x80000004u
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define EXCEPTION_FLT_DENORMAL_OPERAND 0xC000008Du
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_STACK_CHECK 0xC0000092u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDu
#define DBG_CONTROL_C 0x40010005u

// ExceptionFlags: the exception cannot be continued.
#define EXCEPTION_NONCONTINUABLE 0x1u
#define EXCEPTION_MAXIMUM_PARAMETERS 15

// Filter results.
#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  // For an access violation: [0] 0 read, 1 write, 8 execute; [1] the address accessed.
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// The faulting thread's registers. Segment selectors are those of the signal context;
// in 64-bit mode the data selectors DS and ES are unused and read 0, so they are given
// the stack selector's value (the flat model's one data selector).
typedef struct _CONTEXT {
  DWORD ContextFlags;
  DWORD EFlags;
  WORD SegCs;
  WORD SegDs;
  WORD SegEs;
  WORD SegFs;
  WORD SegGs;
  WORD SegSs;
  DWORD64 Rax;
  DWORD64 Rcx;
  DWORD64 Rdx;
  DWORD64 Rbx;
  DWORD64 Rsp;
  DWORD64 Rbp;
  DWORD64 Rsi;
  DWORD64 Rdi;
  DWORD64 R8;
  DWORD64 R9;
  DWORD64 R10;
  DWORD64 R11;
  DWORD64 R12;
  DWORD64 R13;
  DWORD64 R14;
  DWORD64 R15;
  DWORD64 Rip;
} CONTEXT, *PCONTEXT;

#define CONTEXT_FULL 0x10000Bu

typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

typedef LONG (*PTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS* pointers);
typedef PTOP_LEVEL_EXCEPTION_FILTER LPTOP_LEVEL_EXCEPTION_FILTER;

// Installs the process's top-level filter (nullptr: none, the system handles every
// exception that no guarded call takes) and returns the previous one. Installs the signal
// handlers on first use and an alternate signal stack for the calling thread.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// Raises a software exception with up to EXCEPTION_MAXIMUM_PARAMETERS arguments (more are
// dropped). It is dispatched like a fault: guarded calls, then the top-level filter. When
// execution continues, RaiseException returns; continuing a non-continuable exception
// raises EXCEPTION_NONCONTINUABLE_EXCEPTION instead.
void RaiseException(DWORD code, DWORD flags, DWORD number_of_arguments, const ULONG_PTR* arguments);

// Executes a breakpoint instruction (int3).
void DebugBreak();

// Whether `size` bytes at `address` cannot all be read (TRUE also for a null address with
// a size above 0). Never faults.
BOOL IsBadReadPtr(const void* address, UINT_PTR size);


// kernel32-shaped calls: last error, debugger output, ticks and private-profile files.
// Other areas (files, time, system information, modules) have headers of their own.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/exception.h"
#include "platform/win32/types.h"

// Per-thread last error, as Win32 keeps it.
DWORD GetLastError();
void SetLastError(DWORD error);

// Writes the text to standard error and keeps it in a ring that tests can read
// (vell::platform::DebugOutput in platform/debug_output.h).
void OutputDebugStringA(LPCSTR text);

// Milliseconds from the platform clock, wrapping at 2^32.
DWORD GetTickCount();
// Waits through the platform clock (a manual clock advances instead of waiting).
void Sleep(DWORD millis);

// a * b / c with a 64-bit intermediate, rounded to nearest; -1 when c is 0 or the
// result does not fit.
int MulDiv(int a, int b, int c);

// Private-profile files. A name without a folder is looked for in the folder that stands
// for the Windows folder (vell::platform::WindowsFolder()); a Windows path goes through the
// drive map. Sections and keys match case-insensitively; values are trimmed, and one pair
// of surrounding quotes is removed from string values.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file);
// section == nullptr lists the section names, key == nullptr the keys of a section, each
// ended by a zero and the list by a second zero. Returns the characters written without
// the final zero; a value cut to fit returns size - 1 (size - 2 for a list).
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
                               LPCSTR file);
// value == nullptr deletes the key; key == nullptr deletes the section. FALSE with the
// last error set when the file cannot be written.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);

// ---- Suspending a thread and reading its registers (platform/thread_suspend.h) ----
// ResumeThread is declared with the other thread calls in platform/win32/synch.h.

// GetThreadContext's register sets. The control set holds the instruction, stack and frame
// pointers with CS, SS and the flags: the frame pointer is part of it as it was on 32-bit
// Windows, whose callers walk frames from it.
#define CONTEXT_AMD64 0x00100000u
#define CONTEXT_CONTROL (CONTEXT_AMD64 | 0x1u)
#define CONTEXT_INTEGER (CONTEXT_AMD64 | 0x2u)
#define CONTEXT_SEGMENTS (CONTEXT_AMD64 | 0x4u)

#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u

// A pseudo-handle that stands for this process in DuplicateHandle ((HANDLE)-1).
HANDLE GetCurrentProcess();

// Only thread handles are duplicated here: the calling thread's pseudo-handle
// (GetCurrentThread) or a handle this call made, into a real handle that any thread can
// give to SuspendThread, ResumeThread and GetThreadContext and that CloseHandle closes.
// Both process handles must be GetCurrentProcess(). FALSE with ERROR_INVALID_HANDLE for
// another process, ERROR_INVALID_PARAMETER without `target`, ERROR_NOT_SUPPORTED for any
// other kind of handle, ERROR_NOT_ENOUGH_MEMORY when no more threads can be tracked.
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, HANDLE* target, DWORD access,
                     BOOL inherit, DWORD options);

// Stops the thread and answers its previous suspend count; counts nest, and the thread
// runs again when ResumeThread has brought the count back to 0. Returns once the thread
// has stopped (a thread suspending itself returns when it is resumed). Takes a handle from
// DuplicateHandle, CreateThread or GetCurrentThread. (DWORD)-1 with the last error:
// ERROR_INVALID_HANDLE for a handle that is not a thread, ERROR_ACCESS_DENIED when the
// thread has ended (or never stopped within 5 seconds, having the signal blocked).
DWORD SuspendThread(HANDLE thread);

// Copies the register sets named by context->ContextFlags (CONTEXT_CONTROL, CONTEXT_INTEGER,
// CONTEXT_SEGMENTS, CONTEXT_FULL) of a suspended thread as it stopped; other fields are left
// as they were. FALSE with ERROR_INVALID_HANDLE for a handle that is not a thread,
// ERROR_INVALID_PARAMETER without a context or when the thread is not suspended.
BOOL GetThreadContext(HANDLE thread, CONTEXT* context);

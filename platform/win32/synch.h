// kernel32-shaped threads, events, waits, alertable sleeps and asynchronous procedure calls.
// (The overlapped-I/O record, SECURITY_ATTRIBUTES and CloseHandle are in
// platform/win32/file.h.)
//
// Events and threads are kernel objects behind HANDLE values that only this layer hands
// out; a value it did not hand out is refused with ERROR_INVALID_HANDLE, never followed.
// Close them with CloseHandle (platform/win32/file.h).
//
// Time: every timeout is measured on the platform clock (platform/clock.h). Under a
// ManualClock a wait with a finite timeout that is not satisfied at once advances the clock
// to its deadline and times out, as Sleep does, so tests never wait; INFINITE waits block
// until the object is signalled (another thread must do it).
#pragma once

#include "platform/win32/file.h"
#include "platform/win32/types.h"

#define INFINITE 0xFFFFFFFFu

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);
typedef void (*PAPCFUNC)(ULONG_PTR parameter);

// ---- Events ----

// An unnamed event. A name is not supported (no object is shared between processes here):
// NULL with ERROR_NOT_SUPPORTED.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name);
// FALSE with ERROR_INVALID_HANDLE when the handle is not an event.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// ---- Waits ----

// WAIT_OBJECT_0 when the object is signalled (an auto-reset event is reset by the wait),
// WAIT_TIMEOUT, WAIT_IO_COMPLETION when alertable and an APC ran, WAIT_FAILED with the last
// error set (ERROR_INVALID_HANDLE).
DWORD WaitForSingleObject(HANDLE object, DWORD millis);
DWORD WaitForSingleObjectEx(HANDLE object, DWORD millis, BOOL alertable);
// WAIT_OBJECT_0 + i for the first signalled object (wait_all: when all are signalled at
// once, then WAIT_OBJECT_0); WAIT_FAILED with ERROR_INVALID_PARAMETER for a count of 0 or
// above MAXIMUM_WAIT_OBJECTS.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD millis);
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD millis, BOOL alertable);

// Sleeps on the platform clock. Alertable: returns WAIT_IO_COMPLETION as soon as queued
// APCs of this thread have run (they run first when some are already queued), else 0.
DWORD SleepEx(DWORD millis, BOOL alertable);

// ---- Threads ----

// Starts `start` on a new thread (CREATE_SUSPENDED: held until ResumeThread). The stack size
// is a minimum (0: the default). NULL with the last error set when no thread can be made.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, size_t stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD thread_id);
// The previous suspend count (1 for a suspended thread that now runs, 0 for a running one);
// (DWORD)-1 with ERROR_INVALID_HANDLE. A thread stopped by SuspendThread (platform/win32/kernel.h)
// counts down that count first.
DWORD ResumeThread(HANDLE thread);
// The priority is kept and answered by GetThreadPriority; the host scheduler is not told
// (every thread runs at the host's normal priority). FALSE for a priority outside -15..15.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
// STILL_ACTIVE while the thread runs, then the value its start routine returned.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
DWORD GetCurrentThreadId();
// A pseudo-handle that stands for the calling thread in the calls above ((HANDLE)-2).
HANDLE GetCurrentThread();

// Queues `function(parameter)` to run on the thread the next time it waits alertably.
// 0 with ERROR_INVALID_HANDLE when the handle is not a thread, or with
// ERROR_INVALID_PARAMETER when the thread has ended.
DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR parameter);

// ---- Interlocked operations (sequentially consistent) ----

LONG InterlockedIncrement(volatile LONG* value);  // the new value
LONG InterlockedDecrement(volatile LONG* value);  // the new value
LONG InterlockedExchange(volatile LONG* target, LONG value);  // the old value
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);  // the old value

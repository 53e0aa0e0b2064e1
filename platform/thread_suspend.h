// The core behind SuspendThread, ResumeThread, GetThreadContext and DuplicateHandle of a
// thread (platform/win32/kernel.h).
//
// A thread is stopped by a reserved real-time signal (SuspendSignal()). Its handler stores
// the interrupted registers and then waits on a futex, with every other signal except the
// processor faults blocked, until the suspend count drops back to 0. The suspender waits
// until the registers are stored, so GetThreadContext sees where the thread stopped. The
// handler neither allocates nor takes a lock, and the suspender side blocks the signal on
// its own thread while it holds this layer's lock, so a thread stopped inside SuspendThread
// cannot leave that lock taken.
//
// As on Windows, a suspended thread may hold any lock it took (the allocator's included):
// between SuspendThread and ResumeThread the suspender must not allocate or take locks the
// stopped thread might hold.
#pragma once

#include <cstddef>

#include "platform/win32/types.h"

namespace vell::platform {

// The signal that stops a thread: SIGRTMIN + 6, left alone by every other part.
int SuspendSignal();

// For ResumeThread: true when `thread` is a handle of this layer (a duplicated thread handle)
// or a thread handle that SuspendThread suspended, with ResumeThread's answer in *result;
// false when the caller is to handle it (a thread held at its start by CREATE_SUSPENDED).
bool ResumeSuspendedThread(HANDLE thread, DWORD* result);

// Thread handles made by DuplicateHandle that are open (for leak checks in tests).
size_t OpenDuplicatedThreadCount();

}  // namespace vell::platform

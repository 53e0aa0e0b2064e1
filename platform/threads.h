// The C++ side of the thread and event layer behind platform/win32/synch.h.
#pragma once

#include "platform/win32/synch.h"

namespace vell::platform {

// Closes an event or thread handle of this layer. Returns false (nothing done) for any
// other value. Closing a thread's handle does not stop the thread. CloseHandle reaches it
// through the closer this layer registers with the file layer when it makes its first handle.
bool CloseSynchHandle(HANDLE handle);

// True when the value is a live event or thread handle of this layer.
bool IsSynchHandle(HANDLE handle);

// Whether the handle is a thread handle of this layer, with its kernel thread id in *tid (0
// once the thread's start routine has returned).
bool ThreadOfHandle(HANDLE handle, DWORD* tid);

// Number of event and thread handles open (for leak checks in tests).
size_t OpenSynchHandleCount();

// Makes "KERNEL32.DLL" a built-in library with the entry points the programs look up at
// run time (QueueUserAPC, FindFirstFileExA). Called once at start-up; again is harmless.
void RegisterKernel32Library();

}  // namespace vell::platform

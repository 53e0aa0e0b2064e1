// Communications handles over host stream descriptors.
//
// A provider that hands the program a modem's data channel (the telephony provider's
// lineGetID) gives a connected stream descriptor; AdoptCommDescriptor makes it a HANDLE
// that ReadFile, WriteFile, GetOverlappedResult, PurgeComm, ClearCommError and CloseHandle
// take. Transfers with an OVERLAPPED record never block: a read moves what is there (at
// least one byte) at once, or stays pending (ERROR_IO_PENDING) until GetOverlappedResult
// finds bytes; a write moves everything at once or keeps the rest pending until
// GetOverlappedResult has written it. The far end closing the stream fails a read or write
// with ERROR_BROKEN_PIPE.
#pragma once

#include "platform/win32/file.h"
#include "platform/win32/types.h"

namespace vell::platform {

// The handle owns `fd` from now on (CloseHandle closes it). INVALID_HANDLE_VALUE for a
// negative descriptor.
HANDLE AdoptCommDescriptor(int fd);
bool IsCommHandle(HANDLE h);

// The file calls' work on a comm handle: a Windows error number, 0 for success.
DWORD CommRead(HANDLE h, void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped);
DWORD CommWrite(HANDLE h, const void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped);
DWORD CommOverlappedResult(HANDLE h, OVERLAPPED* overlapped, DWORD* done);

}  // namespace vell::platform

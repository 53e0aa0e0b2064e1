// kernel32-shaped calls of communications devices that are not serial ports: the data
// channel of a modem call (platform/comm_stream.h). ReadFile, WriteFile and
// GetOverlappedResult (platform/win32/file.h) take the same handles.
#pragma once

#include "platform/win32/types.h"

#define PURGE_TXABORT 0x0001
#define PURGE_RXABORT 0x0002
#define PURGE_TXCLEAR 0x0004
#define PURGE_RXCLEAR 0x0008

#define CE_RXOVER 0x0001
#define CE_OVERRUN 0x0002
#define CE_RXPARITY 0x0004
#define CE_FRAME 0x0008
#define CE_BREAK 0x0010
#define CE_TXFULL 0x0100
#define CE_PTO 0x0200
#define CE_IOE 0x0400
#define CE_DNS 0x0800
#define CE_OOP 0x1000
#define CE_MODE 0x8000

struct COMSTAT {
  DWORD flags;  // fCtsHold .. fTxim, unused here
  DWORD cbInQue;
  DWORD cbOutQue;
};

// Abandons pending transfers and/or empties the queues. FALSE with ERROR_INVALID_HANDLE for
// a handle that is not a comm handle.
BOOL PurgeComm(HANDLE file, DWORD flags);
// No line errors exist on a data channel: *errors 0; the status gives the bytes waiting
// and the bytes of a pending write. FALSE with ERROR_INVALID_HANDLE as above.
BOOL ClearCommError(HANDLE file, LPDWORD errors, COMSTAT* status);

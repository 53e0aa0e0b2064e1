// Process-wide values of the application that the protocol stack reads.
//
// MainFrameWindow is the program's main frame window (deskclient's MDI frame, deskserver's
// main window), set by the program's start-up when it creates that window and 0 before:
// transports post their wake message to it, and 0 means there is nothing to wake.
// IdleCredit is the client message loop's idle credit: while above 0 the loop peeks for
// messages instead of blocking and counts it down by one per pass; the session layer sets
// it to kIdleCreditRefill whenever traffic flows.
//
// MessagesReceived counts every message the session layer took from a link: a loop that waits
// for the server tells by it whether traffic still flows.
//
// They are plain variables of the program's main thread, settable by tests and by start-up
// until the application object exists.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

extern HWND MainFrameWindow;
extern int32_t IdleCredit;
extern uint32_t MessagesReceived;

inline constexpr int32_t kIdleCreditRefill = 64;

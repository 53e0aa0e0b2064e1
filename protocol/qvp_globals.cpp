// Process-wide values of the application that the protocol stack reads.
#include "protocol/qvp_globals.h"

HWND MainFrameWindow = nullptr;
int32_t IdleCredit = 0;
uint32_t MessagesReceived = 0;

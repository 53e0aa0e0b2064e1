// The program's windows as a list: walking them and bringing them forward. Below the frame
// and document windows, so that the pieces those windows use (placement, the tray icon) can
// walk the windows without leaning on the windows' own code.
#pragma once

#include <cstdint>

#include "client/objects/win.h"

// Calls back for every program window: MDI children from the top down, then top-level
// windows. A callback answer of 1 stops the walk. The number visited.
typedef int32_t (*WindowCallback)(CWin* window, void* data);
int32_t ForEachWindow(WindowCallback callback, void* data);
// Brings the program's visible top-level windows (at most 100) above other programs' windows,
// keeping their order among themselves: the number of windows raised.
int32_t RaiseAllWindows();


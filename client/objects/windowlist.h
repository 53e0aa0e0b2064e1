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

// The frame's window menu: the second-to-last menu of its menu bar, or none.
HMENU WindowMenuOf(HWND frame);

// Windows other code opens beside the program's own (a plug-in's movie viewer, owned by the
// frame) are listed at the end of the frame's window menu, after the document windows, as
// commands kFirstOwnedWindowItem onward; choosing one brings it forward.
inline constexpr int32_t kFirstOwnedWindowItem = 9920;
// The document windows' items, which the MDI client lists after a separator of its own.
inline constexpr int32_t kFirstDocumentItem = 102;
inline constexpr int32_t kOwnedWindowItems = 9;
// Brings the window menu's list of such windows up to date (cheap when nothing changed).
void ListOwnedWindows(HWND frame);
// For a command of that list: brings its window forward (restored when minimised). 1 when
// the command was one of the list's.
int32_t ChooseOwnedWindow(int32_t command);

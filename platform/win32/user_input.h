// user32-shaped key state, cursors and beeps.
//
// Key state is the window system's (platform/user/input.h); the current cursor is recorded
// (the raster draws no pointer); a beep is counted and rings the viewer's display bell.
#pragma once

#include "platform/win32/resource.h"
#include "platform/win32/types.h"

typedef struct HICON__* HICON;
typedef HICON HCURSOR;

// Virtual keys the runtime asks about.
#define VK_CANCEL 0x03
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B

// Key state: bit 15 set while the key is down, bit 0 toggled by each press. GetKeyState is
// the state as of the key message last retrieved, GetAsyncKeyState the state now.
SHORT GetAsyncKeyState(int virtual_key);
SHORT GetKeyState(int virtual_key);

// Resource ids of the system cursors (as integer resources).
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_ICON MAKEINTRESOURCEA(32641)

// A system cursor (instance 0, one of the IDC_ ids) gives a cursor handle; with an instance,
// the program's own cursor resource (as LoadImageA with IMAGE_CURSOR). Otherwise 0 with the
// last error ERROR_RESOURCE_NAME_NOT_FOUND.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// Makes the cursor current; returns the previous one (0 at first).
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

// Beep types.
#define MB_OK 0x00000000L
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
// Counts the beep (see vell::platform::BeepCount) and rings the viewer's bell; TRUE.
BOOL MessageBeep(UINT type);

namespace vell::platform {

// Beeps made so far, and the type of the last one.
int BeepCount();
UINT LastBeepType();
void ResetBeeps();
// The resource id of a system cursor handle from LoadCursorA (0 for a null handle).
WORD CursorResourceId(HCURSOR cursor);

}  // namespace vell::platform

// imm32-shaped input method: a window's input context and its composition. No input
// method runs here; tests switch one on for a window and inject what it would send (the
// composition string, the result string), which arrives as WM_IME_COMPOSITION.
#pragma once

#include <string>

#include "platform/win32/user.h"

#define WM_IME_STARTCOMPOSITION 0x010D
#define WM_IME_ENDCOMPOSITION 0x010E
#define WM_IME_COMPOSITION 0x010F

#define GCS_COMPREADSTR 0x0001
#define GCS_COMPSTR 0x0008
#define GCS_CURSORPOS 0x0080
#define GCS_RESULTREADSTR 0x0200
#define GCS_RESULTSTR 0x0800

#define NI_COMPOSITIONSTR 0x0015
#define CPS_COMPLETE 0x0001
#define CPS_CANCEL 0x0004

#define CFS_POINT 0x0002

typedef struct HIMC__* HIMC;

typedef struct tagCOMPOSITIONFORM {
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
} COMPOSITIONFORM;

// The window's input context while an input method is active for it, else null.
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC context);
// Bytes of the string asked for (GCS_COMPSTR, GCS_COMPREADSTR, GCS_RESULTSTR,
// GCS_RESULTREADSTR) copied into buffer (with length 0 only its size); GCS_CURSORPOS gives
// the cursor position. Negative for a context that is not one.
LONG ImmGetCompositionStringA(HIMC context, DWORD index, LPVOID buffer, DWORD length);
// NI_COMPOSITIONSTR with CPS_COMPLETE or CPS_CANCEL ends the composition.
BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value);
BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form);

namespace vell::user {

// Switches the stand-in input method on or off for a window.
void SetInputMethodActive(HWND hwnd, bool active);
// Posts WM_IME_COMPOSITION with `flags` to the window after storing the strings the
// window will read. False when no input method is active for it.
bool InjectComposition(HWND hwnd, DWORD flags, const std::string& composition, const std::string& result);
// Where the window last put its composition window, and whether a composition was ended.
POINT CompositionWindowPoint(HWND hwnd);
int CompositionsEnded(HWND hwnd);
void ResetInputMethodsForTests();

}  // namespace vell::user

// shell32-shaped calls: opening a document with its program.
#pragma once

#include "platform/win32/types.h"

// ShellExecuteA results at or below 32 are errors.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_SHARE 26
#define SE_ERR_ASSOCINCOMPLETE 27
#define SE_ERR_DDETIMEOUT 28
#define SE_ERR_DDEFAIL 29
#define SE_ERR_DDEBUSY 30
#define SE_ERR_NOASSOC 31
#define SE_ERR_DLLNOTFOUND 32

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1

// Opens `file` (a Windows path) with the desktop's program for it
// (vell::platform::DocumentOpener, platform/launch.h), the parameter text split into
// arguments without a shell. Only the verbs "open" and null are known; any other answers
// SE_ERR_NOASSOC. The window and the working folder are not used. The result is the
// value of a module handle: above 32 for success.
HINSTANCE ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);

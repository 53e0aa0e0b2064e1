// kernel32-shaped calls: last error, debugger output, ticks and private-profile files.
// Other areas (files, time, system information, modules) have headers of their own.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

// Per-thread last error, as Win32 keeps it.
DWORD GetLastError();
void SetLastError(DWORD error);

// Writes the text to standard error and keeps it in a ring that tests can read
// (vell::platform::DebugOutput in platform/debug_output.h).
void OutputDebugStringA(LPCSTR text);

// Milliseconds from the platform clock, wrapping at 2^32.
DWORD GetTickCount();
// Waits through the platform clock (a manual clock advances instead of waiting).
void Sleep(DWORD millis);

// a * b / c with a 64-bit intermediate, rounded to nearest; -1 when c is 0 or the
// result does not fit.
int MulDiv(int a, int b, int c);

// Private-profile files. A name without a folder is looked for in the folder that stands
// for the Windows folder (vell::platform::WindowsFolder()); a Windows path goes through the
// drive map. Sections and keys match case-insensitively; values are trimmed, and one pair
// of surrounding quotes is removed from string values.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file);
// section == nullptr lists the section names, key == nullptr the keys of a section, each
// ended by a zero and the list by a second zero. Returns the characters written without
// the final zero; a value cut to fit returns size - 1 (size - 2 for a list).
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
                               LPCSTR file);
// value == nullptr deletes the key; key == nullptr deletes the section. FALSE with the
// last error set when the file cannot be written.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);

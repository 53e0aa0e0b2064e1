// Program start-up: every program enters through WinMain -> KLWinMain, which installs the
// top-level exception filter, reads the INI file name (string 2578) and [ZUDarid] DEBUG,
// opens the console and its log when DEBUG is set, initialises the library, calls the
// program's main function and, when it returns, closes the log and posts the quit message.
//
// The program's main function has no arguments and no result; it is registered with
// KLSetProgramMain before WinMain is called, and reads the start-up values below.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"
#include "runtime/klsys.h"

// String-table ids read at start-up.
inline constexpr UINT kKLStrProductName = 2576;
inline constexpr UINT kKLStrIniFileName = 2578;
inline constexpr UINT kKLStrLogFileName = 2579;
inline constexpr UINT kKLStrLanguageFile = 2582;  // string 7 of list 161

typedef void (*KLProgramMainProc)();
// Registers the program's main function (deskclient's is ClientMain).
void KLSetProgramMain(KLProgramMainProc main_proc);

// Hands its arguments to KLWinMain and returns its result.
int WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line, int show_command);
// 1 after a complete run; 0 when a previous instance was given (the window of class
// "KLWindow" gets the focus and nothing else runs).
int KLWinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line, int show_command);
// Initialises the runtime library: resource chain, shortcut table, text converters.
void KLLibraryInit(HINSTANCE instance);

// The program's full file path as the program sees it ("C:\DESKSERVER.EXE"), at most
// `maximum` characters (buffer holds maximum + 1); returns the length stored.
int32_t KLGetAppPath(char* buffer, int32_t maximum);
// Drive number of the program's path: 0 for A, 1 for B ...; 0xFFFF when the path does
// not begin with a letter.
uint16_t KLGetAppVolume();

// ---- Start-up values (written once by KLWinMain) ----

HINSTANCE KLGetProgramInstance();
// The module the program's resources (dialogs, menus, icons) are loaded from: the start-up
// instance, or the process's own module before start-up has run.
HINSTANCE KLGetResourceInstance();
HINSTANCE KLGetPreviousInstance();
LPSTR KLGetCommandLine();
int32_t KLGetShowCommand();
// The bare INI file name (string 2578); empty when the string is missing.
const char* KLGetIniFileName();
// [ZUDarid] DEBUG; 0 = off. KLOpenConsole raises it to at least 1.
int32_t KLGetDebugLevel();
void KLSetDebugLevel(int32_t level);
// 1 from just before the program's main is called.
int KLIsMainRunning();

// The command shortcut table that menus fill and KLGetShortcutText reads; its blocks are
// freed at process exit.
KLPtrTable* KLShortcutTable();

// Puts the start-up values back to their state before KLWinMain (for tests that run
// start-up more than once in a process).
void KLResetStartupForTest();

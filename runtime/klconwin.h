// The debug console's window, the runtime's small message pump, keyboard type-ahead and the
// console timer with its watchdog.
//
// The console window (class "KLConsole") shows the text of CKLConsoleText (klconsole.h):
// it is created with the text by KLOpenConsole, by any output while debugging, by the pump
// or by KLConsoleInit, and its destruction drops the text. It paints through one
// off-screen bitmap, scrolls by its scroll bars and keys, selects a rectangle of text in
// mark mode and copies it to the clipboard, queues typed characters for
// KLConsoleReadKey, and remembers its position and state in [Console] of the INI file.
//
// Programs whose main window is the console (deskserver) start it with KLConsoleInit and
// keep it responsive with KLRunMessagePump. While timer 666 runs, a watchdog dismisses a
// modal dialog of this program that has been left open for more than 60 seconds without
// a pump pass.
//
// The console calls the program's hooks of klsys.h: the command hook gets the commands the
// console does not handle itself (and command 1 from the close box: non-zero keeps the
// window); the activate hook runs when the console's menu opens; the wake hook runs on
// every tick of timer 666 and on message 9912.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

inline constexpr UINT kKLConsoleTimerId = 666;
inline constexpr UINT kKLWakeMessage = 9912;  // the transports' wake message
inline constexpr int32_t kKLTypeAheadMax = 64;
inline constexpr uint32_t kKLWatchdogMillis = 60000;

// Console commands (WM_COMMAND, or the items the console adds to its system menu).
inline constexpr int kKLCmdConsoleClose = 1;     // offered to the command hook by the close box
inline constexpr int kKLCmdConsoleCopy = 19;
inline constexpr int kKLCmdConsoleSelectAll = 23;
inline constexpr int kKLCmdConsoleFont = 70;
inline constexpr int kKLCmdConsoleMark = 136;

// Full console start for programs whose main window is the console: reads [Console] PosX,
// PosY (default 10) and State (default 1), registers the class, sets the title (null: the
// program file's path), creates the window hidden, starts timer 666 with [ZUDarid] Slice
// (default 25 ms; another value is logged), then places the window and shows it minimised
// (State 0) or maximised (State 2), or leaves it hidden for the program to show (State 1);
// when asked to start minimised (or started with a minimised show command) it posts itself
// a minimise command instead. Ends with one pump pass.
void KLConsoleInit(const char* title, int start_minimized);
// Kills timer 666 and destroys the window (and so its text). No quit message is posted.
void KLCloseConsoleWindow();
// Restarts timer 666 with `millis` (-1: 25) unless that is its current period. Nothing
// without a console window.
void KLSetTimeSlice(int32_t millis);
// The period of timer 666 in milliseconds, 0 while it does not run.
uint32_t KLGetTimeSlice();
// Creates a custom font (fixed pitch, modern family, ANSI character set) of the face and
// height (logical units, as a LOGFONT height), makes it the console's font and resizes the
// window to the new character cell.
void KLConsoleSetFont(const unsigned char* name, int32_t height);

// The oldest typed character. While none waits it pumps, with the caret shown at the
// cursor when the console has the focus.
int KLConsoleReadKey();
// Reads a line with echo into `buffer` (at most `maximum` bytes): up to CR; backspace
// removes the last character; characters from 32 up are stored while fewer than `maximum`
// are; others are ignored. When fewer than maximum - 2 were stored, CR and LF follow. A zero
// is added when there is room. Returns the number of bytes stored.
int32_t KLConsoleReadLine(char* buffer, int32_t maximum);
// Typed characters waiting (at most kKLTypeAheadMax; further ones are dropped).
int32_t KLConsoleTypeAheadCount();

// One pump pass: creates the console if needed, dispatches everything waiting (timer
// messages are dropped undispatched), then, with nothing left, either posts 9912 to the
// main window when idle waiting is on and the transports' wake count is above 0, or, when
// the pass may block, waits for one message. A quit message ends the process (exit code -1)
// after "*** Terminate called - exit. ***" on the debugger output. Returns 1 when typed
// characters wait, else 0.
int KLRunMessagePump();
// The same, for callers outside the console.
int KLPumpMessages();
// A program with a pump of its own (deskserver's console) notes each of its passes, so that
// the watchdog counts a dialog's 60 seconds from the last pass and not from the last pass of
// KLRunMessagePump.
void KLConsoleNotePumpPass();
// Whether a pump pass may block when nothing is pending (off at start).
void KLSetIdleWait(int flag);
// Milliseconds spent blocked in the pump; cleared when `reset` is non-zero.
uint32_t KLGetIdleTicks(int reset);

// The program's main window: the window the pump wakes with 9912 and crash boxes are owned
// by. The console window unless the program has named another (0 clears it again).
HWND KLGetMainWindow();
void KLSetMainWindow(HWND window);

// ---- Called by the console text routines of klconsole.cpp ----

// Creates the console window for the console text when there is none (shown without being
// activated). Nothing when it exists, while it is being made, or when it could not be made
// for this text.
void KLConWinEnsure();
// The text changed from logical line `from_line` on (-1: everywhere): repaints what is
// shown of it, follows a scrolled view and updates the scroll bars.
void KLConWinShowText(int from_line);
// Text appended from logical line `from_line` on: shown as KLConWinShowText does, but at most
// once every 200 ms; what comes sooner is owed.
void KLConWinShowAppended(int from_line);
// What is owed is shown once that interval is over (KLConsoleCatchUp, which every message
// pump calls before it looks for messages).
void KLConWinShowOwed();
// Destroys the window without posting the quit message; nothing when there is none.
void KLConWinDestroy();

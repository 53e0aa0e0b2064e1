// The server's console: the runtime's console window (runtime/klconwin.h) with the server's
// menu bar "MENUBAR", the tray menu "EWCONTEXT" and a tray icon, pumped by the SysUI task
// instead of a message loop of its own. Its menu commands go to ConsoleMenuCommand
// (server/host/control.h); its close box asks for a fast shutdown.
//
// The window lives in our window system: shown in an X11 window when a display is there
// (platform/user/viewer.h), kept off screen otherwise. Settings of section [Console] of the
// INI file: "Tray" (default 1: minimising puts the console into the tray), "PosX", "PosY",
// "State" (the runtime's), and [ZUDarid] "Burn" (ticks the console step rests; default
// 10 ticks in the High (Dedicated) mode, none in the others).
//
// Main thread only.
#pragma once

#include "platform/win32/types.h"

inline constexpr UINT kTrayMessage = 9911;  // the tray icon's callback message
inline constexpr UINT kTrayIconId = 1;

// Makes and shows the console (minimised, or into the tray, when asked or when State is 0),
// with its menus and title, and pumps once. Writes "Note: Scroll Lock is currently ON.
// Automatic console scrolling disabled.\n" when Scroll Lock is on.
void OpenServerConsole(const char* title, bool startMinimised);
// Kills the timer and destroys the window (its tray icon too).
void CloseServerConsole();
// One pass of the console from SysUI: the pump, then the rest Burn gives (from a task only).
void ConsoleStep();
// One pass of the console's messages: at most 16 dispatched; a quit message becomes the Exit
// command. Answers the number of messages handled.
int ConsolePump();
// The window's title, at most 511 characters; the tray tip follows (cut to 63).
void SetConsoleTitle(const char* text);
// Whether the console is hidden in the tray.
bool ConsoleInTray();
// Whether the console window is open. While it is, only its pump (SysUI) dispatches the
// server's window messages: its menus and dialogs then wait on SysUI, never on a task that
// takes connections.
bool ServerConsoleOpen();
// Whether the tray can be used: the system's version figure is 4000 or more.
bool ConsoleTrayAvailable();

// The CLUI terminal: the command-line interface of a running deskserver.
//
// The terminal device itself (CLUIPrintf, CLUIGetKey, ...) is server/kernel/cluiterm.h.
//
// [ZUDarid] "TCPCLUIPORT" (default 0: off) names a TCP port on which the server takes
// terminal connections (telnet or a plain TCP client). Each connection runs as a task
// "CLUI": it asks for the administrator's password first (the client is told not to echo it,
// the server never echoes, logs or repeats it; a wrong one is answered after the login delay
// that doubles per failure from one address, and the third ends the connection; at most 8
// connections are served at once, further ones are told so and closed), then runs the
// administration interpreter (RunBatchTerminal, server/admin/batch.h) with the batch
// commands at level 3, its line editor and history (up and down arrows); beside them:
//   <number> [text]   the console command of that number (ConsoleMenuCommand,
//                     server/host/control.h), with its text where it takes one
//   help              the console commands
//   quit, exit        ends the connection
#pragma once

#include "runtime/klerr.h"
#include <cstdint>
#include <string>

#include "server/kernel/cluiterm.h"

// ---- The TCP terminal ----

// Listens on `port` of `address` (dotted IPv4; "0.0.0.0" for every address). 0; 1072 when
// the address is not one or the port cannot be had (the reason in *why); 1075 without
// sockets.
KLErr StartCLUIListener(uint16_t port, const std::string& address, std::string* why);
uint16_t CLUIListenerPort();
// Takes waiting connections, each to a task of its own, and forgets ended ones. From a task.
void CLUIPoll();
// Closes the listener and every connection (their tasks end at their next look).
void StopCLUIListener();

// How a password typed at the terminal is checked (tests may replace it): true when it is
// the administrator's. The default reads the administrator's profile and compares in
// constant time; an empty stored password never matches.
typedef bool (*CLUIPasswordCheck)(const std::string& given);
void SetCLUIPasswordCheck(CLUIPasswordCheck check);

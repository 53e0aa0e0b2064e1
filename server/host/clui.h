// The CLUI terminal: the command-line interface of a running deskserver.
//
// The terminal functions write to and read from the current CLUI terminal (none: writing
// sends nothing and reading gives no key). Screen control uses the ECMA-48 sequences.
//
// [ZUDarid] "TCPCLUIPORT" (default 0: off) names a TCP port on which the server takes
// terminal connections (telnet or a plain TCP client). Each connection runs as a task
// "CLUI": it asks for the administrator's password first (the client is told not to echo it,
// the server never echoes, logs or repeats it; a wrong one is answered after the login delay
// that doubles per failure from one address, and the third ends the connection; at most 8
// connections are served at once, further ones are told so and closed), then reads
// command lines and carries them out with ConsoleMenuCommand (server/host/control.h):
//   <number> [text]   the console command of that number, with its text where it takes one
//   help              the commands
//   quit, exit        ends the connection
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Keys CLUIGetKey gives for the cursor and function keys.
inline constexpr int kCLUIKeyUp = 1054;
inline constexpr int kCLUIKeyDown = 1055;
inline constexpr int kCLUIKeyRight = 1053;
inline constexpr int kCLUIKeyLeft = 1052;

// A terminal link: bytes out, keys in.
class CLUITerminal {
 public:
  virtual ~CLUITerminal() = default;
  virtual void Write(const char* bytes, size_t length) = 0;
  // The next key, waiting up to `ticks` kernel ticks (0: only what is there); -1 when none
  // came or the link is gone.
  virtual int ReadKey(uint32_t ticks) = 0;
  int terminalType = 0;  // above 0: a line feed after a carriage return is dropped; 23: Delete is backspace
  int column = 0;
  int line = 0;
  bool afterCR = false;  // the last key ended a line with CR (a LF or NUL after it belongs to it)
};

// The terminal the functions below use; null for none.
void SetCLUITerminal(CLUITerminal* terminal);
CLUITerminal* CurrentCLUITerminal();

// Formats at most 299 characters and writes them. Answers the count written.
int CLUIPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes `text` whole, however long (help and other long texts). Answers the count written.
int CLUIPuts(const char* text);
// Echoes one character; answers it.
int CLUIEcho(int c);
// Reads a key (waiting as long as the terminal lets it): a carriage return answers 13 (with
// terminal type above 0 a line feed right after it is dropped); escape, "[" or "O" and A, B,
// C, D answer 1054, 1055, 1053, 1052, P, Q and R answer 27, 1 and 6, any other third key 7;
// a lone escape 27 and escape before another key 0; Delete (127) is backspace (8) for
// terminal type 23. 0 when no key can come (no terminal, link gone).
int CLUIGetKey();
// Waits up to `ticks` for a key; 0 when none came.
int CLUIWaitKey(uint32_t ticks);
// Erase to the end of the line (EL).
void CLUIFlush();
// Cursor home and erase the display (ED 2); the column and line counters start again.
void CLUIClearScreen();
// Cursor back n columns (CUB); nothing for n below 1.
void CLUIBack(int n);
// Cursor to (column, row) (CUP, row first).
void CLUIGotoXY(int column, int row);

// ---- The TCP terminal ----

// Listens on `port` of `address` (dotted IPv4; "0.0.0.0" for every address). 0; 1072 when
// the address is not one or the port cannot be had (the reason in *why); 1075 without
// sockets.
int32_t StartCLUIListener(uint16_t port, const std::string& address, std::string* why);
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

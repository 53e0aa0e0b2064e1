// The CLUI terminal device: what the command-line interface writes to and reads keys from.
//
// The functions write to and read from the current terminal (none: writing sends nothing and
// reading gives no key). Screen control uses the ECMA-48 sequences. The server's TCP terminal
// connections (server/host/clui.h) and the administration interpreter both use it.
#pragma once

#include <cstddef>
#include <cstdint>

// Keys CLUIGetKey gives for the cursor and function keys.
inline constexpr int kCLUIKeyUp = 1054;
inline constexpr int kCLUIKeyDown = 1055;
inline constexpr int kCLUIKeyRight = 1053;
inline constexpr int kCLUIKeyLeft = 1052;
// Esc followed by a character that starts no sequence: kCLUIKeyEscaped plus that character.
inline constexpr int kCLUIKeyEscaped = 2048;

// A ReadKey wait without end.
inline constexpr uint32_t kCLUIWaitForever = 0xFFFFFFFFu;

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

// The terminal the functions below use in the calling task (each task has its own, so a
// connection's task keeps its terminal across waits and yields); null for none.
void SetCLUITerminal(CLUITerminal* terminal);
CLUITerminal* CurrentCLUITerminal();
// Every task's terminal forgotten (the kernel's reset).
void ResetCLUITerminals();

// Writes bytes as they are.
void CLUIWrite(const char* bytes, size_t length);
// Formats at most 299 characters and writes them. Answers the count written.
int CLUIPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Echoes one character; answers it.
int CLUIEcho(int c);
// Writes `text` whole, however long (help and other long texts). Answers the count written.
int CLUIPuts(const char* text);
// Reads a key (waiting as long as the terminal lets it): a carriage return answers 13 (with
// terminal type above 0 a line feed right after it is dropped); escape, "[" or "O" and A, B,
// C, D answer 1054, 1055, 1053, 1052, P, Q and R answer 27, 1 and 6, any other third key 7;
// a lone escape 27 and escape before another key 0; Delete (127) is backspace (8) for
// terminal type 23. 0 when no key can come (no terminal, link gone).
int CLUIGetKey();
// Whether no key can come any more: no terminal, or its link went away at the last read.
bool CLUIInputEnded();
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

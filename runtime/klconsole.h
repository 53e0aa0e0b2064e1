// The debug console and the console log file.
//
// Every program writes diagnostic lines with KLConsolePrintf (printf rules of klprintf.h,
// "%#s" for a KLStr255). A line goes to the console log file while one is open and to the
// debug console while the debug level is non-zero; start-up opens both when [ZUDarid]
// DEBUG is set. The console keeps its last lines in a ring buffer (CKLConsoleText) and
// shows them in its window (runtime/klconwin.h); what it shows is also written to standard
// error unless KLSetConsoleEcho turns that off.
//
// All console and log calls are made on the program's main thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/types.h"
#include "runtime/klformatcheck.h"

// Line buffers: a line for the log is cut to 1,280 bytes, a line for the console to 300.
inline constexpr size_t kKLLogLineMax = 1280;
inline constexpr size_t kKLConsoleLineMax = 300;

// KLConsoleVPrintf with file output allowed; returns the character count.
int KLConsolePrintf(KLRuntimeFormat format, ...);
template <class... Args>
int KLConsolePrintf(KLFormat<Args...> format, Args... args) {
  return KLConsolePrintf(KLRuntimeFormat(format.text), args...);
}
// KLConsolePrintf without the log file: for reports an operator asked to see, which the
// console (and its tap) shows but the log need not keep. Returns the character count.
int KLConsoleShowf(KLRuntimeFormat format, ...);
template <class... Args>
int KLConsoleShowf(KLFormat<Args...> format, Args... args) {
  return KLConsoleShowf(KLRuntimeFormat(format.text), args...);
}
// Writes to the log file (unless no_file is set or no log is open) and to the console
// (when the debug level is non-zero). Returns the count of the last write made (0 when
// neither was written). A line is ended, and the log flushed, when the format's last
// character is a line feed.
int KLConsoleVPrintf(int no_file, const char* format, va_list args);
// Formats into an open log file; the count written, -1 on a write error.
int KLLogFilePrintf(FILE* file, const char* format, va_list args);

// Creates the console (text and window) if needed; raises the debug level to at least 1.
void KLOpenConsole();
// Creates the console if needed, leaving the debug level as it is.
void KLCreateConsole();
// The window functions below are defined with the window, in klconwin.cpp.
void KLOpenConsoleMinimized();
void KLShowConsole();
void KLMinimizeConsole();
// The console window; 0 while there is none.
HWND KLGetConsoleWindow();

// Opens the log file "<program folder>\<string 2579>" (rotating an old log to ".OLD" on
// the first open of the process) and writes "Logging console messages to %s.\n". Nothing
// when a log is open; a file that cannot be opened leaves logging off, silently.
void KLOpenConsoleLog(HINSTANCE instance);
// Writes "Console log file (%s) closed.\n" and closes; nothing when no log is open.
// Whenever a write or flush of the log fails (a full disk), the log is closed and
// "Console log file (%s) stopped: <reason>.\n" goes once to standard error and to the
// console (and its tap); logging stays off until the log is opened again.
void KLCloseConsoleLog();
// on: opens the log if closed. off: refused with "Console logging enabled in %s.\n" while
// [ZUDarid] DEBUG is non-zero, else closes the log.
void KLSetConsoleLogging(int on);
// Whether a log is open, and its path as the program sees it ("C:\deskserver.LOG").
bool KLConsoleLogIsOpen();
std::string KLConsoleLogPath();
// Writes buffered log text to the file now.
void KLFlushConsoleLog();
// While batching is on (a server turns it on while a task of its own calls KLConsoleCatchUp
// each pass), the log is written to its file at most every 50 ms (a line after a quiet spell
// at once), when 16 KiB wait, at its close and by the program's fatal-fault report; lines of a
// burst wait in memory meanwhile, and a process killed outright loses at most those. Off (the
// default) every finished line is written at once; turning it off writes what waits.
void KLBatchConsoleLog(bool on);
// Writes the log's waiting lines once the 50 ms are over, and shows the console window's owed
// text. Every message pump calls it, and a server's regular pass.
void KLConsoleCatchUp();

// How a long-running program keeps its log (a server): off for every field by default.
struct KLConsoleLogPolicy {
  // Each line of the file begins with its local date and time ("[12/15/2026 10:49:47 AM] "),
  // unless it begins with '[' (a line that already carries its time).
  bool lineTimes = false;
  // The log moves to ".OLD" and starts afresh, at the start of a line, once it holds this many
  // bytes (0: never) ...
  uint64_t maxBytes = 0;
  // ... or at the first line of a new day.
  bool daily = false;
  // A log file renamed or removed behind the program's back (an operator's log rotation) is
  // opened again under its name, looked at no more than once a minute of the date clock.
  bool reopenMoved = false;
};
void KLSetConsoleLogPolicy(const KLConsoleLogPolicy& policy);
// Opens the log again under its name at once (after an operator moved it); nothing when no
// log is open.
void KLReopenConsoleLog();
// After a failed write stopped the log: opens it again under its name, appending, and says so
// in it. True when the log runs again; false when it was not stopped or still cannot be
// opened or its first line does not reach the file (a full disk), which leaves it stopped quietly.
bool KLResumeStoppedConsoleLog();

// Console text operations (control characters as CKLConsoleText::Append).
void KLConsoleAppendText(const char* text, int32_t length);
void KLConsoleWriteChar(char c);
void KLConsoleGotoXY(int x, int y);  // window-relative, 1-based, clamped to the buffer
int KLConsoleWhereX();               // cursor column relative to the origin, 1-based
int KLConsoleWhereY();
void KLConsoleClear();
void KLConsoleClearEol();

// The console's text model: a ring of `lines` lines of `columns` bytes with a cursor,
// the origin of the view and the scroll range. The window (when there is one) only draws
// what this holds.
// Buffer lines 25-10000 (default 400), columns 40-256 (80), window height 10-256 (25).
struct KLConsoleSettings {
  int lines = 400;
  int columns = 80;
  int height = 25;
};
// [Console] Buffer, Width and Height of the program's INI file; a value outside its range
// leaves the default.
KLConsoleSettings KLReadConsoleSettings();

class CKLConsoleText {
 public:
  explicit CKLConsoleText(const KLConsoleSettings& settings = KLConsoleSettings());

  // Writes bytes at the cursor: 0xFF shows as a blank; 7 beeps; 8 moves one column left
  // and blanks that cell; 9 writes blanks up to the next multiple of 8 (a new line starts
  // if the line end comes first); 10 starts a new line; 13 goes to column 0; every other
  // byte is stored and the cursor advances. Text that reaches the column count goes on on
  // the next line: the word it was in moves there whole when a blank stands before it on
  // the line (a word as long as the line is cut), and the line is marked as continued.
  // With auto-tracking on, the view then follows the cursor.
  void Append(const char* text, size_t length);
  void GotoXY(int x, int y);
  int WhereX() const { return cursor_x_ - origin_x_ + 1; }
  int WhereY() const { return cursor_y_ - origin_y_ + 1; }
  void Clear();
  void ClearEol();

  int lines() const { return lines_; }
  int columns() const { return columns_; }
  int window_lines() const { return window_lines_; }
  int window_columns() const { return window_columns_; }
  int first_line() const { return first_line_; }
  int cursor_x() const { return cursor_x_; }
  int cursor_y() const { return cursor_y_; }  // logical line, 0 = oldest kept
  int origin_x() const { return origin_x_; }
  int origin_y() const { return origin_y_; }
  // Moves the view, kept within the columns and the scroll range.
  void SetOrigin(int x, int y);
  int last_line_used() const { return last_used_; }
  int scroll_lines() const { return scroll_lines_; }  // lines beyond the window
  int scroll_columns() const { return scroll_columns_; }
  bool auto_tracking() const { return auto_tracking_; }
  void set_auto_tracking(bool on) { auto_tracking_ = on; }

  // Logical line y (0 = oldest kept), all `columns` bytes, as the window shows it.
  std::string Line(int y) const;
  // Where line y's text goes on on the next line: the count of its cells that belong to the
  // text (the blank before a moved word included); 0 when the line ends there.
  int ContinuedAt(int y) const;
  // The text of lines 0 .. last line used as it was written: each wrapped line joined with
  // its continuation, trailing blanks removed.
  std::vector<std::string> UsedLines() const;

 private:
  char* Cell(int x, int y) { return &buffer_[static_cast<size_t>(Physical(y)) * columns_ + x]; }
  int Physical(int y) const { return (first_line_ + y) % lines_; }
  void Put(char c);
  void NewLine();
  // The cursor reached the column count: goes on on the next line, the word in progress
  // moved along when a blank stands before it.
  void WrapLine();
  void Track();

  int lines_;
  int columns_;
  int window_lines_;
  int window_columns_;
  std::vector<char> buffer_;
  std::vector<int16_t> continued_;  // per physical line: ContinuedAt
  int first_line_ = 0;
  int cursor_x_ = 0;
  int cursor_y_ = 0;
  int origin_x_ = 0;
  int origin_y_ = 0;
  int last_used_ = 0;
  int scroll_lines_ = 0;
  int scroll_columns_ = 0;
  bool auto_tracking_ = true;
};

// The process's console text; null before the console is opened.
CKLConsoleText* KLConsoleText();

// ---- Hooks for the host and for tests ----

// Whether console output is also written to standard error (default on).
void KLSetConsoleEcho(bool on);
// Called with the text of every KLConsoleVPrintf (formatted, cut to kKLLogLineMax, before
// any code-page conversion), whether or not a log or the console is open.
typedef void (*KLConsoleTap)(void* context, const char* text, size_t length);
void KLSetConsoleTap(KLConsoleTap tap, void* context);
void KLGetConsoleTap(KLConsoleTap* tap, void** context);
// Drops the console text and destroys its window (without a quit message); the next
// output creates both again from the INI settings.
void KLDestroyConsoleText();

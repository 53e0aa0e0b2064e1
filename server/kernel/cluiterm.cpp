/*
 * Connects the command-line interface to the terminal of whichever task is running. Each call
 * looks up the calling task's binding, so SetCLUITerminal must have run in that same task; without
 * a binding, output is dropped and reads give no key. Writers send bytes or control sequences and
 * most keep the terminal's column in step, while CLUIGetKey turns escape sequences into single key
 * codes.
 */
#include "server/kernel/cluiterm.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/kltaskhooks.h"

namespace {

// Each task has its own terminal: a connection's task that waits for a key or yields inside a
// command finds its own terminal again when it runs on.
struct Binding {
  uint32_t task;
  // Borrowed: nothing here deletes it, so it must outlive its binding.
  CLUITerminal* terminal;
  bool inputEnded;
};
// Stays global: terminals bound to the task kernel's tasks, and the kernel is the process's.
std::vector<Binding> gBindings;

// The pointer goes into gBindings and is good only until a binding is added or removed, so it must
// not be kept across anything that can let another task run.
Binding* Current() {
  const uint32_t task = KLTaskCurrent();
  for (Binding& b : gBindings)
    if (b.task == task) return &b;
  return nullptr;
}

void WriteText(const char* text, size_t length) {
  if (CLUITerminal* t = CurrentCLUITerminal(); t != nullptr) t->Write(text, length);
}

int ReadKey(uint32_t ticks) {
  Binding* b = Current();
  if (b == nullptr) return -1;
  const int key = b->terminal->ReadKey(ticks);
  // Only a wait without end that came back empty says the link has gone.
  if (ticks == kCLUIWaitForever) {
    // Other tasks may have changed gBindings during the wait, so the binding is looked up afresh.
    // A timed read that gives -1 may just have run out of time and leaves the flag as it was.
    if (Binding* again = Current(); again != nullptr) again->inputEnded = key < 0;
  }
  return key;
}

}  // namespace

void CLUIWrite(const char* bytes, size_t length) { WriteText(bytes, length); }

void ResetCLUITerminals() { gBindings.clear(); }

void SetCLUITerminal(CLUITerminal* terminal) {
  const uint32_t task = KLTaskCurrent();
  // The task's old binding goes first, which keeps it to one per task; the new one starts with
  // inputEnded false.
  gBindings.erase(std::remove_if(gBindings.begin(), gBindings.end(), [&](const Binding& b) { return b.task == task; }),
                  gBindings.end());
  if (terminal != nullptr) gBindings.push_back(Binding{task, terminal, false});
}
bool CLUIInputEnded() {
  const Binding* b = Current();
  return b == nullptr || b->inputEnded;
}
CLUITerminal* CurrentCLUITerminal() {
  const Binding* b = Current();
  return b != nullptr ? b->terminal : nullptr;
}

int CLUIPrintf(const char* format, ...) {
  char text[300];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return 0;
  // vsnprintf returns the length the whole text would need: for 500 characters only 299 are in the
  // buffer, and 299 are sent and counted.
  const size_t length = std::min<size_t>(static_cast<size_t>(n), sizeof text - 1);
  WriteText(text, length);
  if (CLUITerminal* t = CurrentCLUITerminal(); t != nullptr) t->column += static_cast<int>(length);
  return static_cast<int>(length);
}

int CLUIPuts(const char* text) {
  const size_t length = std::strlen(text);
  WriteText(text, length);
  // The column counts from the last line end.
  const char* end = std::strrchr(text, '\n');
  if (CLUITerminal* t = CurrentCLUITerminal(); t != nullptr) {
    // For "ab\ncd" the length is 5 and the line end is at 2, so the column becomes 5 - 2 - 1 = 2.
    // Without a line end the length is added.
    t->column = end != nullptr ? static_cast<int>(text + length - end - 1) : t->column + static_cast<int>(length);
  }
  return static_cast<int>(length);
}

int CLUIEcho(int c) {
  const char ch = static_cast<char>(c);
  WriteText(&ch, 1);
  if (CLUITerminal* t = CurrentCLUITerminal(); t != nullptr) ++t->column;
  return c;
}

int CLUIGetKey() {
  const int key = ReadKey(kCLUIWaitForever);
  if (key < 0) return 0;
  if (key == 13) {
    if (CLUITerminal* t = CurrentCLUITerminal(); t != nullptr && t->terminalType > 0 && ReadKey(1) == 10) (void)ReadKey(1);
    return 13;
  }
  if (key == 27) {
    // The short wait tells a lone Esc from the start of a sequence, whose next byte follows
    // closely.
    const int second = ReadKey(15);
    if (second < 0) return 27;
    // Esc then 'x' (120) gives 2048 + 120 = 2168, clear of the plain key codes.
    if (second != '[' && second != 'O') return kCLUIKeyEscaped + second;
    // Esc, '[' and 'A' give 1054. A third key that does not come in time reads as -1 and takes the
    // default, 7.
    switch (ReadKey(15)) {
      case 'A': return kCLUIKeyUp;
      case 'B': return kCLUIKeyDown;
      case 'C': return kCLUIKeyRight;
      case 'D': return kCLUIKeyLeft;
      case 'P': return 27;
      case 'Q': return 1;
      case 'R': return 6;
      default: return 7;
    }
  }
  if (key == 127) {
    const CLUITerminal* t = CurrentCLUITerminal();
    return t != nullptr && t->terminalType == 23 ? 8 : 127;
  }
  return key;
}

// Gives the key as read: an arrow key arrives as its separate bytes, not as one code.
int CLUIWaitKey(uint32_t ticks) {
  const int key = ReadKey(ticks);
  return key < 0 ? 0 : key;
}

void CLUIFlush() { WriteText("\x1B[K", 3); }

void CLUIClearScreen() {
  // Three bytes for home and four for erase make the 7.
  WriteText("\x1B[H\x1B[2J", 7);
  if (CLUITerminal* t = CurrentCLUITerminal(); t != nullptr) t->column = t->line = 0;
}

void CLUIBack(int n) {
  if (n < 1) return;
  char text[24];
  const int length = n == 1 ? std::snprintf(text, sizeof text, "\x1B[D") : std::snprintf(text, sizeof text, "\x1B[%dD", n);
  WriteText(text, static_cast<size_t>(length));
  // The cursor stops at the left edge, and so does the counter: 5 back from column 3 gives 0.
  if (CLUITerminal* t = CurrentCLUITerminal(); t != nullptr) t->column = std::max(0, t->column - n);
}

void CLUIGotoXY(int column, int row) {
  char text[40];
  // The sequence counts from 1, so the top left corner is column 1, row 1; the values are sent
  // unchanged.
  const int length = std::snprintf(text, sizeof text, "\x1B[%d;%dH", row, column);
  WriteText(text, static_cast<size_t>(length));
}


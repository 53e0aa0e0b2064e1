#include "server/kernel/cluiterm.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

CLUITerminal* gTerminal = nullptr;

void WriteText(const char* text, size_t length) {
  if (gTerminal != nullptr) gTerminal->Write(text, length);
}

bool gInputEnded = false;

int ReadKey(uint32_t ticks) {
  const int key = gTerminal != nullptr ? gTerminal->ReadKey(ticks) : -1;
  // Only a wait without end that came back empty says the link has gone.
  if (ticks == kCLUIWaitForever) gInputEnded = key < 0;
  return key;
}

}  // namespace

void CLUIWrite(const char* bytes, size_t length) { WriteText(bytes, length); }

void SetCLUITerminal(CLUITerminal* terminal) {
  gTerminal = terminal;
  gInputEnded = false;
}
bool CLUIInputEnded() { return gTerminal == nullptr || gInputEnded; }
CLUITerminal* CurrentCLUITerminal() { return gTerminal; }

int CLUIPrintf(const char* format, ...) {
  char text[300];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return 0;
  const size_t length = std::min<size_t>(static_cast<size_t>(n), sizeof text - 1);
  WriteText(text, length);
  if (gTerminal != nullptr) gTerminal->column += static_cast<int>(length);
  return static_cast<int>(length);
}

int CLUIPuts(const char* text) {
  const size_t length = std::strlen(text);
  WriteText(text, length);
  // The column counts from the last line end.
  const char* end = std::strrchr(text, '\n');
  if (gTerminal != nullptr) {
    gTerminal->column = end != nullptr ? static_cast<int>(text + length - end - 1)
                                       : gTerminal->column + static_cast<int>(length);
  }
  return static_cast<int>(length);
}

int CLUIEcho(int c) {
  const char ch = static_cast<char>(c);
  WriteText(&ch, 1);
  if (gTerminal != nullptr) ++gTerminal->column;
  return c;
}

int CLUIGetKey() {
  const int key = ReadKey(kCLUIWaitForever);
  if (key < 0) return 0;
  if (key == 13) {
    if (gTerminal->terminalType > 0 && ReadKey(1) == 10) (void)ReadKey(1);
    return 13;
  }
  if (key == 27) {
    const int second = ReadKey(15);
    if (second < 0) return 27;
    if (second != '[' && second != 'O') return 0;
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
  if (key == 127) return gTerminal->terminalType == 23 ? 8 : 127;
  return key;
}

int CLUIWaitKey(uint32_t ticks) {
  const int key = ReadKey(ticks);
  return key < 0 ? 0 : key;
}

void CLUIFlush() { WriteText("\x1B[K", 3); }

void CLUIClearScreen() {
  WriteText("\x1B[H\x1B[2J", 7);
  if (gTerminal != nullptr) gTerminal->column = gTerminal->line = 0;
}

void CLUIBack(int n) {
  if (n < 1) return;
  char text[24];
  const int length = n == 1 ? std::snprintf(text, sizeof text, "\x1B[D") : std::snprintf(text, sizeof text, "\x1B[%dD", n);
  WriteText(text, static_cast<size_t>(length));
  if (gTerminal != nullptr) gTerminal->column = std::max(0, gTerminal->column - n);
}

void CLUIGotoXY(int column, int row) {
  char text[40];
  const int length = std::snprintf(text, sizeof text, "\x1B[%d;%dH", row, column);
  WriteText(text, static_cast<size_t>(length));
}


/*
 * Drives the console window the way a user would, through window messages, synthetic keys and
 * mouse input, and judges it by what reaches the screen, the clipboard, the scroll position and
 * the type-ahead buffer. Text goes in through KLConsolePrintf, PumpPending lets the window handle
 * its messages and paint, and small helpers then read back the pixels of single character cells.
 * Hooks are plain function pointers, so they report through globals that the tests reset before
 * use. Pacing, timers and the watchdog run on a manual clock, which makes their limits exact. The
 * tests at the end build their own program, because the ini text must be in place before
 * KLConsoleInit reads it.
 */
#include "runtime/klconwin.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/dialogs.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "runtime/kltaskhooks.h"
#include "runtime/tests/klconwin_fixture.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/ui_capture.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using vell::testing::ConsoleCapture;
using vell::testing::DialogScript;
using vell::testing::PumpPending;
using vell::testing::ScopedManualClock;
using vell::testing::UiProgram;
using vell::testing::UiTestEnvironment;

namespace {

struct CellSize {
  int w = 0;
  int h = 0;
};

// The console's character cell: the stock fixed font on the default 1024-pixel screen.
CellSize ConsoleCell() {
  HDC dc = GetDC(nullptr);
  // The metrics describe the font selected at the time, so the selection must come before
  // GetTextMetricsA. The old object goes back before the DC is released. External leading counts
  // towards the height because CellPixels multiplies it by the row number: one missing pixel of
  // leading would put row 20 off by 20 pixels.
  HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return CellSize{tm.tmAveCharWidth, tm.tmHeight + tm.tmExternalLeading};
}

// A COLORREF keeps red in its low byte, while the screen pixels are compared as 0xRRGGBB, so the
// red and blue bytes trade places: 0x00030201 becomes 0x010203.
uint32_t Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// The pixels of one character cell of the console's client area.
std::vector<uint32_t> CellPixels(HWND console, int col, int row) {
  CellSize cell = ConsoleCell();
  // Column and row count from the top left of the client area, not from the start of the text.
  // With an 8 by 16 cell, column 2 of row 1 begins at client point (16, 16). After scrolling, row
  // 0 is whichever line the view starts with.
  POINT o = vell::testing::ClientPoint(console, col * cell.w, row * cell.h);
  return vell::testing::ScreenPixels(RECT{o.x, o.y, o.x + cell.w, o.y + cell.h});
}

// Whether a cell shows something other than the window colour.
bool Ink(HWND console, int col, int row) {
  uint32_t background = Rgb(GetSysColor(COLOR_WINDOW));
  // A single differing pixel is enough, so thin glyphs count as ink too. An empty pixel list gives
  // false.
  for (uint32_t p : CellPixels(console, col, row)) {
    if (p != background) return true;
  }
  return false;
}

// Whether a cell is entirely in the inverted window colour (an inverted blank).
bool InvertedBlank(HWND console, int col, int row) {
  // The complement also sets the unused top byte, which the mask clears again so that the value
  // can match a pixel. A white background, 0xFFFFFF, gives 0x000000.
  uint32_t inverted = ~Rgb(GetSysColor(COLOR_WINDOW)) & 0xFFFFFF;
  std::vector<uint32_t> pixels = CellPixels(console, col, row);
  // Without this check an empty list would pass through the loop and count as inverted.
  if (pixels.empty()) return false;
  for (uint32_t p : pixels) {
    if (p != inverted) return false;
  }
  return true;
}

// Gives an empty string both when the clipboard cannot be opened and when it holds no text. The
// handle still belongs to the clipboard, so it is unlocked but not freed, and the text is copied
// out before the clipboard is closed.
std::string ClipboardText() {
  std::string text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    if (const char* p = static_cast<const char*>(GlobalLock(h))) text = p;
    GlobalUnlock(h);
  }
  CloseClipboard();
  return text;
}

void PutClipboardText(const std::string& text) {
  // The extra byte holds the terminator that CF_TEXT needs, and SetClipboardData requires movable
  // memory. Once that call succeeds the system owns the block, which is why it is not freed here.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  std::memcpy(GlobalLock(h), text.c_str(), text.size() + 1);
  GlobalUnlock(h);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  SetClipboardData(CF_TEXT, h);
  CloseClipboard();
}

// Synthetic keys go to the window with the focus, so tests that type must start here rather than
// with KLOpenConsole alone. The pump settles the messages caused by opening and focusing before
// the test adds its own.
HWND OpenFocusedConsole() {
  KLOpenConsole();
  HWND console = KLGetConsoleWindow();
  SetForegroundWindow(console);
  SetFocus(console);
  PumpPending();
  return console;
}

void ShiftPress(int vk, int times) {
  // Shift stays down across all the presses, which makes the arrows extend the selection. The pump
  // at the end lets the window repaint, so that callers may read pixels at once.
  vell::testing::KeyDown(VK_SHIFT);
  for (int i = 0; i < times; ++i) vell::testing::PressKey(vk);
  vell::testing::KeyUp(VK_SHIFT);
  PumpPending();
}

// Members are constructed in the order declared, so the UI environment exists before the program
// starts and outlives it. Googletest makes a new fixture object for each test.
class ConsoleWindowTest : public ::testing::Test {
 protected:
  UiTestEnvironment ui_;
  UiProgram program_{{""}};
};

TEST_F(ConsoleWindowTest, DrawsItsLinesThroughTheWindow) {
  HWND console = OpenFocusedConsole();
  ASSERT_NE(console, nullptr);
  char cls[32] = {};
  GetClassNameA(console, cls, sizeof cls);
  EXPECT_STREQ(cls, "KLConsole");
  KLConsolePrintf("Hello\n\nXX  YY\n");
  PumpPending();
  // The screenshot is for looking at by hand and is taken when VELL_TEST_TMP is set; no check
  // depends on it.
  if (const char* tmp = std::getenv("VELL_TEST_TMP")) vell::testing::SaveWindowPng(console, std::string(tmp) + "/console.png");

  for (int col = 0; col < 5; ++col) EXPECT_TRUE(Ink(console, col, 0)) << col;
  for (int col = 5; col < 12; ++col) EXPECT_FALSE(Ink(console, col, 0)) << col;
  for (int col = 0; col < 8; ++col) EXPECT_FALSE(Ink(console, col, 1)) << col;
  // In "XX  YY" the letters fill columns 0, 1, 4 and 5; columns 2 and 3 are the gap and column 6
  // lies past the end. Collecting the row first lets a failure show the whole pattern.
  std::vector<bool> row2;
  for (int col = 0; col < 7; ++col) row2.push_back(Ink(console, col, 2));
  EXPECT_THAT(row2, ElementsAre(true, true, false, false, true, true, false));

  // Clearing repaints the whole window blank.
  KLConsoleClear();
  PumpPending();
  EXPECT_FALSE(Ink(console, 0, 0));
  EXPECT_FALSE(Ink(console, 4, 2));
}

// Lines written faster than one each 200 ms are painted together, by the first pump pass
// after the interval; a clear is painted at once, with the lines owed.
TEST_F(ConsoleWindowTest, LinesInABurstArePaintedOnceThePaceAllows) {
  ScopedManualClock clock;
  clock->SetMillis(700000);
  HWND console = OpenFocusedConsole();
  ASSERT_NE(console, nullptr);
  KLConsolePrintf("A\n");
  PumpPending();
  EXPECT_TRUE(Ink(console, 0, 0));
  // The manual clock makes the pace exact. "A" is painted at 700000, while B and C arrive 10 ms
  // later and are owed. At 700190, 190 ms after that paint, they are still held back; at 700200
  // the full 200 ms have passed and both appear in one go.
  clock->Advance(10);
  KLConsolePrintf("B\n");
  KLConsolePrintf("C\n");
  KLConWinShowOwed();
  PumpPending();
  EXPECT_FALSE(Ink(console, 0, 1));
  clock->Advance(180);
  KLConWinShowOwed();
  PumpPending();
  EXPECT_FALSE(Ink(console, 0, 1));
  clock->Advance(10);
  KLConWinShowOwed();
  PumpPending();
  EXPECT_TRUE(Ink(console, 0, 1));
  EXPECT_TRUE(Ink(console, 0, 2));

  // D would land in row 3 and is still owed, since the clock has not moved since the last paint.
  // The clear must win over it: row 3 stays blank, and row 0 loses its "A" without waiting for the
  // interval.
  KLConsolePrintf("D\n");
  KLConsoleClear();
  PumpPending();
  EXPECT_FALSE(Ink(console, 0, 0));
  EXPECT_FALSE(Ink(console, 0, 3));
}

TEST_F(ConsoleWindowTest, SizeFollowsTheCharacterCellAndCannotBeDragged) {
  HWND console = OpenFocusedConsole();
  CellSize cell = ConsoleCell();
  RECT r;
  GetWindowRect(console, &r);
  EXPECT_EQ(r.right - r.left, 81 * cell.w + GetSystemMetrics(SM_CXVSCROLL) + 2 * GetSystemMetrics(SM_CXFRAME) - 1);
  EXPECT_EQ(r.bottom - r.top, 25 * cell.h + GetSystemMetrics(SM_CYMENU) + GetSystemMetrics(SM_CYCAPTION) +
                                  2 * GetSystemMetrics(SM_CYFRAME));
  // The window answers with its own size as the tracking limits. A minimum width and a maximum
  // height equal to the current ones mean that dragging the frame can neither narrow the window
  // nor make it taller.
  MINMAXINFO info{};
  SendMessageA(console, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, r.right - r.left);
  EXPECT_EQ(info.ptMaxTrackSize.y, r.bottom - r.top);

  // A custom font changes the cell and so the window.
  KLStr255 face;
  KLPStrSet(face, "Courier New");
  KLConsoleSetFont(face, -24);
  RECT bigger;
  GetWindowRect(console, &bigger);
  EXPECT_GT(bigger.right - bigger.left, r.right - r.left);
  EXPECT_GT(bigger.bottom - bigger.top, r.bottom - r.top);
}

int gFontCommand = 0;
std::string gFontFace;
intptr_t gFontHeight = 0;
// For the font command the window argument carries the font height instead of a handle. Casting it
// back through intptr_t keeps the sign, so -24 arrives as -24. The text is a length-prefixed
// string and may be null.
int FontHook(int command, HWND window, const unsigned char* text) {
  gFontCommand = command;
  gFontHeight = reinterpret_cast<intptr_t>(window);
  gFontFace = text ? KLPStrToString(text) : "";
  return 1;
}

TEST_F(ConsoleWindowTest, TheFontCommandAsksTheFontDialogAndTellsTheHook) {
  HWND console = OpenFocusedConsole();
  RECT before;
  GetWindowRect(console, &before);
  KLSetConsoleHooks(FontHook, nullptr, nullptr);
  DialogScript script;
  std::string listed;  // the fixed-pitch face the dialog offers first
  // The answers are scripted before the command is sent, because the dialog runs modally inside
  // SendMessageA, which returns after IDOK is pressed. Inspect follows SelectIndex, so the face it
  // reads is the one just chosen.
  script.Expect("Font")
      .SelectIndex(cmb1, 0)
      .Inspect([&](HWND d) {
        char face[LF_FACESIZE] = {};
        SendDlgItemMessageA(d, cmb1, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(face));
        listed = face;
      })
      .SetText(cmb3, "18")
      .Press(IDOK);
  SendMessageA(console, WM_COMMAND, kKLCmdConsoleFont, 0);
  EXPECT_TRUE(script.AllAnswered());
  EXPECT_EQ(gFontCommand, kKLCmdConsoleFont);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(gFontFace, listed);
  // The conversion is 18 * 96 / 72 = 24 pixels. The minus sign follows the Windows font convention
  // for a character height, as opposed to a cell height.
  EXPECT_EQ(gFontHeight, -24);  // 18 points at 96 dpi
  RECT after;
  GetWindowRect(console, &after);
  EXPECT_GT(after.bottom - after.top, before.bottom - before.top);

  // Cancelled: nothing changes and the hook hears nothing.
  gFontCommand = 0;
  script.Expect("Font").Press(IDCANCEL);
  SendMessageA(console, WM_COMMAND, kKLCmdConsoleFont, 0);
  EXPECT_EQ(gFontCommand, 0);
  KLSetConsoleHooks(nullptr, nullptr, nullptr);
}

TEST_F(ConsoleWindowTest, MarkModeSelectsARectangleWithKeysAndCopiesIt) {
  HWND console = OpenFocusedConsole();
  KLConsolePrintf("ab\ndefgh\nij\n");
  SendMessageA(console, WM_COMMAND, kKLCmdConsoleMark, 0);
  ShiftPress(VK_RIGHT, 3);
  ShiftPress(VK_DOWN, 2);
  PumpPending();
  EXPECT_TRUE(InvertedBlank(console, 2, 0));  // the blank after "ab" lies in the selection
  EXPECT_FALSE(InvertedBlank(console, 3, 0));
  EXPECT_FALSE(InvertedBlank(console, 2, 2));  // the line below it is drawn normally
  EXPECT_TRUE(Ink(console, 1, 2));
  if (const char* tmp = std::getenv("VELL_TEST_TMP")) {
    vell::testing::SaveWindowPng(console, std::string(tmp) + "/console_mark.png");
  }

  vell::testing::PressKey(VK_RETURN);  // copies and leaves mark mode
  // The third column of the first line was selected but blank, and it is trimmed from the copy.
  // Each copied line ends in a carriage return and line feed, the last one included.
  EXPECT_EQ(ClipboardText(), "ab\r\ndef\r\n");
  EXPECT_FALSE(InvertedBlank(console, 2, 0));
  EXPECT_EQ(KLConsoleTypeAheadCount(), 0);  // the Enter was not typed

  // Outside mark mode typed characters beep no more but go to the type-ahead buffer.
  vell::platform::ResetBeeps();
  SendMessageA(console, WM_COMMAND, kKLCmdConsoleMark, 0);
  vell::testing::TypeText("x");
  EXPECT_EQ(vell::platform::BeepCount(), 1);
  vell::testing::PressKey(VK_ESCAPE);  // leaves without copying
  vell::testing::TypeText("y");
  EXPECT_EQ(KLConsoleTypeAheadCount(), 1);
  EXPECT_EQ(ClipboardText(), "ab\r\ndef\r\n");
}

TEST_F(ConsoleWindowTest, MouseDragSelectsAndTheRightButtonCopies) {
  HWND console = OpenFocusedConsole();
  KLConsolePrintf("ab\ndefgh\nij\n");
  CellSize cell = ConsoleCell();
  SendMessageA(console, WM_COMMAND, kKLCmdConsoleMark, 0);
  // The drag runs from the left edge of column 1 in row 0 to the left edge of column 4 in row 2.
  // As with the keys, the end cell is left out, so columns 1 to 3 of rows 0 and 1 are copied: "b"
  // and "efg".
  POINT from = vell::testing::ClientPoint(console, 1 * cell.w, cell.h / 2);
  POINT to = vell::testing::ClientPoint(console, 4 * cell.w, 2 * cell.h + cell.h / 2);
  vell::testing::MouseMoveTo(from);
  vell::testing::MouseButton(from, true);
  PumpPending();
  vell::testing::MouseMoveTo(to);
  vell::testing::MouseButton(to, false);
  PumpPending();
  vell::testing::ClickAt(to, 1);
  EXPECT_EQ(ClipboardText(), "b\r\nefg\r\n");
}

TEST_F(ConsoleWindowTest, EmptySelectionsCopyNothingAndSelectAllStopsAtTheCursorLine) {
  HWND console = OpenFocusedConsole();
  KLConsolePrintf("one\ntwo   \nthree");
  // A known text goes in first, so a copy that does nothing can be told from one that empties the
  // clipboard.
  PutClipboardText("before");
  SendMessageA(console, WM_COMMAND, kKLCmdConsoleMark, 0);
  ShiftPress(VK_DOWN, 2);  // two lines, no column
  SendMessageA(console, WM_COMMAND, kKLCmdConsoleCopy, 0);
  EXPECT_EQ(ClipboardText(), "before");

  SendMessageA(console, WM_COMMAND, kKLCmdConsoleSelectAll, 0);
  SendMessageA(console, WM_COMMAND, kKLCmdConsoleCopy, 0);
  // The cursor still stands on the line of "three", which has no line feed, so that line is left
  // out. The blanks after "two" are trimmed.
  EXPECT_EQ(ClipboardText(), "one\r\ntwo\r\n");
}

TEST_F(ConsoleWindowTest, KeysAndScrollBarsMoveTheView) {
  HWND console = OpenFocusedConsole();
  for (int i = 0; i < 100; ++i) KLConsolePrintf("line %ld\n", i);
  CKLConsoleText* text = KLConsoleText();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->origin_y(), 100 - 24);  // the view follows the cursor
  struct Step {
    int key;
    bool ctrl;
    int origin;
  };
  // The origins form one chain, each step starting where the last one ended: 0, a page of 25 down
  // to 25, a line to 26, a page back to 1, up to 0, where another Up stays at 0, and Ctrl+End to
  // 76. Reordering the steps changes the expected values.
  const Step steps[] = {{VK_HOME, true, 0},  {VK_NEXT, false, 25}, {VK_DOWN, false, 26},
                        {VK_PRIOR, false, 1}, {VK_UP, false, 0},   {VK_UP, false, 0},
                        {VK_END, true, 100 - 24}};
  for (const Step& s : steps) {
    if (s.ctrl) vell::testing::KeyDown(VK_CONTROL);
    vell::testing::PressKey(s.key);
    if (s.ctrl) vell::testing::KeyUp(VK_CONTROL);
    PumpPending();
    EXPECT_EQ(text->origin_y(), s.origin) << s.key;
  }
  // Sent messages are handled before SendMessageA returns, so the origin can be checked without a
  // pump. The scroll bar position must agree with it. The pixel checks further down do need the
  // pump, because painting comes later.
  SendMessageA(console, WM_VSCROLL, SB_LINEUP, 0);
  EXPECT_EQ(text->origin_y(), 100 - 25);
  EXPECT_EQ(GetScrollPos(console, SB_VERT), 100 - 25);
  SendMessageA(console, WM_VSCROLL, SB_TOP, 0);
  PumpPending();
  // Line 0 is at the top again: "line 0" in the first row, and row 1 shows "line 1".
  EXPECT_TRUE(Ink(console, 5, 0));
  EXPECT_FALSE(Ink(console, 7, 0));
}

TEST_F(ConsoleWindowTest, OverlongLinesAreCutTo299Characters) {
  KLOpenConsole();
  std::string long_line(400, 'x');
  KLConsolePrintf("%s\n", long_line.c_str());
  std::vector<std::string> lines = ConsoleCapture::ConsoleLines();
  size_t shown = 0;
  // The long line wraps over several console lines, so their lengths are added up instead of
  // looking at one.
  for (const std::string& l : lines) shown += l.size();
  EXPECT_EQ(shown, 299u);
  EXPECT_EQ(KLConsoleText()->cursor_y(), 3);  // the line feed was cut off with the rest
}

TEST_F(ConsoleWindowTest, ReadKeyWaitsForAKeyTypedLater) {
  HWND console = OpenFocusedConsole();
  // A character left in the buffer would let ReadKey return at once, without waiting.
  EXPECT_EQ(KLConsoleTypeAheadCount(), 0);
  // Another thread types the key once ReadKey is (most likely) waiting.
  std::thread typist([console] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The message is posted to the queue of the window's own thread, so ReadKey has to process
    // messages while it waits. Should the key arrive early, the result is the same; the sleep
    // merely makes the waiting case likely.
    PostMessageA(console, WM_CHAR, 'k', 0);
  });
  EXPECT_EQ(KLConsoleReadKey(), 'k');
  typist.join();
}

TEST_F(ConsoleWindowTest, TypeAheadKeepsSixtyFourCharactersAndFeedsReadKeyAndReadLine) {
  HWND console = OpenFocusedConsole();
  std::string typed;
  // The running alphabet makes both order and loss visible: the 64 characters read back must be
  // the first 64 typed, not the last.
  for (int i = 0; i < 70; ++i) typed += static_cast<char>('a' + i % 26);
  vell::testing::TypeText(typed);
  EXPECT_EQ(KLConsoleTypeAheadCount(), kKLTypeAheadMax);
  std::string read;
  while (KLConsoleTypeAheadCount() > 0) read += static_cast<char>(KLConsoleReadKey());
  EXPECT_EQ(read, typed.substr(0, 64));  // the 65th and later were dropped

  vell::testing::TypeText("ab");
  vell::testing::PressKey(VK_BACK);
  vell::testing::TypeText("c\r");
  char line[16];
  // The backspace removes the "b" while the line is read, and Enter is stored as two characters,
  // so a, c, \r and \n make 4. The edited line is echoed too, which leaves "ac" and an empty line
  // on the console.
  EXPECT_EQ(KLConsoleReadLine(line, sizeof line), 4);
  EXPECT_EQ(std::string(line), "ac\r\n");
  EXPECT_THAT(ConsoleCapture::ConsoleLines(), ElementsAre("ac", ""));

  // A short buffer takes no line end.
  vell::testing::TypeText("wxyz\r");
  char small[4];
  EXPECT_EQ(KLConsoleReadLine(small, sizeof small), 4);
  // The four characters fill the buffer and leave no room for a terminator, so the length must be
  // given here.
  EXPECT_EQ(std::string(small, 4), "wxyz");
  (void)console;
}

int gCloseAnswer = 0;
int gCommands = 0;
// A nonzero answer keeps the window open and zero lets it close. Commands other than the close
// command get the same answer but are not counted.
int CloseHook(int command, HWND, const unsigned char*) {
  if (command == kKLCmdConsoleClose) ++gCommands;
  return gCloseAnswer;
}

TEST_F(ConsoleWindowTest, TheCloseBoxAsksTheHookThenEndsTheMessageLoop) {
  gCommands = 0;
  HWND console = OpenFocusedConsole();
  KLSetConsoleHooks(CloseHook, nullptr, nullptr);
  gCloseAnswer = 1;
  SendMessageA(console, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(IsWindow(console));
  EXPECT_EQ(gCommands, 1);

  gCloseAnswer = 0;
  SendMessageA(console, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(console));
  EXPECT_EQ(KLGetConsoleWindow(), nullptr);
  EXPECT_EQ(KLConsoleText(), nullptr);  // the text went with the window
  MSG msg;
  // Taking WM_QUIT out of the queue also matters for the end of this test, where the same call
  // must find nothing.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 0u);
  KLSetConsoleHooks(nullptr, nullptr, nullptr);

  // The program closing it posts nothing.
  KLOpenConsole();
  KLCloseConsoleWindow();
  EXPECT_EQ(KLGetConsoleWindow(), nullptr);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

int gWakes = 0;
void CountWake() { ++gWakes; }

int gDispatched = 0;
LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Timer messages share the counter with the posted ones, so a dispatched timer would show as 3
  // instead of 2.
  if (message == WM_USER + 1 || message == WM_TIMER) ++gDispatched;
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

TEST_F(ConsoleWindowTest, ThePumpDispatchesAllButTimersAndWakesTheMainWindow) {
  gWakes = 0;
  gDispatched = 0;
  ScopedManualClock clock;
  clock->SetMillis(500000);
  WNDCLASSA wc{};
  wc.lpfnWndProc = CountingProc;
  wc.lpszClassName = "PumpTest";
  ASSERT_TRUE(RegisterClassA(&wc));
  HWND w = CreateWindowExA(0, "PumpTest", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  PostMessageA(w, WM_USER + 1, 0, 0);
  PostMessageA(w, WM_USER + 1, 0, 0);
  // The timer is due after 10 ms and the clock then moves on by 100, so a timer message is ready
  // when the pump runs.
  SetTimer(w, 7, 10, nullptr);
  clock->Advance(100);
  EXPECT_EQ(KLRunMessagePump(), 0);
  EXPECT_EQ(gDispatched, 2);  // the timer message was dropped
  ASSERT_NE(KLGetConsoleWindow(), nullptr);  // the pump made the console

  KLSetConsoleHooks(nullptr, nullptr, CountWake);
  KLSetIdleWait(1);
  // With idle waiting on, a pass with nothing to do would block. The wake raised beforehand makes
  // the first pass clear the count and post a message instead; the hook runs in the second pass,
  // when that message is dispatched. The idle ticks stay at 0 because neither pass waited.
  KLRaiseTransportWake();
  EXPECT_EQ(KLRunMessagePump(), 0);  // posts 9912 in place of waiting
  EXPECT_EQ(KLTransportWakeCount(), 0u);
  EXPECT_EQ(gWakes, 0);
  KLRunMessagePump();  // dispatches it: 9912 does not let the pass block
  EXPECT_EQ(gWakes, 1);
  EXPECT_EQ(KLGetIdleTicks(1), 0u);
  KLSetIdleWait(0);
  KLSetConsoleHooks(nullptr, nullptr, nullptr);
  DestroyWindow(w);
}

TEST_F(ConsoleWindowTest, AQuitMessageEndsTheProcess) {
  // The threadsafe style runs the test binary afresh for the child process instead of continuing
  // from a bare fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The message carries 3, yet the pump ends the process with status 255: the posted code is not
  // passed on.
  EXPECT_EXIT(
      {
        PostQuitMessage(3);
        KLRunMessagePump();
      },
      ::testing::ExitedWithCode(255), "");
}

TEST_F(ConsoleWindowTest, TheWatchdogCancelsAModalDialogLeftAloneForAMinute) {
  ScopedManualClock clock;
  clock->SetMillis(1000000);
  ConsoleCapture log;
  KLConsoleInit("Watchdog test", 0);
  ASSERT_EQ(KLGetTimeSlice(), 25u);
  DialogScript script;
  // Half a minute inside the dialog: nothing happens, the button closes it.
  script.ExpectTemplate(3000).Inspect([&](HWND) { clock->Advance(30000); }).Press(3002);
  EXPECT_EQ(KLDialogBox(3000, nullptr, nullptr, IDCANCEL), 3002);
  EXPECT_FALSE(log.Contains("Watchdog"));

  KLRunMessagePump();
  // No button is scripted this time, so the dialog stays open while the clock moves 61 seconds,
  // just past the limit. The result must then be IDCANCEL, not the 3002 of the first dialog.
  script.ExpectTemplate(3000).Inspect([&](HWND) { clock->Advance(61000); });
  EXPECT_EQ(KLDialogBox(3000, nullptr, nullptr, IDCANCEL), IDCANCEL);
  EXPECT_THAT(log.Text(), HasSubstr("cancelling dialog \"Test dialog\""));
  const auto& records = script.Log();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[1].forced);  // the watchdog ended it, not the automation

  // A message box of the program (the active window, not a dialog of KLDialogBox) is
  // asked to close.
  KLRunMessagePump();
  // Cleared so that the match below can come from the message box alone.
  log.Clear();
  script.ExpectMessageBox("Stuck").Inspect([&](HWND) { clock->Advance(61000); });
  // MB_OKCANCEL gives the box a Cancel button, and closing such a box returns IDCANCEL.
  EXPECT_EQ(MessageBoxA(KLGetConsoleWindow(), "text", "Stuck", MB_OKCANCEL), IDCANCEL);
  EXPECT_THAT(log.Text(), HasSubstr("closing window \"Stuck\""));
}

TEST(ConsoleWindowInit, PlacesTheWindowFromTheIniFileAndRemembersMoves) {
  UiTestEnvironment ui;
  UiProgram program({"[Console]\nPosX=30\nPosY=40\nState=1\n[ZUDarid]\nSlice=50\n"});
  // The capture starts before KLConsoleInit, because the time slice message is written during that
  // call.
  ConsoleCapture log;
  KLConsoleInit(nullptr, 0);
  HWND console = KLGetConsoleWindow();
  ASSERT_NE(console, nullptr);
  EXPECT_FALSE(IsWindowVisible(console));  // State 1: the program shows it
  RECT r;
  GetWindowRect(console, &r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(KLGetTimeSlice(), 50u);
  EXPECT_THAT(log.Text(), HasSubstr("Time slice set to 50 (where used).\n"));
  // Titled with the program where the host keeps it, not with its path in the data folder.
  char title[4096] = {};
  GetWindowTextA(console, title, sizeof title);
  char exe[4096] = {};
  // readlink adds no terminator. The zeroed buffer and the size one short of it leave a zero after
  // the path.
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_STREQ(title, exe);

  ShowWindow(console, SW_SHOWNORMAL);
  // SWP_NOSIZE makes the two zero sizes count for nothing, so this is a pure move. The new
  // position can be read from the profile straight away.
  SetWindowPos(console, nullptr, 100, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(KLGetProfileInt("Console", "PosX", 0), 100);
  EXPECT_EQ(KLGetProfileInt("Console", "PosY", 0), 120);
  ShowWindow(console, SW_MINIMIZE);
  // The default of 9 is neither of the stored states, so a missing key would fail here instead of
  // passing by luck.
  EXPECT_EQ(KLGetProfileInt("Console", "State", 9), 0);
  ShowWindow(console, SW_RESTORE);
  EXPECT_EQ(KLGetProfileInt("Console", "State", 9), 1);
}

TEST(ConsoleWindowInit, StartsMinimisedWhenAsked) {
  UiTestEnvironment ui;
  UiProgram program({"[Console]\nState=2\n"});
  // A title passed in is used as it stands, whereas the null title in the test above gave the
  // program's path.
  KLConsoleInit("Server", 1);
  HWND console = KLGetConsoleWindow();
  EXPECT_TRUE(IsIconic(console));
  char title[32] = {};
  GetWindowTextA(console, title, sizeof title);
  EXPECT_STREQ(title, "Server");
}

}  // namespace

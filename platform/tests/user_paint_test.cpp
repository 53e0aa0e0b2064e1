// Painting: update regions, BeginPaint and erasing, children's invalidation, pixels of the
// frame, client and desktop, exposure when windows move, scrolling and the caret.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/gdi/screen.h"
#include "platform/win32/user.h"
#include "testing/manual_clock.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"
#include "testing/ui_recorder.h"

namespace vell::testing {
namespace {

class PaintTest : public ::testing::Test {
 protected:
  UiTestEnvironment env_;
  MessageRecorder rec_;
};

uint32_t Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

TEST_F(PaintTest, UpdateRegionsGrowShrinkAndEmptyInBeginPaint) {
  HWND w = rec_.Create("w", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100);
  PumpPending();
  RECT r;
  EXPECT_FALSE(GetUpdateRect(w, &r, FALSE));
  RECT a{10, 10, 20, 20};
  RECT b{50, 5, 60, 15};
  InvalidateRect(w, &a, FALSE);
  InvalidateRect(w, &b, TRUE);
  ASSERT_TRUE(GetUpdateRect(w, &r, FALSE));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 5);
  EXPECT_EQ(r.right, 60);
  EXPECT_EQ(r.bottom, 20);
  ValidateRect(w, &a);
  GetUpdateRect(w, &r, FALSE);
  EXPECT_EQ(r.left, 50);
  // Invalidation outside the client area is cut to it.
  RECT outside{190, 90, 400, 400};
  InvalidateRect(w, &outside, FALSE);
  GetUpdateRect(w, &r, FALSE);
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 100);

  PAINTSTRUCT ps;
  rec_.Clear();
  HDC dc = BeginPaint(w, &ps);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(rec_.Count(w, WM_ERASEBKGND), 1u);
  EXPECT_FALSE(ps.fErase);  // the class brush erased it
  EXPECT_EQ(ps.rcPaint.left, 50);
  EXPECT_EQ(ps.rcPaint.bottom, 100);
  RECT clip;
  GetClipBox(dc, &clip);
  EXPECT_EQ(clip.left, 50);
  EXPECT_EQ(WindowFromDC(dc), w);
  EXPECT_FALSE(GetUpdateRect(w, &r, FALSE));
  EndPaint(w, &ps);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, w, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

TEST_F(PaintTest, HiddenWindowsWaitAndChildrenShareTheirParentsInvalidation) {
  HWND p = rec_.Create("p", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
  HWND c = rec_.Create("c", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, p, 0, 1);
  HWND clipping = rec_.Create("q", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 300, 0, 200, 200);
  HWND d = rec_.Create("d", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, clipping, 0, 2);
  HWND hidden = rec_.Create("h", WS_POPUP, 0, 300, 50, 50);
  PumpPending();
  rec_.Clear();
  InvalidateRect(p, nullptr, TRUE);
  InvalidateRect(clipping, nullptr, TRUE);
  InvalidateRect(hidden, nullptr, TRUE);
  PumpPending();
  EXPECT_EQ(rec_.Count(c, WM_PAINT), 1u);        // the parent paints over it, so it repaints too
  EXPECT_EQ(rec_.Count(d, WM_PAINT), 0u);        // WS_CLIPCHILDREN keeps it out
  EXPECT_EQ(rec_.Count(hidden, WM_PAINT), 0u);  // waits until shown
  // Parents are painted before their children.
  auto seq = rec_.Sequence({WM_PAINT});
  auto at = [&](HWND h) { return std::find(seq.begin(), seq.end(), std::make_pair(h, UINT{WM_PAINT})) - seq.begin(); };
  EXPECT_LT(at(p), at(c));
  ShowWindow(hidden, SW_SHOWNA);
  PumpPending();
  EXPECT_EQ(rec_.Count(hidden, WM_PAINT), 1u);
}

TEST_F(PaintTest, FrameClientAndDesktopHaveTheThemeColours) {
  HWND w = rec_.Create("Colours", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
  PumpPending();
  POINT c = ClientPoint(w, 10, 10);
  EXPECT_EQ(ScreenPixel(c.x, c.y), 0xFFFFFFu);  // COLOR_WINDOW
  RECT wr;
  GetWindowRect(w, &wr);
  int cap_y = wr.top + GetSystemMetrics(SM_CYFRAME) + 2;
  EXPECT_EQ(ScreenPixel(wr.left + 150, cap_y), Rgb(GetSysColor(COLOR_ACTIVECAPTION)));
  EXPECT_EQ(ScreenPixel(50, 50), Rgb(GetSysColor(COLOR_DESKTOP)));
  // An inactive caption takes the inactive colour.
  HWND other = rec_.Create("Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600, 100, 200, 200);
  PumpPending();
  EXPECT_EQ(ScreenPixel(wr.left + 150, cap_y), Rgb(GetSysColor(COLOR_INACTIVECAPTION)));
  // New system colours repaint everything and tell the windows.
  INT index = COLOR_WINDOW;
  COLORREF yellow = RGB(255, 255, 0);
  rec_.Clear();
  ASSERT_TRUE(SetSysColors(1, &index, &yellow));
  PumpPending();
  EXPECT_EQ(rec_.Count(w, WM_SYSCOLORCHANGE), 1u);
  EXPECT_EQ(ScreenPixel(c.x, c.y), 0xFFFF00u);
  (void)other;
}

TEST_F(PaintTest, MovingAWindowExposesWhatWasUnderIt) {
  HWND back = rec_.Create("back", WS_POPUP | WS_VISIBLE, 0, 0, 300, 300);
  HWND front = rec_.Create("front", WS_POPUP | WS_VISIBLE | WS_BORDER, 50, 50, 100, 100);
  PumpPending();
  HDC dc = GetDC(front);
  RECT all{0, 0, 98, 98};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &all, red);
  DeleteObject(red);
  ReleaseDC(front, dc);
  EXPECT_EQ(ScreenPixel(60, 60), 0xFF0000u);
  rec_.Clear();
  MoveWindow(front, 400, 50, 100, 100, TRUE);
  // The window underneath repaints the uncovered part only.
  RECT update;
  ASSERT_TRUE(GetUpdateRect(back, &update, FALSE));
  EXPECT_EQ(update.left, 50);
  EXPECT_EQ(update.right, 150);
  PumpPending();
  EXPECT_EQ(ScreenPixel(60, 60), 0xFFFFFFu);
  // The desktop fills what no window covers any more.
  MoveWindow(front, 600, 400, 100, 100, TRUE);
  PumpPending();
  EXPECT_EQ(ScreenPixel(450, 60), Rgb(GetSysColor(COLOR_DESKTOP)));
  ShowWindow(back, SW_HIDE);
  EXPECT_EQ(ScreenPixel(10, 10), Rgb(GetSysColor(COLOR_DESKTOP)));
}

TEST_F(PaintTest, ScrollingMovesPixelsAndInvalidatesTheUncoveredStrip) {
  HWND w = rec_.Create("s", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  PumpPending();
  HDC dc = GetDC(w);
  RECT band{0, 40, 100, 50};
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(dc, &band, blue);
  DeleteObject(blue);
  ReleaseDC(w, dc);
  RECT updated;
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  int kind = ScrollWindowEx(w, 0, -30, nullptr, nullptr, rgn, &updated, SW_INVALIDATE);
  EXPECT_EQ(kind, SIMPLEREGION);
  EXPECT_EQ(updated.top, 70);
  EXPECT_EQ(updated.bottom, 100);
  EXPECT_EQ(ScreenPixel(50, 15), 0x0000FFu);  // the band moved up by 30
  EXPECT_EQ(ScreenPixel(50, 45), 0xFFFFFFu);
  RECT box;
  GetRgnBox(rgn, &box);
  EXPECT_EQ(box.top, 70);
  DeleteObject(rgn);
  RECT pending;
  ASSERT_TRUE(GetUpdateRect(w, &pending, FALSE));
  EXPECT_EQ(pending.top, 70);
}

TEST_F(PaintTest, CaretInvertsAndBlinksBackToThePixelsBelow) {
  ScopedManualClock clock;
  HWND w = rec_.Create("caret", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  PumpPending();
  POINT at = ClientPoint(w, 20, 10);
  ASSERT_TRUE(CreateCaret(w, nullptr, 2, 12));
  ASSERT_TRUE(SetCaretPos(20, 10));
  EXPECT_EQ(ScreenPixel(at.x, at.y), 0xFFFFFFu);  // created hidden
  ASSERT_TRUE(ShowCaret(w));
  EXPECT_EQ(ScreenPixel(at.x, at.y), 0x000000u);
  clock->Advance(GetCaretBlinkTime());
  PumpPending();
  EXPECT_EQ(ScreenPixel(at.x, at.y), 0xFFFFFFu);
  clock->Advance(GetCaretBlinkTime());
  PumpPending();
  EXPECT_EQ(ScreenPixel(at.x, at.y), 0x000000u);
  // Painting hides it and puts it back.
  InvalidateRect(w, nullptr, TRUE);
  PumpPending();
  EXPECT_EQ(ScreenPixel(at.x, at.y), 0x000000u);
  EXPECT_EQ(ScreenPixel(at.x + 2, at.y), 0xFFFFFFu);
  ASSERT_TRUE(HideCaret(w));
  EXPECT_EQ(ScreenPixel(at.x, at.y), 0xFFFFFFu);
  ASSERT_TRUE(DestroyCaret());
  EXPECT_FALSE(ShowCaret(w));
}

TEST_F(PaintTest, OwnDcWindowsKeepOneContext) {
  WNDCLASSA wc{};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "OwnDC";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND w = CreateWindowExA(0, "OwnDC", "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  HDC a = GetDC(w);
  SetTextColor(a, RGB(1, 2, 3));
  EXPECT_EQ(ReleaseDC(w, a), 1);
  HDC b = GetDC(w);
  EXPECT_EQ(a, b);
  EXPECT_EQ(GetTextColor(b), RGB(1, 2, 3));
  ReleaseDC(w, b);
}

// A child that is hidden uncovers part of its parent only: the parent repaints it, the windows
// above the parent do not (a frame without WS_CLIPCHILDREN would paint over the parent's
// pixels). A DC held over the parent meanwhile reaches the uncovered part at once.
TEST_F(PaintTest, AHiddenChildUncoversItsParentAndHeldDcsFollow) {
  HWND frame = rec_.Create("f", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
  HWND pane = rec_.Create("p", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 200, 200, frame, 0, 1);
  HWND editor = rec_.Create("e", WS_CHILD | WS_VISIBLE, 20, 20, 80, 40, pane, 0, 2);
  PumpPending();
  HDC held = GetDC(pane);
  ASSERT_NE(held, nullptr);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 200, 200};
  FillRect(held, &all, red);
  EXPECT_NE(ScreenPixel(50, 30), 0xFF0000u);  // the child covers it
  ShowWindow(editor, SW_HIDE);
  RECT r;
  EXPECT_FALSE(GetUpdateRect(frame, &r, FALSE));
  ASSERT_TRUE(GetUpdateRect(pane, &r, FALSE));
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.bottom, 60);
  FillRect(held, &all, red);
  EXPECT_EQ(ScreenPixel(50, 30), 0xFF0000u);
  ValidateRect(pane, nullptr);
  PumpPending();
  EXPECT_EQ(ScreenPixel(50, 30), 0xFF0000u);  // nothing paints over what the DC drew
  ReleaseDC(pane, held);
  DeleteObject(red);
}

}  // namespace
}  // namespace vell::testing

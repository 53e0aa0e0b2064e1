// Input: mouse routed by hit-testing (dropped for disabled windows), double clicks, mouse-move
// merging, keys and their characters, and the default handling of clicks on the frame.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/user/input.h"
#include "platform/win32/user.h"
#include "platform/win32/user_input.h"
#include "testing/manual_clock.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"
#include "testing/ui_recorder.h"

namespace vell::testing {
namespace {

class InputTest : public ::testing::Test {
 protected:
  UiTestEnvironment env_;
  ScopedManualClock clock_;
  MessageRecorder rec_;

  std::vector<LoggedMessage> Of(HWND h, UINT message) const {
    std::vector<LoggedMessage> out;
    for (const LoggedMessage& m : rec_.log()) {
      if (m.hwnd == h && m.message == message) out.push_back(m);
    }
    return out;
  }
};

TEST_F(InputTest, ClicksAreHitTestedAndGoToTheDeepestWindow) {
  HWND top = rec_.Create("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
  HWND child = rec_.Create("child", WS_CHILD | WS_VISIBLE, 20, 30, 100, 50, top, 0, 5);
  PumpPending();
  rec_.Clear();
  POINT p = ClientPoint(child, 7, 9);
  ASSERT_TRUE(ClickAt(p));
  std::vector<UINT> seen = rec_.Messages(child, {WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEMOVE, WM_PAINT, WM_NCPAINT});
  // A press in a child asks it (and through it its parents) to activate, as in an MDI child.
  EXPECT_EQ(seen, (std::vector<UINT>{WM_MOUSEACTIVATE, WM_LBUTTONDOWN, WM_LBUTTONUP}));
  auto down = Of(child, WM_LBUTTONDOWN);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].lparam, MAKELPARAM(7, 9));
  EXPECT_EQ(down[0].wparam, static_cast<WPARAM>(MK_LBUTTON));
  auto up = Of(child, WM_LBUTTONUP);
  EXPECT_EQ(up[0].wparam, 0u);
  // The cursor was set for the click, hit-tested as the client area.
  auto cursor = Of(child, WM_SETCURSOR);
  ASSERT_FALSE(cursor.empty());
  EXPECT_EQ(LOWORD(cursor.back().lparam), HTCLIENT);

  // A click on the caption arrives as a non-client message with the hit code.
  RECT wr;
  GetWindowRect(top, &wr);
  rec_.Clear();
  ClickAt(POINT{wr.left + 60, wr.top + 10});
  auto nc = Of(top, WM_NCLBUTTONDOWN);
  ASSERT_EQ(nc.size(), 1u);
  EXPECT_EQ(nc[0].wparam, static_cast<WPARAM>(HTCAPTION));
  EXPECT_EQ(nc[0].lparam, MAKELPARAM(wr.left + 60, wr.top + 10));
  // Over the desktop nothing takes it.
  EXPECT_FALSE(ClickAt(POINT{5, 700}));
}

TEST_F(InputTest, InputToDisabledWindowsIsDropped) {
  HWND owner = rec_.Create("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 300);
  HWND button = rec_.Create("button", WS_CHILD | WS_VISIBLE, 10, 10, 50, 20, owner, 0, 1);
  PumpPending();
  EnableWindow(button, FALSE);
  rec_.Clear();
  EXPECT_FALSE(ClickAt(ClientPoint(button, 5, 5)));
  EXPECT_EQ(rec_.Count(button, WM_LBUTTONDOWN), 0u);
  EXPECT_EQ(rec_.Count(owner, WM_LBUTTONDOWN), 0u);
  // A modal dialog disables its owner: clicks on the owner go nowhere.
  EnableWindow(button, TRUE);
  EnableWindow(owner, FALSE);
  rec_.Clear();
  EXPECT_FALSE(ClickAt(ClientPoint(owner, 150, 150)));
  EXPECT_FALSE(ClickAt(ClientPoint(button, 5, 5)));
  EXPECT_TRUE(rec_.log().empty());
  EnableWindow(owner, TRUE);
  EXPECT_TRUE(ClickAt(ClientPoint(button, 5, 5)));
  EXPECT_EQ(rec_.Count(button, WM_LBUTTONDOWN), 1u);
}

TEST_F(InputTest, DoubleClicksNeedTheClassStyleAndTheTime) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "NoDoubleClicks";
  RegisterClassA(&wc);
  HWND with = rec_.Create("with", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  PumpPending();
  rec_.Clear();
  DoubleClickAt(ClientPoint(with, 10, 10));
  EXPECT_EQ(rec_.Messages(with, {WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEACTIVATE, WM_MOUSEMOVE}),
            (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
  // Too slow: two single clicks.
  rec_.Clear();
  ClickAt(ClientPoint(with, 10, 10));
  clock_->Advance(GetDoubleClickTime() + 1);
  ClickAt(ClientPoint(with, 10, 10));
  EXPECT_EQ(rec_.Count(with, WM_LBUTTONDBLCLK), 0u);
  EXPECT_EQ(rec_.Count(with, WM_LBUTTONDOWN), 2u);

  // A class without CS_DBLCLKS gets two presses.
  static int downs;
  static int doubles;
  downs = doubles = 0;
  SetWindowLongPtrA(with, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) {
                      if (m == WM_LBUTTONDOWN) ++downs;
                      if (m == WM_LBUTTONDBLCLK) ++doubles;
                      return DefWindowProcA(h, m, w, l);
                    }));
  HWND without = CreateWindowExA(0, "NoDoubleClicks", "", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
  SetWindowLongPtrA(without, GWLP_WNDPROC, GetWindowLongPtrA(with, GWLP_WNDPROC));
  PumpPending();
  clock_->Advance(1000);
  DoubleClickAt(ClientPoint(without, 10, 10));
  EXPECT_EQ(downs, 2);
  EXPECT_EQ(doubles, 0);
}

TEST_F(InputTest, MouseMovesAreMerged) {
  HWND w = rec_.Create("w", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
  PumpPending();
  rec_.Clear();
  ASSERT_TRUE(user::InjectMouseMove(POINT{10, 10}));
  ASSERT_TRUE(user::InjectMouseMove(POINT{20, 20}));
  ASSERT_TRUE(user::InjectMouseMove(POINT{30, 40}));
  PumpPending();
  auto moves = Of(w, WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].lparam, MAKELPARAM(30, 40));
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, 30);
}

TEST_F(InputTest, KeysBecomeCharactersWithTheirState) {
  HWND w = rec_.Create("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200);
  PumpPending();
  ASSERT_EQ(GetFocus(), w);
  rec_.Clear();
  ASSERT_TRUE(TypeText("aB1!"));
  std::string typed;
  for (const LoggedMessage& m : Of(w, WM_CHAR)) typed += static_cast<char>(m.wparam);
  EXPECT_EQ(typed, "aB1!");
  auto downs = Of(w, WM_KEYDOWN);
  ASSERT_FALSE(downs.empty());
  EXPECT_EQ(downs[0].wparam, static_cast<WPARAM>('A'));
  EXPECT_EQ(downs[0].lparam & 0xFFFF, 1);                  // repeat count
  EXPECT_EQ((downs[0].lparam >> 16) & 0xFF, 0x1E);         // scan code of A
  auto ups = Of(w, WM_KEYUP);
  EXPECT_NE(ups[0].lparam & static_cast<LPARAM>(0xC0000000), 0);  // previous state and transition

  // Control with a letter makes a control character; Escape makes 27.
  rec_.Clear();
  KeyDown(VK_CONTROL);
  PressKey('C');
  KeyUp(VK_CONTROL);
  PressKey(VK_ESCAPE);
  PumpPending();
  auto chars = Of(w, WM_CHAR);
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0].wparam, 3u);
  EXPECT_EQ(chars[1].wparam, 27u);
  BYTE state[256];
  ASSERT_TRUE(GetKeyboardState(state));
  EXPECT_EQ(state[VK_CONTROL] & 0x80, 0);

  // With Alt, keys become system keys; Alt+F4 closes the window.
  rec_.Clear();
  KeyDown(VK_MENU);
  PressKey(VK_F4);
  KeyUp(VK_MENU);
  PumpPending();
  EXPECT_GE(rec_.Count(w, WM_SYSKEYDOWN), 2u);
  EXPECT_EQ(rec_.Count(w, WM_CLOSE), 1u);
  EXPECT_FALSE(IsWindow(w));
  // The keys released after the window went are up for the program too: their messages,
  // meant for the window, left the queue with it but took the keys' state along.
  EXPECT_EQ(GetKeyState(VK_MENU) & 0x8000, 0);
  EXPECT_EQ(GetKeyState(VK_F4) & 0x8000, 0);
}

TEST_F(InputTest, KeyStateFollowsTheQueueAndTheAsyncStateTheInput) {
  HWND w = rec_.Create("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200);
  PumpPending();
  EXPECT_EQ(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
  KeyDown(VK_CONTROL);
  // Down at once for the asynchronous state; for the thread's state once the message is read.
  EXPECT_NE(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
  EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0);
  PumpPending();
  EXPECT_NE(GetKeyState(VK_CONTROL) & 0x8000, 0);
  KeyUp(VK_CONTROL);
  PumpPending();
  EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0);
  EXPECT_EQ(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
  DestroyWindow(w);
}

TEST_F(InputTest, KeysGoToTheActiveWindowWhenNothingHasTheFocus) {
  HWND w = rec_.Create("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200);
  PumpPending();
  SetFocus(nullptr);
  rec_.Clear();
  PressKey('Q');
  EXPECT_EQ(rec_.Count(w, WM_SYSKEYDOWN), 1u);
  EXPECT_EQ(rec_.Count(w, WM_KEYDOWN), 0u);
}

TEST_F(InputTest, FrameClicksCloseMoveAndScroll) {
  HWND w = rec_.Create("frame", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 100, 100, 300, 200);
  PumpPending();
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 99, 10, 0, 0};
  SetScrollInfo(w, SB_VERT, &si, TRUE);
  RECT wr;
  GetWindowRect(w, &wr);
  RECT cr;
  GetClientRect(w, &cr);
  POINT client_origin = ClientPoint(w, 0, 0);

  // Down arrow of the scroll bar: a line down, then the end of scrolling.
  rec_.Clear();
  ClickAt(POINT{client_origin.x + cr.right + 5, client_origin.y + cr.bottom - 5});
  auto scrolls = Of(w, WM_VSCROLL);
  ASSERT_EQ(scrolls.size(), 2u);
  EXPECT_EQ(LOWORD(scrolls[0].wparam), SB_LINEDOWN);
  EXPECT_EQ(LOWORD(scrolls[1].wparam), SB_ENDSCROLL);

  // Dragging the caption moves the window by as much as the mouse moved.
  rec_.Clear();
  POINT grab{wr.left + 80, wr.top + 8};
  MouseButton(grab, true);
  user::InjectMouseMove(POINT{grab.x + 40, grab.y + 25});
  MouseButton(POINT{grab.x + 40, grab.y + 25}, false);
  PumpPending();
  RECT moved;
  GetWindowRect(w, &moved);
  EXPECT_EQ(moved.left, wr.left + 40);
  EXPECT_EQ(moved.top, wr.top + 25);
  EXPECT_EQ(rec_.Count(w, WM_ENTERSIZEMOVE), 1u);
  EXPECT_EQ(rec_.Count(w, WM_EXITSIZEMOVE), 1u);

  // The close box closes it.
  GetWindowRect(w, &wr);
  int right = wr.right - GetSystemMetrics(SM_CXFRAME) - 6;
  ClickAt(POINT{right, wr.top + GetSystemMetrics(SM_CYFRAME) + 8});
  EXPECT_EQ(rec_.Count(w, WM_CLOSE), 1u);
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(InputTest, InjectionNeedsTheTestSwitch) {
  HWND w = rec_.Create("w", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  PumpPending();
  user::SetInputInjection(false);
  EXPECT_FALSE(user::InjectMouseButton(POINT{5, 5}, 0, true));
  EXPECT_FALSE(user::InjectKey('A', true));
  user::SetInputInjection(true);
  EXPECT_FALSE(user::InjectKey(0, true));
  EXPECT_FALSE(user::InjectMouseButton(POINT{5, 5}, 7, true));
  (void)w;
}

}  // namespace
}  // namespace vell::testing

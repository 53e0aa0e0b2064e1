// Activation, focus and capture: the Win32 order of their messages and where they go when
// windows are hidden, disabled or destroyed.
#include <gtest/gtest.h>

#include "platform/user/wm.h"
#include "platform/win32/user.h"
#include "testing/manual_clock.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"
#include "testing/ui_recorder.h"

namespace vell::testing {
namespace {

class FocusTest : public ::testing::Test {
 protected:
  UiTestEnvironment env_;
  MessageRecorder rec_;
};

const std::vector<UINT> kFocusMessages = {WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS};

TEST_F(FocusTest, ActivatingAnotherWindowSendsWin32Order) {
  HWND a = rec_.Create("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100);
  // The first activation brings the program to the front.
  auto first = rec_.Sequence(kFocusMessages);
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first[0], std::make_pair(a, static_cast<UINT>(WM_ACTIVATEAPP)));
  EXPECT_EQ(first[1], std::make_pair(a, static_cast<UINT>(WM_NCACTIVATE)));
  EXPECT_EQ(first[2], std::make_pair(a, static_cast<UINT>(WM_ACTIVATE)));
  EXPECT_EQ(first[3], std::make_pair(a, static_cast<UINT>(WM_SETFOCUS)));

  HWND child = rec_.Create("edit", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, a, 0, 7);
  SetFocus(child);
  HWND b = rec_.Create("b", WS_OVERLAPPEDWINDOW, 150, 0, 100, 100);
  rec_.Clear();
  ShowWindow(b, SW_SHOW);
  std::vector<std::pair<HWND, UINT>> expected = {{a, WM_NCACTIVATE}, {a, WM_ACTIVATE},  {b, WM_NCACTIVATE},
                                                 {b, WM_ACTIVATE},   {child, WM_KILLFOCUS}, {b, WM_SETFOCUS}};
  EXPECT_EQ(rec_.Sequence(kFocusMessages), expected);
  for (const LoggedMessage& m : rec_.log()) {
    if (m.message == WM_ACTIVATE && m.hwnd == a) {
      EXPECT_EQ(LOWORD(m.wparam), WA_INACTIVE);
      EXPECT_EQ(reinterpret_cast<HWND>(m.lparam), b);
    }
    if (m.message == WM_ACTIVATE && m.hwnd == b) {
      EXPECT_EQ(LOWORD(m.wparam), WA_ACTIVE);
      EXPECT_EQ(reinterpret_cast<HWND>(m.lparam), a);
    }
    if (m.message == WM_NCACTIVATE) {
      EXPECT_EQ(m.wparam, m.hwnd == b ? 1u : 0u);
    }
    if (m.message == WM_KILLFOCUS) {
      EXPECT_EQ(reinterpret_cast<HWND>(m.wparam), b);
    }
    if (m.message == WM_SETFOCUS) {
      EXPECT_EQ(reinterpret_cast<HWND>(m.wparam), child);
    }
  }
  EXPECT_EQ(GetActiveWindow(), b);
  EXPECT_EQ(GetFocus(), b);

  // Focusing a child of an inactive window activates that window first.
  rec_.Clear();
  SetFocus(child);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(GetFocus(), child);
  auto seq = rec_.Sequence({WM_ACTIVATE, WM_SETFOCUS});
  ASSERT_FALSE(seq.empty());
  EXPECT_EQ(seq.back(), std::make_pair(child, static_cast<UINT>(WM_SETFOCUS)));
}

TEST_F(FocusTest, MouseActivationCanBeRefusedOrEaten) {
  ScopedManualClock clock;  // clicks far apart in time, so none is a double click
  HWND a = rec_.Create("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200);
  HWND b = rec_.Create("b", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 0, 200, 200);
  ASSERT_EQ(GetActiveWindow(), b);
  LRESULT answer = MA_NOACTIVATE;
  rec_.SetHandler(a, [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_MOUSEACTIVATE) return answer;
    return std::nullopt;
  });
  PumpPending();
  POINT inside = ClientPoint(a, 50, 50);
  rec_.Clear();
  ClickAt(inside);
  EXPECT_EQ(GetActiveWindow(), b);  // MA_NOACTIVATE keeps the activation where it was
  EXPECT_EQ(rec_.Count(a, WM_LBUTTONDOWN), 1u);

  answer = MA_ACTIVATEANDEAT;
  clock->Advance(1000);
  rec_.Clear();
  ClickAt(inside);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(rec_.Count(a, WM_LBUTTONDOWN), 0u);  // eaten
  for (const LoggedMessage& m : rec_.log()) {
    if (m.message == WM_ACTIVATE && m.hwnd == a) {
      EXPECT_EQ(LOWORD(m.wparam), WA_CLICKACTIVE);
    }
  }

  answer = MA_ACTIVATE;
  SetActiveWindow(b);
  clock->Advance(1000);
  rec_.Clear();
  ClickAt(inside);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(rec_.Count(a, WM_LBUTTONDOWN), 1u);
}

TEST_F(FocusTest, WindowsRefusingTheFocusDoNotLoop) {
  HWND a = rec_.Create("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100);
  HWND c1 = rec_.Create("1", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, a, 0, 1);
  HWND c2 = rec_.Create("2", WS_CHILD | WS_VISIBLE, 20, 0, 10, 10, a, 0, 2);
  // Each hands the focus straight to the other.
  rec_.SetHandler(c1, [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_SETFOCUS) SetFocus(c2);
    return std::nullopt;
  });
  rec_.SetHandler(c2, [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_SETFOCUS) SetFocus(c1);
    return std::nullopt;
  });
  SetFocus(c1);
  HWND f = GetFocus();
  EXPECT_TRUE(f == c1 || f == c2);
  EXPECT_LT(rec_.Count(nullptr, WM_SETFOCUS), 40u);

  // A window that refuses activation (does not pass WM_ACTIVATE on) leaves nothing focused
  // rather than keys going to the window that lost the activation.
  HWND b = rec_.Create("b", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, 0, 0,
                       [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                         if (m == WM_ACTIVATE) return 0;
                         return std::nullopt;
                       });
  rec_.SetHandler(c1, {});
  rec_.SetHandler(c2, {});
  SetFocus(c1);
  ShowWindow(b, SW_SHOW);
  EXPECT_EQ(GetActiveWindow(), b);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(FocusTest, FocusAndActivationLeaveWindowsThatGo) {
  HWND a = rec_.Create("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100);
  HWND b = rec_.Create("b", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100);
  HWND c = rec_.Create("c", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, b, 0, 1);
  SetFocus(c);
  // Hiding the active window activates the next one.
  ShowWindow(b, SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(GetFocus(), a);
  ShowWindow(b, SW_SHOW);
  SetFocus(c);
  // A destroyed focus window hands the focus to its parent.
  DestroyWindow(c);
  EXPECT_EQ(GetFocus(), b);
  HWND d = rec_.Create("d", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, b, 0, 2);
  SetFocus(d);
  // Disabling the focus window takes the focus away; a disabled window cannot take it.
  rec_.Clear();
  EXPECT_FALSE(EnableWindow(d, FALSE));
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(rec_.Count(d, WM_ENABLE), 1u);
  EXPECT_EQ(SetFocus(d), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_TRUE(EnableWindow(d, TRUE));
  // Destroying the active window activates the owner of a dialog first.
  HWND dialog = rec_.Create("dlg", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, a);
  EXPECT_EQ(GetActiveWindow(), dialog);
  DestroyWindow(dialog);
  EXPECT_EQ(GetActiveWindow(), a);
}

// Keys another process posts to no window in particular, system keys (Alt and a letter)
// among them, reach the focus window as typed keys do.
TEST_F(FocusTest, KeysPostedFromOutsideGoToTheFocusWindow) {
  HWND a = rec_.Create("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100);
  HWND child = rec_.Create("edit", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, a, 0, 7);
  SetFocus(child);
  for (UINT message : {WM_KEYDOWN, WM_CHAR, WM_SYSKEYDOWN, WM_SYSCHAR, WM_SYSKEYUP}) {
    ASSERT_TRUE(vell::user::DeliverRemotePost(0, message, 'f', 0)) << message;
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, message, message, PM_REMOVE)) << message;
    EXPECT_EQ(msg.hwnd, child) << message;
    EXPECT_EQ(msg.message, message);
  }
  // Other messages need a window.
  EXPECT_FALSE(vell::user::DeliverRemotePost(0, WM_TIMER, 1, 0));
}

TEST_F(FocusTest, CaptureTakesTheMouseAndReportsItsLoss) {
  HWND a = rec_.Create("a", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND b = rec_.Create("b", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
  EXPECT_EQ(SetCapture(a), nullptr);
  EXPECT_EQ(GetCapture(), a);
  rec_.Clear();
  MouseMoveTo(POINT{250, 50});  // over b, but a has the mouse
  EXPECT_EQ(rec_.Count(b, WM_MOUSEMOVE), 0u);
  ASSERT_EQ(rec_.Count(a, WM_MOUSEMOVE), 1u);
  for (const LoggedMessage& m : rec_.log()) {
    if (m.message == WM_MOUSEMOVE) {
      EXPECT_EQ(m.lparam, MAKELPARAM(250, 50));
    }
  }
  EXPECT_EQ(SetCapture(b), a);
  EXPECT_EQ(rec_.Count(a, WM_CAPTURECHANGED), 1u);
  EXPECT_TRUE(ReleaseCapture());
  EXPECT_EQ(rec_.Count(b, WM_CAPTURECHANGED), 1u);
  EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
}  // namespace vell::testing

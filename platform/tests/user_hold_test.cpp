// Input spread over time on the manual clock: loops that follow a held button, modal loops
// waiting for the next event, timers between events, and scroll bars that repeat while held.
#include <gtest/gtest.h>

#include <vector>

#include "platform/user/controls.h"
#include "platform/user/frame.h"
#include "platform/user/input.h"
#include "platform/user/scroll.h"
#include "platform/win32/user.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user_input.h"
#include "testing/manual_clock.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"
#include "testing/ui_recorder.h"

namespace vell::testing {
namespace {

class HoldTest : public ::testing::Test {
 protected:
  UiTestEnvironment env_;
  ScopedManualClock clock_;
  MessageRecorder rec_;

  DWORD Now() const { return GetTickCount(); }
};

struct Sample {
  DWORD time;
  POINT where;
};

TEST_F(HoldTest, ALoopFollowingTheHeldButtonSeesTimeAndTheMousePass) {
  // The loop a press-tracking box runs: one look at the button a round, resting a tick
  // between rounds or not resting at all.
  for (bool rests : {false, true}) {
    SCOPED_TRACE(rests ? "resting" : "busy");
    std::vector<Sample> seen;
    DWORD ended = 0;
    HWND w = rec_.Create("w", WS_POPUP | WS_VISIBLE, 10, 10, 200, 200, nullptr, 0, 0,
                         [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                           if (m != WM_LBUTTONDOWN) return std::nullopt;
                           while (GetAsyncKeyState(VK_LBUTTON) & 0x8000) {
                             POINT p;
                             GetCursorPos(&p);
                             seen.push_back(Sample{GetTickCount(), p});
                             if (rests) Sleep(user::kMousePollMillis);
                           }
                           ended = GetTickCount();
                           return 0;
                         });
    PumpPending();
    rec_.Clear();
    const DWORD t0 = Now();
    ASSERT_TRUE(InputScript()
                    .Press(POINT{20, 20})
                    .Wait(100)
                    .MoveTo(POINT{50, 60})
                    .Wait(60)
                    .Release()
                    .Play());
    ASSERT_FALSE(seen.empty());
    // One step a round, never past an event; the move shows from its time on.
    EXPECT_EQ(seen.front().time, t0);
    for (size_t i = 1; i < seen.size(); ++i) {
      EXPECT_GT(seen[i].time, seen[i - 1].time);
      EXPECT_LE(seen[i].time - seen[i - 1].time, user::kMousePollMillis);
      bool moved = seen[i].time >= t0 + 100;
      EXPECT_EQ(seen[i].where.x, moved ? 50 : 20) << seen[i].time - t0;
    }
    EXPECT_EQ(seen.back().time, t0 + (rests ? 144 : 148));
    EXPECT_EQ(ended, t0 + 160);  // the release ends the loop at its time
    // What the loop did not take is still delivered afterwards, in order.
    EXPECT_EQ(rec_.Messages(w, {WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEACTIVATE, WM_PAINT, WM_NCPAINT, WM_ERASEBKGND}),
              (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP}));
    EXPECT_EQ(Now(), t0 + 160);
    DestroyWindow(w);
    clock_->Advance(1000);  // not a double click
  }
}

TEST_F(HoldTest, AModalLoopIsWokenAtEachEventAndTimerOnTheClock) {
  std::vector<DWORD> moves, timers;
  DWORD released = 0;
  HWND w = rec_.Create("w", WS_POPUP | WS_VISIBLE, 10, 10, 200, 200);
  rec_.SetHandler(w, [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_LBUTTONDOWN) return std::nullopt;
    // A popup's own loop: it waits in GetMessage until the button comes up.
    SetTimer(hwnd, 7, 100, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
      if (msg.message == WM_MOUSEMOVE) moves.push_back(msg.time);
      if (msg.message == WM_TIMER) timers.push_back(GetTickCount());
      if (msg.message == WM_LBUTTONUP) {
        released = msg.time;
        break;
      }
      DispatchMessageA(&msg);
    }
    KillTimer(hwnd, 7);
    return 0;
  });
  PumpPending();
  const DWORD t0 = Now();
  ASSERT_TRUE(InputScript()
                  .Press(POINT{20, 20})
                  .Wait(120)
                  .MoveTo(POINT{30, 30})
                  .Wait(200)
                  .MoveTo(POINT{40, 40})
                  .Wait(30)
                  .Release()
                  .Play());
  EXPECT_EQ(moves, (std::vector<DWORD>{t0 + 120, t0 + 320}));
  EXPECT_EQ(timers, (std::vector<DWORD>{t0 + 100, t0 + 200, t0 + 300}));
  EXPECT_EQ(released, t0 + 350);
}

TEST_F(HoldTest, PlayStopsTheClockAtEveryTimerBetweenEvents) {
  HWND w = rec_.Create("w", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100);
  PumpPending();
  SetFocus(w);
  SetTimer(w, 1, 40, nullptr);
  rec_.Clear();
  const DWORD t0 = Now();
  ASSERT_TRUE(InputScript().Wait(130).Key(VK_SHIFT, true).Key(VK_SHIFT, false).Play());
  EXPECT_EQ(rec_.Count(w, WM_TIMER), 3u);
  EXPECT_EQ(rec_.Count(w, WM_KEYDOWN), 1u);
  EXPECT_EQ(Now(), t0 + 130);
  // Without the injection switch nothing is scheduled.
  user::SetInputInjection(false);
  EXPECT_FALSE(InputScript().Press(POINT{20, 20}).Release().Play());
  EXPECT_EQ(user::ScheduledInputCount(), 0u);
}

TEST_F(HoldTest, AHeldScrollArrowRepeatsWhileThePointerStaysOnIt) {
  std::vector<std::pair<int, DWORD>> codes;
  HWND w = rec_.Create("w", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 100, 100, 300, 200, nullptr, 0, 0,
                       [&](HWND hwnd, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
                         if (m != WM_VSCROLL) return std::nullopt;
                         codes.emplace_back(LOWORD(wp), GetTickCount());
                         if (LOWORD(wp) == SB_LINEDOWN) SetScrollPos(hwnd, SB_VERT, GetScrollPos(hwnd, SB_VERT) + 1, TRUE);
                         return 0;
                       });
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 99, 10, 0, 0};
  SetScrollInfo(w, SB_VERT, &si, TRUE);
  PumpPending();
  RECT cr;
  GetClientRect(w, &cr);
  POINT arrow = ClientPoint(w, cr.right + 5, cr.bottom - 5);
  const DWORD t0 = GetTickCount();
  ASSERT_TRUE(InputScript().Press(arrow).Wait(400).Release().Play());
  using Codes = std::vector<std::pair<int, DWORD>>;
  EXPECT_EQ(codes, (Codes{{SB_LINEDOWN, t0},
                          {SB_LINEDOWN, t0 + user::kScrollFirstRepeatMillis},
                          {SB_LINEDOWN, t0 + user::kScrollFirstRepeatMillis + user::kScrollRepeatMillis},
                          {SB_LINEDOWN, t0 + user::kScrollFirstRepeatMillis + 2 * user::kScrollRepeatMillis},
                          {SB_ENDSCROLL, t0 + 400}}));
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 4);

  // Moving off the arrow stops the steps; the release still ends the scrolling.
  codes.clear();
  const DWORD t1 = GetTickCount();
  ASSERT_TRUE(InputScript().Press(arrow).Wait(260).MoveTo(ClientPoint(w, 20, 20)).Wait(300).Release().Play());
  EXPECT_EQ(codes, (Codes{{SB_LINEDOWN, t1}, {SB_LINEDOWN, t1 + user::kScrollFirstRepeatMillis}, {SB_ENDSCROLL, t1 + 560}}));
  // The repeat timer is gone with the press.
  EXPECT_FALSE(KillTimer(w, user::kScrollRepeatTimer));
}

TEST_F(HoldTest, AHeldPageClickStopsWhenTheThumbReachesThePointer) {
  user::RegisterSystemClasses();
  HWND main = rec_.Create("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300, 250);
  HWND bar = CreateWindowExA(0, "ScrollBar", "", WS_CHILD | WS_VISIBLE | SBS_VERT, 200, 10, 17, 150, main,
                             reinterpret_cast<HMENU>(9), nullptr, nullptr);
  ASSERT_NE(bar, nullptr);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 0, 0};
  SetScrollInfo(bar, SB_CTL, &si, TRUE);
  int pages = 0;
  rec_.SetHandler(main, [&](HWND, UINT m, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
    if (m != WM_VSCROLL || reinterpret_cast<HWND>(lp) != bar) return std::nullopt;
    if (LOWORD(wp) == SB_PAGEDOWN) {
      ++pages;
      SetScrollPos(bar, SB_CTL, GetScrollPos(bar, SB_CTL) + 10, TRUE);
    }
    return 0;
  });
  PumpPending();
  POINT at{8, 75};
  ASSERT_TRUE(InputScript().Press(ClientPoint(bar, at.x, at.y)).Wait(3000).Release().Play());
  RECT rc;
  GetClientRect(bar, &rc);
  auto on_thumb = [&](int pos) {
    RECT thumb = user::LayoutScrollBar(rc, true, 0, 100, 10, pos).thumb;
    return PtInRect(&thumb, at) != FALSE;
  };
  int pos = GetScrollPos(bar, SB_CTL);
  EXPECT_EQ(pos, pages * 10);
  EXPECT_TRUE(on_thumb(pos));
  EXPECT_FALSE(on_thumb(pos - 10));
  EXPECT_LT(pos, 91);
}

// The popup list's drag-in: the press that opened the list went to its owner; while the button
// stays down, moves over the list press it themselves once 275 ms have passed, from then on
// the list follows the mouse, and the real release ends the choice in the list.
struct DragIn {
  DWORD opened = 0;
  bool pressed = false;
  int accepted = -1;
};
DragIn* gDragIn = nullptr;

LRESULT CALLBACK DragInProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto list_proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!gDragIn) return CallWindowProcA(list_proc, hwnd, message, wparam, lparam);
  DragIn& d = *gDragIn;
  if (message == WM_MOUSEMOVE && (wparam & MK_LBUTTON) && !d.pressed && GetMessageTime() - d.opened >= 275) {
    d.pressed = true;
    SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, lparam);
  }
  LRESULT r = CallWindowProcA(list_proc, hwnd, message, wparam, lparam);
  if (message == WM_LBUTTONUP && d.pressed) d.accepted = static_cast<int>(SendMessageA(hwnd, LB_GETCURSEL, 0, 0));
  return r;
}

TEST_F(HoldTest, APopupListIsDraggedIntoAfterItsDelayAndChoosesAtTheRelease) {
  user::RegisterSystemClasses();
  DragIn d;
  gDragIn = &d;
  struct Forget {
    ~Forget() { gDragIn = nullptr; }
  } forget;
  HWND owner = rec_.Create("owner", WS_POPUP | WS_VISIBLE, 0, 0, 300, 60);
  HWND popup = rec_.Create("popup", WS_POPUP | WS_VISIBLE | WS_BORDER, 0, 60, 160, 160, owner);
  HWND list = CreateWindowExA(0, "ListBox", "", WS_CHILD | WS_VISIBLE | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 0, 0, 150,
                              150, popup, reinterpret_cast<HMENU>(3), nullptr, nullptr);
  ASSERT_NE(list, nullptr);
  for (const char* s : {"zero", "one", "two", "three", "four", "five"}) {
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  }
  SetWindowLongPtrA(list, GWLP_USERDATA, GetWindowLongPtrA(list, GWLP_WNDPROC));
  SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DragInProc));
  PumpPending();
  const int h = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
  auto row = [&](int i) { return ClientPoint(list, 20, i * h + h / 2); };
  d.opened = GetTickCount();
  ASSERT_TRUE(InputScript()
                  .Press(POINT{20, 20})  // on the owner
                  .Wait(100)
                  .MoveTo(row(1))  // too early: nothing
                  .Wait(200)
                  .MoveTo(row(2))  // the list presses itself here
                  .Wait(50)
                  .MoveTo(row(4))  // and follows the mouse
                  .Wait(50)
                  .Release()
                  .Play());
  EXPECT_TRUE(d.pressed);
  EXPECT_EQ(d.accepted, 4);
  EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
}  // namespace vell::testing

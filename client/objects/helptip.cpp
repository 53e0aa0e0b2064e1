/*
 * Each call from a view hides the tip, is dropped, or passes text and hot rectangle to the window.
 * An immediate tip is drawn during the call; a delayed one is parked in the periodic task, whose
 * later runs show it, time it out, or end it once the mouse has left. Window and task point at
 * each other, so a run that finds the mouse gone deletes the very task it runs in. Two global
 * flags link successive tips: one yields to another pop-up, the other lets the next tip skip its
 * delay.
 */
#include "client/objects/helptip.h"

#include <algorithm>
#include <cstring>

#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/mouse.h"

int32_t gPopupShowing = 0;
int32_t gQuickTip = 0;

namespace {

CHelpTipWind* gHelpTip = nullptr;
RECT gLastHot{};

constexpr int32_t kTipFont = 1;
constexpr int32_t kTipSize = 10;
constexpr int32_t kTipWiden = 8;
constexpr int32_t kTipDx = 5;
constexpr int32_t kTipDy = 20;
constexpr int32_t kColourTipBack = 24;
constexpr int32_t kColourButtonText = 18;

// Both far edges count as inside, unlike PtInRect: with right at 10, x = 10 still hits.
bool Inside(const RECT& r, int32_t x, int32_t y) { return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom; }

CWin* WindowOf(CView* view) {
  for (CView* v = view; v != nullptr; v = v->parent) {
    if (v->IsKindOf(kClassIdWin)) {
      auto* win = static_cast<CWin*>(v);
      if (win->hwnd != nullptr) return win;
    }
  }
  return nullptr;
}

}  // namespace

CHelpTipWind* GetHelpTipWindow() { return gHelpTip; }
void SetHelpTipWindow(CHelpTipWind* window) { gHelpTip = window; }

POINT ViewLocalToGlobal(CView* view, int32_t x, int32_t y) {
  CWin* win = WindowOf(view);
  if (win == nullptr) return POINT{x, y};
  // Taking off the view origin gives client coordinates: with viewRect.left at 100, x = 130
  // becomes client 30, which ClientToScreen then shifts.
  POINT p{x - win->viewRect.left, y - win->viewRect.top};
  ClientToScreen(win->hwnd, &p);
  return p;
}

CHelpTipTask::CHelpTipTask(CHelpTipWind* window) : tipWindow(window) { timer.Restart(); }

void CHelpTipTask::SetPending(const char* text, int32_t length, int32_t x, int32_t y) {
  pendingX = x;
  pendingY = y;
  pendingLength = std::clamp(length, 0, kHelpTipMaxPending);
  if (pendingLength > 0) memcpy(pendingText, text, size_t(pendingLength));
}

uint32_t CHelpTipTask::Run() {
  CHelpTipWind* window = tipWindow;
  // On 0 the task has been deleted inside the call, so no member may be touched after it;
  // RunDueTasks likewise checks that the task is alive before rescheduling it.
  if (!window->MouseStillInside()) return kHelpTipTaskTicks;  // this task is gone
  if (pendingLength > 0) {
    if (timer.Elapsed() > kHelpTipDelayTicks) {
      window->ShowTip(pendingText, pendingLength, pendingX, pendingY);
      pendingLength = 0;
      timer.Restart();
    }
  } else if (timer.Elapsed() > kHelpTipShowTicks) {
    window->Hide();
    // Set after Hide, which clears it. UpdateHelpTip then ignores the same rectangle, so a
    // timed-out tip stays away while the mouse remains, yet a different rectangle gets its tip at
    // once.
    gQuickTip = 1;
  }
  return kHelpTipTaskTicks;
}

CHelpTipWind::~CHelpTipWind() {
  gPopupShowing = 0;
  DeleteTask();
  if (gHelpTip == this) gHelpTip = nullptr;
}

int32_t CHelpTipWind::Create() {
  RECT empty{};
  const int32_t result = CWind::Create(kHelpTipFrameAttrs, &empty, gApplication, kHelpTipView, 0);
  if (result != 0) return result;
  ShowWindow(hwnd, SW_HIDE);
  task = nullptr;
  acceptFocus = 0;
  return 0;
}

void CHelpTipWind::Hide() {
  // A hidden tip must leave the flags alone, since gPopupShowing may then belong to another
  // pop-up.
  if (hwnd == nullptr || !IsWindowVisible(hwnd)) return;
  gPopupShowing = 0;
  gQuickTip = 0;
  CWin::Hide();
}

void CHelpTipWind::DeleteTask() {
  if (task == nullptr) return;
  CHelpTipTask* doomed = task;
  task = nullptr;
  doomed->Delete();
}

int32_t CHelpTipWind::MouseStillInside() {
  if (owner != nullptr && IsWindowObjectOpen(owner) && owner->active) {
    POINT mouse{};
    GetMouseScreen(&mouse);
    if (Inside(hot, mouse.x, mouse.y)) return 1;
  }
  DeleteTask();
  Hide();
  return 0;
}

void CHelpTipWind::SetTip(CView* tipOwner, const RECT& screenRect, const char* text, int32_t length, int32_t x,
                          int32_t y, int32_t delayed) {
  owner = tipOwner;
  hot = screenRect;
  // One task serves successive tips. If allocation fails, a delayed tip is dropped and an
  // immediate one shows without a timeout.
  if (task == nullptr) task = new (std::nothrow) CHelpTipTask(this);
  if (!delayed) {
    ShowTip(text, length, x, y);
  } else if (task != nullptr) {
    task->SetPending(text, length, x, y);
  }
  if (task != nullptr) task->timer.Restart();
}

void CHelpTipWind::ShowTip(const char* text, int32_t length, int32_t x, int32_t y) {
  const bool visible = hwnd != nullptr && IsWindowVisible(hwnd);
  if (gPopupShowing && !visible) return;  // another pop-up holds the flag
  gQuickTip = 0;
  if (length <= 0 || hwnd == nullptr) return;
  FocusDraw();
  PortTextFont(kTipFont);
  PortTextSize(kTipSize);
  RECT measured{0, 0, 32767, 32767};
  PortMeasureTextRect(text, length, &measured);
  UnfocusDraw();
  measured.right += kTipWiden;
  RECT placed{};
  FitRectInBounds(&placed, x + kTipDx, y + kTipDy, measured.right - measured.left, measured.bottom - measured.top,
                  nullptr);
  // The fitted rectangle is the text area; the window is enlarged by its frame so that the client
  // area keeps the measured size.
  RECT outer = placed;
  AdjustWindowRectEx(&outer, DWORD(GetWindowLongA(hwnd, GWL_STYLE)), FALSE, DWORD(GetWindowLongA(hwnd, GWL_EXSTYLE)));
  MoveWindow(hwnd, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top, FALSE);
  ReadViewRect();
  gPopupShowing = 1;
  // The window keeps the text it shows, so that a repaint draws the same tip.
  shownText.assign(text, size_t(length));
  Show();
  InvalidateAll();
  UpdateNow();
}

void CHelpTipWind::Draw(const RECT& /*area*/) {
  RECT all{viewRect.left, viewRect.top, viewRect.right, viewRect.bottom};
  // Font and size must match those ShowTip measured with, or the text no longer fits the window.
  PortTextFont(kTipFont);
  PortTextSize(kTipSize);
  PortSysColor(kColourTipBack, 0);
  PortPaintRect(&all);
  PortSysColor(kColourButtonText, 0);
  PortDrawTextInRect(shownText.data(), int32_t(shownText.size()), &all, 1);
}

int32_t IsHelpTipVisible() { return gHelpTip != nullptr && gHelpTip->hwnd != nullptr && IsWindowVisible(gHelpTip->hwnd); }

void ResetHelpTipState() {
  gHelpTip = nullptr;
  gPopupShowing = 0;
  gQuickTip = 0;
  gLastHot = RECT{};
}

void UpdateHelpTip(CView* owner, const RECT* rect, const char* text, int32_t length, int32_t x, int32_t y,
                   int32_t delayed) {
  CHelpTipWind* tip = gHelpTip;
  if (tip == nullptr) return;
  if (rect == nullptr || text == nullptr || length <= 0) {
    tip->Hide();
    gQuickTip = 1;
    return;
  }
  RECT screen = *rect;
  POINT at{x, y};
  if (owner != nullptr) {
    at = ViewLocalToGlobal(owner, x, y);
    OffsetRect(&screen, at.x - x, at.y - y);
  }
  if (!Inside(*rect, x, y)) return;
  // With no tip showing and the quick flag clear, a repeated rectangle passes on to SetTip, which
  // restarts the timer: the delay therefore counts from the last movement.
  if (IsHelpTipVisible() || gQuickTip) {
    if (EqualRect(&screen, &gLastHot)) return;
    delayed = 0;
  }
  gLastHot = screen;
  tip->SetTip(owner, screen, text, length, at.x, at.y, delayed);
}

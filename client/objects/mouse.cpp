#include "client/objects/mouse.h"

#include <cstdlib>

#include "platform/win32/kernel.h"
#include "platform/win32/user_input.h"
#include "runtime/klsys.h"

EventState gEventState;

namespace {

constexpr uint32_t kMillisPerTick = 16;
constexpr int32_t kDragDistance = 8;

bool IsButtonUp(UINT message) {
  return message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP;
}

}  // namespace

void NoteInputEvent(UINT message, WPARAM wparam, POINT screen, DWORD messageTime) {
  gEventState.time = messageTime / kMillisPerTick;
  const bool mouse = message >= WM_MOUSEFIRST && message <= WM_MOUSELAST;
  if (mouse) {
    gEventState.control = (wparam & MK_CONTROL) != 0;
    gEventState.shift = (wparam & MK_SHIFT) != 0;
    gEventState.rightButton = message == WM_RBUTTONDOWN;
    gEventState.point = screen;
  } else {
    gEventState.control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    gEventState.shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  }
}

void NoteMouseRelease(POINT screen, DWORD messageTime) {
  gEventState.releaseTime = messageTime / kMillisPerTick;
  gEventState.releasePoint = screen;
}

int32_t EventModifiers() { return (gEventState.shift ? 1 : 0) | (gEventState.control ? 2 : 0); }

int32_t MouseButtonDown() {
  const int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetAsyncKeyState(key) & 0x8000) != 0 ? 1 : 0;
}

void GetMouseScreen(POINT* out) { GetCursorPos(out); }

int32_t MouseInputPending() {
  MSG msg{};
  return PeekMessageA(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE) ? 1 : 0;
}

namespace {

// The last right-button release a wait took from the queue.
MSG gRightRelease{};

// Takes the next waiting mouse message: 1 with one taken (*held 0 when it was the release).
int32_t TakeMouseMessage(POINT* screen, int32_t* held) {
  MSG msg{};
  if (!PeekMessageA(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) return 0;
  *screen = msg.pt;
  *held = 1;
  if (IsButtonUp(msg.message)) {
    NoteMouseRelease(msg.pt, msg.time);
    if (msg.message == WM_RBUTTONUP) gRightRelease = msg;
    *held = 0;
  }
  return 1;
}

}  // namespace

int32_t PollHeldMouse(POINT* screen) {
  int32_t held = 1;
  if (TakeMouseMessage(screen, &held)) return held;
  // Nothing waits: one look at the button, which lets what is due arrive.
  const uint32_t before = KLTickCount();
  const int32_t down = MouseButtonDown();
  if (TakeMouseMessage(screen, &held)) return held;
  GetCursorPos(screen);
  if (!down) return 0;
  if (KLTickCount() == before) Sleep(kMillisPerTick);
  return 1;
}

int32_t WaitMouseMoved() {
  // From the point of the mouse-down: input queued behind it has moved the cursor already.
  const POINT start = gEventState.point;
  POINT now = start;
  gRightRelease = MSG{};
  while (PollHeldMouse(&now)) {
    if (std::abs(now.x - start.x) > kDragDistance || std::abs(now.y - start.y) > kDragDistance) return 1;
  }
  // A right click that did not move is the window's to answer (its context menu): the release
  // the wait took goes back to the window.
  if (gRightRelease.message == WM_RBUTTONUP && gRightRelease.hwnd != nullptr) {
    PostMessageA(gRightRelease.hwnd, WM_RBUTTONUP, gRightRelease.wParam, gRightRelease.lParam);
  }
  gRightRelease = MSG{};
  return 0;
}

uint32_t GetDblTime() { return GetDoubleClickTime() / kMillisPerTick; }

// Following a press on a scroll bar: steps that repeat while the button is held, and the
// thumb drag. Shared by the windows' own bars (DefWindowProc) and the ScrollBar control.
#include "platform/user/modal.h"
#include "platform/user/scroll.h"

namespace vell::user {

int TrackScrollPress(const ScrollPress& press, POINT start) {
  HWND hwnd = press.hwnd;
  ScrollParts parts = press.layout();
  int code = ScrollHitCode(parts, press.vertical, start);
  if (code < 0) return -1;
  bool thumb = code == SB_THUMBTRACK;
  if (!thumb) {
    press.send(code, 0);
    // The receiver of a scroll code may destroy the window, so it is checked again after each send
    // before it is used.
    if (!IsWindow(hwnd)) return -1;
    SetTimer(hwnd, kScrollRepeatTimer, kScrollFirstRepeatMillis, nullptr);
  }
  // How far into the thumb the press landed, so that the thumb does not jump to the pointer. With
  // the thumb at 40 and a press at 46 this is 6; moving to 66 on a track that starts at 16 gives
  // the offset 66 - 16 - 6 = 44.
  int grab = press.vertical ? start.y - parts.thumb.top : start.x - parts.thumb.left;
  int last = press.pos;
  POINT pointer = start;
  bool done = false;
  SetCapture(hwnd);
  // The press also ends when another window takes the capture or when this one is destroyed, not
  // just on button up.
  RunModalLoop([&] { return done || GetCapture() != hwnd || !IsWindow(hwnd); },
               [&](MSG& m) {
                 if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
                   if (m.hwnd != hwnd) return false;
                   pointer = press.from_screen(m.pt);
                   if (!thumb) return true;
                   int offset = (press.vertical ? pointer.y - parts.track.top : pointer.x - parts.track.left) - grab;
                   int pos = ScrollPosFromThumb(parts, press.vertical, press.min, press.max, press.page, offset);
                   // Moves that leave the position unchanged send nothing.
                   if (pos != last) {
                     last = pos;
                     press.send(SB_THUMBTRACK, pos);
                   }
                   return true;
                 }
                 if (m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == kScrollRepeatTimer) {
                   // The part under the pointer now: the bar may have moved under it.
                   if (ScrollHitCode(press.layout(), press.vertical, pointer) == code) press.send(code, 0);
                   // Setting the same timer id again replaces the longer first delay. This happens
                   // even when the pointer is off the part, so the steps resume once it comes
                   // back.
                   if (IsWindow(hwnd)) SetTimer(hwnd, kScrollRepeatTimer, kScrollRepeatMillis, nullptr);
                   return true;
                 }
                 if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) {
                   done = true;
                   return true;
                 }
                 return false;
               });
  if (IsWindow(hwnd) && !thumb) KillTimer(hwnd, kScrollRepeatTimer);
  if (GetCapture() == hwnd) ReleaseCapture();
  if (!IsWindow(hwnd)) return -1;
  // The drop is sent however the drag ended, lost capture included, and before SB_ENDSCROLL.
  if (thumb) press.send(SB_THUMBPOSITION, last);
  if (IsWindow(hwnd)) press.send(SB_ENDSCROLL, 0);
  return thumb ? last : -1;
}

}  // namespace vell::user

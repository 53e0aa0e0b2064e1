// The state every control keeps behind its window byte 0 (internal to platform/user).
#pragma once

#include "platform/win32/user.h"

namespace vell::user {

struct ControlBase {
  virtual ~ControlBase() = default;
  HFONT font = nullptr;  // WM_SETFONT; null: the system font
};

// The state of a control window of one of the control classes; null for any other window.
ControlBase* BaseOf(HWND control);

// The state of a control whose class is known (its procedure runs); made on first use.
template <class T>
T* StateOf(HWND hwnd) {
  auto* base = reinterpret_cast<ControlBase*>(GetWindowLongPtrA(hwnd, 0));
  if (!base) {
    base = new T;
    SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(base));
  }
  return static_cast<T*>(base);
}

// WM_PAINT of a control: `paint(dc)` between BeginPaint and EndPaint. Returns 0.
template <class F>
LRESULT PaintControl(HWND hwnd, F paint) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc) {
    paint(dc);
    EndPaint(hwnd, &ps);
  }
  return 0;
}

// Frees a control's state (WM_NCDESTROY).
inline void FreeState(HWND hwnd) {
  auto* base = reinterpret_cast<ControlBase*>(GetWindowLongPtrA(hwnd, 0));
  SetWindowLongPtrA(hwnd, 0, 0);
  delete base;
}

}  // namespace vell::user

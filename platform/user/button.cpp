// The "Button" control: push buttons, check boxes, radio buttons, group boxes and owner-drawn
// buttons.
#include <algorithm>
#include <optional>

#include "platform/user/controls_state.h"
#include "platform/user/controls.h"

namespace vell::user {
namespace {

// Paints the Button control and runs its input. ButtonProc offers each message to a chain of
// handlers until one returns a value, and otherwise falls back to DefWindowProcA. The handlers
// share this per-window state through StateOf, while the kind is read from the window style each
// time. Mouse and space presses first change how the button looks and end in Click, which updates
// the check of automatic kinds and then tells the parent. pushed is the pressed look; tracking
// marks a mouse press, so a press by space or BM_SETSTATE does not follow the mouse.
struct ButtonState : ControlBase {
  UINT check = BST_UNCHECKED;
  bool pushed = false;
  bool focused = false;
  bool tracking = false;  // the mouse went down on it and has not come up yet
  HANDLE image = nullptr;
};

// The kinds are numbers, not flags, so the masked value must be compared whole. Reading the live
// style makes a BM_SETSTYLE change count at once.
UINT Kind(HWND hwnd) { return static_cast<UINT>(GetWindowLongA(hwnd, GWL_STYLE)) & BS_TYPEMASK; }

bool IsCheckKind(UINT kind) {
  return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE ||
         kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
}

bool IsRadio(UINT kind) { return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON; }

void Redraw(HWND hwnd) { InvalidateRect(hwnd, nullptr, TRUE); }

// Unchecks the other automatic radio buttons of the button's group.
void UncheckGroup(HWND hwnd) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  // The group runs from the nearest WS_GROUP control at or before this one to the next one.
  HWND first = hwnd;
  // Starts at the button itself, so one with WS_GROUP is its own start. If no sibling before it
  // has the style, the walk ends at the first sibling.
  for (HWND w = hwnd; w; w = GetWindow(w, GW_HWNDPREV)) {
    first = w;
    if (GetWindowLongA(w, GWL_STYLE) & WS_GROUP) break;
  }
  for (HWND w = first; w; w = GetWindow(w, GW_HWNDNEXT)) {
    // The first control usually carries WS_GROUP itself and must not end the walk. With A and D
    // marked among A B C D, a click on C visits A, B and C and stops at D.
    if (w != first && (GetWindowLongA(w, GWL_STYLE) & WS_GROUP)) break;
    // BM_SETCHECK changes the check without notifying or clearing a group in turn, so this cannot
    // recurse.
    if (w != hwnd && Kind(w) == BS_AUTORADIOBUTTON && BaseOf(w)) SendMessageA(w, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

// Only the automatic kinds change their own check; for the others the parent decides when it gets
// BN_CLICKED.
void Click(HWND hwnd) {
  ButtonState* s = StateOf<ButtonState>(hwnd);
  switch (Kind(hwnd)) {
    case BS_AUTOCHECKBOX:
      // An indeterminate check also becomes checked here.
      s->check = s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      Redraw(hwnd);
      break;
    case BS_AUTO3STATE:
      // Cycles unchecked (0), checked (1), indeterminate (2) and back to 0.
      s->check = (s->check + 1) % 3;
      Redraw(hwnd);
      break;
    case BS_AUTORADIOBUTTON:
      s->check = BST_CHECKED;
      Redraw(hwnd);
      UncheckGroup(hwnd);
      break;
    default:
      break;
  }
  // Comes last: the parent then sees the new check, and may destroy the window, so the state must
  // not be touched afterwards.
  NotifyParent(hwnd, BN_CLICKED);
}

void DrawCheckBox(HDC dc, const RECT& box, UINT check, bool radio, bool pushed) {
  HBRUSH fill = GetSysColorBrush(pushed ? COLOR_BTNFACE : COLOR_WINDOW);
  HBRUSH mark = GetSysColorBrush(COLOR_WINDOWTEXT);
  if (radio) {
    // The original brush and pen are kept so the caller's DC gets them back, and so the new pen is
    // no longer selected when it is deleted.
    HGDIOBJ ob = SelectObject(dc, fill);
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ op = SelectObject(dc, pen);
    Ellipse(dc, box.left, box.top, box.right, box.bottom);
    if (check == BST_CHECKED) {
      SelectObject(dc, mark);
      SelectObject(dc, GetStockObject(NULL_PEN));
      int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
      // Ellipse leaves out the right and bottom edges, so the dot is 5 pixels across, from cx - 2
      // to cx + 2.
      Ellipse(dc, cx - 2, cy - 2, cx + 3, cy + 3);
    }
    SelectObject(dc, op);
    SelectObject(dc, ob);
    DeleteObject(pen);
    return;
  }
  RECT r = box;
  // BF_ADJUST shrinks r to the inside of the edge, so the fill below does not paint over it.
  DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  FillRect(dc, &r, check == BST_INDETERMINATE ? GetSysColorBrush(COLOR_BTNFACE) : fill);
  if (check != BST_UNCHECKED) {
    HBRUSH b = check == BST_INDETERMINATE ? GetSysColorBrush(COLOR_GRAYTEXT) : mark;
    int x0 = r.left + 1, y0 = r.top + 3;
    for (int i = 0; i < 7; ++i) {
      // Seven columns, each 3 pixels high, form the tick: their tops lie 0, 1, 2, 3, 2, 1, 0
      // pixels below y0.
      int y = i < 3 ? y0 + i : y0 + 2 - (i - 2) + 2;
      RECT stroke{x0 + i, y, x0 + i + 1, y + 3};
      FillRect(dc, &stroke, b);
    }
  }
}

void Paint(HWND hwnd, HDC dc) {
  ButtonState* s = StateOf<ButtonState>(hwnd);
  DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  UINT kind = style & BS_TYPEMASK;
  RECT rc;
  GetClientRect(hwnd, &rc);
  bool enabled = IsWindowEnabled(hwnd) != FALSE;
  // Every way out of Paint must select the old font back, as the early returns below do.
  HGDIOBJ old_font = SelectObject(dc, ControlFont(hwnd));
  std::string text = WindowText(hwnd);

  if (kind == BS_OWNERDRAW) {
    UINT state = 0;
    if (s->pushed) state |= ODS_SELECTED;
    if (s->focused) state |= ODS_FOCUS;
    if (!enabled) state |= ODS_DISABLED;
    // The structure lives on the stack, so the parent can use it only while it handles
    // WM_DRAWITEM. The control draws nothing itself for this kind, not even the focus.
    DRAWITEMSTRUCT dis{ODT_BUTTON, static_cast<UINT>(GetDlgCtrlID(hwnd)), 0, ODA_DRAWENTIRE, state, hwnd, dc, rc, 0};
    if (HWND parent = GetParent(hwnd)) SendMessageA(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    SelectObject(dc, old_font);
    return;
  }

  if (kind == BS_GROUPBOX) {
    HBRUSH bg = ControlColor(hwnd, dc, WM_CTLCOLORSTATIC);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    // The frame starts half a text line down, so the caption sits across its top line: a 16-pixel
    // font puts it at 8.
    RECT frame{rc.left, rc.top + tm.tmHeight / 2, rc.right, rc.bottom};
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    if (!text.empty()) {
      SIZE ext{};
      GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &ext);
      RECT tr{rc.left + 8, rc.top, std::min<int>(rc.right, rc.left + 10 + ext.cx + 2), rc.top + tm.tmHeight};
      // Wipes the stretch of frame behind the caption, so it must follow DrawEdge and come before
      // the text. The strip is the text width plus 4 pixels, cut at the control's right side.
      FillRect(dc, &tr, bg);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
      tr.left += 1;
      DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &tr, DT_SINGLELINE | DT_LEFT | DT_TOP);
    }
    SelectObject(dc, old_font);
    return;
  }

  // Push-like check kinds skip this branch and are painted as push buttons.
  if (IsCheckKind(kind) && !(style & BS_PUSHLIKE)) {
    HBRUSH bg = ControlColor(hwnd, dc, WM_CTLCOLORSTATIC);
    FillRect(dc, &rc, bg);
    int box = 13;
    bool left_text = (style & BS_LEFTTEXT) != 0;
    // Centres the 13-pixel box: a control 21 pixels high leaves (21 - 13) / 2 = 4 above it.
    int top = rc.top + (rc.bottom - rc.top - box) / 2;
    RECT b = left_text ? RECT{rc.right - box, top, rc.right, top + box} : RECT{rc.left, top, rc.left + box, top + box};
    DrawCheckBox(dc, b, s->check, IsRadio(kind), s->pushed);
    RECT tr = left_text ? RECT{rc.left, rc.top, rc.right - box - 4, rc.bottom} : RECT{rc.left + box + 4, rc.top, rc.right, rc.bottom};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    UINT fmt = (style & BS_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER);
    // DT_CALCRECT draws nothing and overwrites its rectangle with the text's size, so it works on
    // a copy and tr keeps the layout area.
    RECT measured = tr;
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &measured, fmt | DT_CALCRECT);
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &tr, fmt | DT_LEFT);
    if (s->focused && !text.empty()) {
      int h = measured.bottom - measured.top;
      // One pixel of margin around the measured text, centred in height: 13 pixels of text in a
      // 21-pixel control gives 3 to 18.
      RECT f{tr.left - 1, (rc.top + rc.bottom - h) / 2 - 1, tr.left + (measured.right - measured.left) + 1,
             (rc.top + rc.bottom + h) / 2 + 1};
      DrawFocusRect(dc, &f);
    }
    SelectObject(dc, old_font);
    return;
  }

  // Push buttons (and push-like check boxes).
  ControlColor(hwnd, dc, WM_CTLCOLORBTN);
  // A checked push-like box stays down after release; an indeterminate one is drawn raised.
  bool down = s->pushed || (IsCheckKind(kind) && s->check == BST_CHECKED);
  RECT r = rc;
  if (kind == BS_DEFPUSHBUTTON) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    // Shrinks the rectangle so the face and edge do not cover the default button's frame.
    InflateRect(&r, -1, -1);
  }
  // The face takes COLOR_BTNFACE whatever brush ControlColor returned.
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  RECT edge = r;
  DrawEdge(dc, &edge, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);
  SetBkMode(dc, TRANSPARENT);
  RECT tr = edge;
  // Moves the label or image by a pixel to make the press visible; the focus rectangle uses edge
  // and stays put.
  if (down) OffsetRect(&tr, 1, 1);
  if (s->image && (style & BS_BITMAP)) {
    BITMAP bm{};
    // Returns 0 when the handle is no usable bitmap; the face then stays empty, without falling
    // back to the text.
    if (GetObjectA(s->image, sizeof bm, &bm)) {
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ ob = SelectObject(mem, s->image);
      BitBlt(dc, (tr.left + tr.right - bm.bmWidth) / 2, (tr.top + tr.bottom - bm.bmHeight) / 2, bm.bmWidth,
             bm.bmHeight, mem, 0, 0, SRCCOPY);
      // The bitmap has to leave the memory DC before that DC is deleted, or it would stay tied to
      // it.
      SelectObject(mem, ob);
      DeleteDC(mem);
    }
  } else if (enabled) {
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  } else {
    // Disabled text looks engraved: a highlight copy one pixel down and right, then the grey text
    // over it. Reversing the order would put the highlight on top.
    RECT shifted = tr;
    OffsetRect(&shifted, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &shifted, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  }
  if (s->focused) {
    RECT f = edge;
    InflateRect(&f, -2, -2);
    DrawFocusRect(dc, &f);
  }
  SelectObject(dc, old_font);
}

// Tells the dialog code how to treat the control. The two push button answers let it move the
// default frame between buttons; a group box answers as static text.
UINT DialogCode(UINT kind) {
  switch (kind) {
    case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    case BS_PUSHBUTTON: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return DLGC_RADIOBUTTON;
    case BS_GROUPBOX: return DLGC_STATIC;
    default: return DLGC_BUTTON;
  }
}

// Creation, destruction, painting, the font, the text and the dialog code. Empty when the
// message is not one of them.
std::optional<LRESULT> OnLifecycle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE:
      StateOf<ButtonState>(hwnd);
      return DefWindowProcA(hwnd, message, wparam, lparam);
    case WM_NCDESTROY:
      FreeState(hwnd);
      return 0;
    case WM_PAINT:
      return PaintControl(hwnd, [&](HDC dc) { Paint(hwnd, dc); });
    case WM_ERASEBKGND:
      // Claims the background is already erased, so nothing is wiped before Paint runs, which
      // avoids flicker.
      return 1;
    case WM_SETFONT:
      SetControlFont(hwnd, reinterpret_cast<HFONT>(wparam));
      if (lparam) Redraw(hwnd);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(StateOf<ButtonState>(hwnd)->font);
    case WM_SETTEXT: {
      // The default handling stores the new text, so it must run before the redraw.
      LRESULT r = DefWindowProcA(hwnd, message, wparam, lparam);
      Redraw(hwnd);
      return r;
    }
    case WM_ENABLE:
      Redraw(hwnd);
      return 0;
    case WM_GETDLGCODE:
      return DialogCode(Kind(hwnd));
    case WM_NCHITTEST:
      // A group box lets clicks through to what lies inside it.
      if (Kind(hwnd) == BS_GROUPBOX) return HTTRANSPARENT;
      return DefWindowProcA(hwnd, message, wparam, lparam);
    default:
      return std::nullopt;
  }
}

// A press: the button shows pushed and follows the mouse until the button comes up. A double
// click on an owner-drawn or radio button only tells the parent.
LRESULT ButtonDown(HWND hwnd, UINT message) {
  // The other kinds take the second press of a double click as an ordinary press, so quick clicks
  // on a check box each count.
  if (message == WM_LBUTTONDBLCLK && (Kind(hwnd) == BS_OWNERDRAW || IsRadio(Kind(hwnd)))) {
    NotifyParent(hwnd, BN_DOUBLECLICKED);
    return 0;
  }
  // With the capture, moves and the release reach this window even when the mouse has left it.
  SetCapture(hwnd);
  ButtonState* s = StateOf<ButtonState>(hwnd);
  s->tracking = true;
  s->pushed = true;
  // SetFocus runs focus handlers before it returns, and these may destroy the window. So the state
  // is complete before the call, and the window is checked after it.
  if (GetFocus() != hwnd) SetFocus(hwnd);
  if (IsWindow(hwnd)) Redraw(hwnd);
  return 0;
}

bool Inside(HWND hwnd, LPARAM lparam) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  // The macros keep the sign: with the capture held, a point left of or above the button has
  // negative coordinates. PtInRect counts the right and bottom edges as outside.
  POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  return PtInRect(&rc, p) != FALSE;
}

// While tracking, the button shows pushed exactly while the mouse is over it.
LRESULT MouseMove(HWND hwnd, LPARAM lparam) {
  ButtonState* s = StateOf<ButtonState>(hwnd);
  if (!s->tracking) return 0;
  bool inside = Inside(hwnd, lparam);
  if (inside != s->pushed) {
    s->pushed = inside;
    Redraw(hwnd);
  }
  return 0;
}

// The end of a press: a click when the mouse came up over the button.
LRESULT ButtonUp(HWND hwnd, LPARAM lparam) {
  ButtonState* s = StateOf<ButtonState>(hwnd);
  if (!s->tracking) return 0;
  // Must be cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back here; with tracking
  // still set, that handler would treat the press as cancelled.
  s->tracking = false;
  bool inside = Inside(hwnd, lparam);
  s->pushed = false;
  ReleaseCapture();
  // Handlers run by ReleaseCapture may have destroyed the window.
  if (!IsWindow(hwnd)) return 0;
  Redraw(hwnd);
  if (inside) Click(hwnd);
  return 0;
}

// The mouse. Empty when the message is not one of them.
std::optional<LRESULT> OnMouse(HWND hwnd, UINT message, WPARAM /*wparam*/, LPARAM lparam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      return ButtonDown(hwnd, message);
    case WM_MOUSEMOVE:
      return MouseMove(hwnd, lparam);
    case WM_LBUTTONUP:
      return ButtonUp(hwnd, lparam);
    case WM_CAPTURECHANGED: {
      ButtonState* s = StateOf<ButtonState>(hwnd);
      // The capture went elsewhere in the middle of a press: the button pops up and no click is
      // sent.
      if (s->tracking) {
        s->tracking = false;
        s->pushed = false;
        Redraw(hwnd);
      }
      return 0;
    }
    default:
      return std::nullopt;
  }
}

// Space pushes the button while it is down and clicks when it comes up; other keys go on.
// Empty when the message is not one of them.
std::optional<LRESULT> OnKeyboard(HWND hwnd, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
  if ((message != WM_KEYDOWN && message != WM_KEYUP) || wparam != VK_SPACE) return std::nullopt;
  ButtonState* s = StateOf<ButtonState>(hwnd);
  if (message == WM_KEYDOWN) {
    // Holding the key repeats WM_KEYDOWN; after the first one there is nothing to redraw.
    if (!s->pushed) {
      s->pushed = true;
      Redraw(hwnd);
    }
  } else if (s->pushed) {
    // Cleared before Click, so the parent already finds the button up when it is notified.
    s->pushed = false;
    Redraw(hwnd);
    Click(hwnd);
  }
  return 0;
}

// Gaining and losing the keyboard focus (BN_SETFOCUS / BN_KILLFOCUS with BS_NOTIFY). Empty
// when the message is not one of them.
std::optional<LRESULT> OnFocusMessage(HWND hwnd, UINT message, WPARAM /*wparam*/, LPARAM /*lparam*/) {
  if (message != WM_SETFOCUS && message != WM_KILLFOCUS) return std::nullopt;
  ButtonState* s = StateOf<ButtonState>(hwnd);
  s->focused = message == WM_SETFOCUS;
  // A space press is dropped, because its key-up will go to another window. A mouse press
  // survives, since the capture still brings its release here.
  if (!s->focused && s->pushed && !s->tracking) s->pushed = false;
  Redraw(hwnd);
  if (GetWindowLongA(hwnd, GWL_STYLE) & BS_NOTIFY) NotifyParent(hwnd, s->focused ? BN_SETFOCUS : BN_KILLFOCUS);
  return 0;
}

// BM_SETCHECK: a check kind only; the third state only for three-state kinds.
LRESULT SetCheck(HWND hwnd, WPARAM wparam) {
  UINT kind = Kind(hwnd);
  if (!IsCheckKind(kind)) return 0;
  UINT v = static_cast<UINT>(wparam);
  // A two-state box turns 2 into 1.
  if (v == BST_INDETERMINATE && kind != BS_3STATE && kind != BS_AUTO3STATE) v = BST_CHECKED;
  ButtonState* s = StateOf<ButtonState>(hwnd);
  if (s->check != v) {
    // Values above 2 count as checked, so a wparam of 5 stores 1.
    s->check = v > BST_INDETERMINATE ? BST_CHECKED : v;
    Redraw(hwnd);
  }
  return 0;
}

// The button messages: check state, pushed state, kind, clicks and the image. Empty when the
// message is not one of them.
std::optional<LRESULT> OnButtonMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case BM_GETCHECK:
      return IsCheckKind(Kind(hwnd)) ? StateOf<ButtonState>(hwnd)->check : BST_UNCHECKED;
    case BM_SETCHECK:
      return SetCheck(hwnd, wparam);
    case BM_GETSTATE: {
      ButtonState* s = StateOf<ButtonState>(hwnd);
      // The check takes the low two bits, with pushed (4) and focus (8) above it: a checked,
      // focused box answers 1 | 8 = 9.
      return (IsCheckKind(Kind(hwnd)) ? s->check : 0) | (s->pushed ? BST_PUSHED : 0) | (s->focused ? BST_FOCUS : 0);
    }
    case BM_SETSTATE:
      // Changes the look alone: tracking stays as it was and the parent is not told.
      StateOf<ButtonState>(hwnd)->pushed = wparam != 0;
      Redraw(hwnd);
      return 0;
    case BM_SETSTYLE: {
      DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
      // Swaps the kind bits and keeps the rest of the style, such as BS_NOTIFY and the window
      // flags.
      style = (style & ~static_cast<DWORD>(BS_TYPEMASK)) | (static_cast<DWORD>(wparam) & BS_TYPEMASK);
      SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(style));
      if (lparam) Redraw(hwnd);
      return 0;
    }
    case BM_CLICK:
      // As the system does: a click through the mouse path, so a disabled button ignores it.
      if (IsWindowEnabled(hwnd)) Click(hwnd);
      return 0;
    case BM_GETIMAGE:
      return reinterpret_cast<LRESULT>(StateOf<ButtonState>(hwnd)->image);
    case BM_SETIMAGE: {
      ButtonState* s = StateOf<ButtonState>(hwnd);
      // The previous image goes back to the sender and is not deleted here. Paint shows the new
      // one only with BS_BITMAP set.
      HANDLE old = s->image;
      s->image = reinterpret_cast<HANDLE>(lparam);
      Redraw(hwnd);
      return reinterpret_cast<LRESULT>(old);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  using Step = std::optional<LRESULT> (*)(HWND, UINT, WPARAM, LPARAM);
  static constexpr Step kSteps[] = {OnLifecycle, OnMouse, OnKeyboard, OnFocusMessage, OnButtonMessage};
  for (Step step : kSteps) {
    // An empty optional means not handled. A result of 0 still counts as handled and ends the
    // chain.
    if (std::optional<LRESULT> result = step(hwnd, message, wparam, lparam)) return *result;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

}  // namespace vell::user

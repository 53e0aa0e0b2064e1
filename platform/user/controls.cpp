// Registration of the system classes and the helpers the control procedures share.
#include "platform/user/controls.h"
#include "platform/user/mdi.h"

#include <strings.h>

#include <algorithm>

#include "platform/user/controls_state.h"
#include "platform/user/menus.h"
#include "platform/user/wm.h"

namespace vell::user {
namespace {

// Registers one global class with a null instance. A class that already exists counts as success,
// so a repeated registration is accepted.
bool Register(const char* name, WNDPROC proc, UINT style, int extra, int background, LPCSTR cursor) {
  WNDCLASSA wc{};
  wc.style = style | CS_GLOBALCLASS;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = extra;
  wc.hCursor = LoadCursorA(nullptr, cursor);
  // A class may name a system colour by its index plus one, which keeps colour 0 apart from a null
  // brush. A background of -1 leaves the class without a brush.
  wc.hbrBackground = background >= 0 ? reinterpret_cast<HBRUSH>(static_cast<intptr_t>(background + 1)) : nullptr;
  wc.lpszClassName = name;
  return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

void RegisterSystemClasses() {
  InstallMenuHooks();
  const int kState = static_cast<int>(sizeof(LONG_PTR));
  Register("Button", ButtonProc, CS_DBLCLKS | CS_PARENTDC, kState, -1, IDC_ARROW);
  Register("Static", StaticProc, CS_PARENTDC, kState, -1, IDC_ARROW);
  Register("Edit", EditProc, CS_DBLCLKS | CS_PARENTDC, kState, -1, IDC_IBEAM);
  Register("ListBox", ListBoxProc, CS_DBLCLKS | CS_PARENTDC, kState, -1, IDC_ARROW);
  Register("ScrollBar", ScrollBarProc, CS_DBLCLKS | CS_PARENTDC, kState, -1, IDC_ARROW);
  Register("#32770", DefDlgProcA, CS_DBLCLKS | CS_SAVEBITS, DLGWINDOWEXTRA, COLOR_3DFACE, IDC_ARROW);
  Register("MDIClient", MdiClientProc, 0, kState, COLOR_APPWORKSPACE, IDC_ARROW);
  // The popup class has two pointer-sized slots. It is registered last, and EnsureSystemClasses
  // looks for this name to tell whether the registration has run.
  Register("#32768", MenuPopupProc(), CS_SAVEBITS | CS_DBLCLKS, 2 * kState, COLOR_MENU, IDC_ARROW);
}

void EnsureSystemClasses() {
  bool present;
  {
    // The lock covers only the lookup. If two threads both find the class absent, the later one
    // meets existing classes, which Register accepts.
    std::lock_guard<std::mutex> lock(S().mu);
    present = FindClassLocked("#32768", nullptr, false) != nullptr;
  }
  if (!present) RegisterSystemClasses();
}

ControlBase* BaseOf(HWND control) {
  if (!control) return nullptr;
  // Sixteen bytes hold the longest name in kNames; a longer class name is cut to 15 characters and
  // matches none of them.
  char cls[16];
  if (!GetClassNameA(control, cls, sizeof cls)) return nullptr;
  // Only the control classes keep their state at window byte 0.
  static const char* const kNames[] = {"Button", "Static", "Edit", "ListBox", "ScrollBar"};
  for (const char* n : kNames) {
    if (strcasecmp(cls, n) == 0) return reinterpret_cast<ControlBase*>(GetWindowLongPtrA(control, 0));
  }
  return nullptr;
}

void NotifyParent(HWND control, UINT code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  int id = GetDlgCtrlID(control);
  // The send is synchronous: the parent may destroy the control before it returns, so a caller
  // must not count on its state afterwards.
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(code)),
               reinterpret_cast<LPARAM>(control));
}

HFONT ControlFont(HWND control) {
  ControlBase* b = BaseOf(control);
  if (b && b->font) return b->font;
  return static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

void SetControlFont(HWND control, HFONT font) {
  // Only the handle is kept, and FreeState does not delete it, so the font must outlive its use by
  // the control.
  if (ControlBase* b = BaseOf(control)) b->font = font;
}


HBRUSH ControlColor(HWND control, HDC dc, UINT message) {
  HWND parent = GetParent(control);
  LRESULT r = parent ? SendMessageA(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control))
                     : DefWindowProcA(control, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control));
  HBRUSH b = reinterpret_cast<HBRUSH>(r);
  // A reply that is null or not a brush, such as a plain 1, is replaced by the default procedure's
  // answer.
  if (!b || GetObjectType(b) != OBJ_BRUSH) {
    b = reinterpret_cast<HBRUSH>(
        DefWindowProcA(control, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
  }
  return b;
}

std::string WindowText(HWND hwnd) {
  int n = GetWindowTextLengthA(hwnd);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n) + 1, '\0');
  int got = GetWindowTextA(hwnd, s.data(), n + 1);
  // The extra byte was for the terminator. Cutting to the count copied drops it, and also fits a
  // text that shrank between the two calls.
  s.resize(static_cast<size_t>(std::max(got, 0)));
  return s;
}

SIZE FontBaseUnits(HFONT font) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return SIZE{8, 16};
  HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE ext{0, 0};
  GetTextExtentPoint32A(dc, kAlphabet, 52, &ext);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  // This is the width of 52 letters divided by 52 and rounded: for 365, 365 / 26 is 14, plus 1 is
  // 15, halved is 7.
  SIZE base{(ext.cx / 26 + 1) / 2, tm.tmHeight};
  if (base.cx <= 0) base.cx = 8;
  if (base.cy <= 0) base.cy = 16;
  return base;
}

}  // namespace vell::user

// The dialog manager: dialogs from templates, modal and modeless, the default dialog
// procedure, keyboard navigation and the dialog-item helpers.
#include "platform/user/dialog.h"
#include "platform/user/modal.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/user/controls.h"
#include "platform/user/dialog_reader.h"
#include "platform/user/input.h"
#include "platform/user/dialog_automation.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

// What the dialog manager remembers of one dialog, from its creation in CreateDialogFrom until
// WM_NCDESTROY removes it.
struct DialogInfo {
  HFONT font = nullptr;
  // True only for a font made from the template; the stock font must not be deleted with the
  // dialog.
  bool own_font = false;
  // Pixels that 4 horizontal and 8 vertical dialog units take in the dialog's font.
  SIZE base{8, 16};
  bool modal = false;
  // Set by EndDialog and polled by the loop in RunModalDialog, which then destroys the window.
  bool ended = false;
  INT_PTR result = 0;
  HWND owner = nullptr;
  // True only while the modal loop owes the owner an EnableWindow. An owner that was already
  // disabled before the dialog came stays disabled after it.
  bool disabled_owner = false;
  HWND focus = nullptr;  // the control to get the focus back on activation
  // 0 means no default button is known; DefaultId then falls back to IDOK.
  int def_id = 0;
};

// Guards Infos. It is not recursive, so no message may be sent while it is held: the handler could
// come back through InfoOf or Update and deadlock.
std::mutex& Mu() {
  static auto* m = new std::mutex;
  return *m;
}

std::map<HWND, DialogInfo>& Infos() {
  static auto* m = new std::map<HWND, DialogInfo>;
  return *m;
}

// Hands out a copy, so callers can send messages without holding the lock. The copy goes stale
// once a message has run other code, and has to be fetched again when that matters. With a null
// `out` it only tests for the entry.
bool InfoOf(HWND dialog, DialogInfo* out) {
  std::lock_guard<std::mutex> lock(Mu());
  auto it = Infos().find(dialog);
  if (it == Infos().end()) return false;
  if (out) *out = it->second;
  return true;
}

template <class F>
void Update(HWND dialog, F f) {
  // `f` runs under the lock, so it should only touch the entry. A dialog that is already gone is
  // skipped silently.
  std::lock_guard<std::mutex> lock(Mu());
  auto it = Infos().find(dialog);
  if (it != Infos().end()) f(it->second);
}

DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)); }

int ScreenDpi() {
  HDC dc = GetDC(nullptr);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

// By the control's own style: a dialog not shown yet has controls that take the focus.
bool Focusable(HWND w) { return (Style(w) & (WS_VISIBLE | WS_DISABLED)) == WS_VISIBLE; }

// A null `msg` asks for the control's general kind; with a message the control can answer for that
// one key.
LRESULT DlgCode(HWND w, MSG* msg) {
  return SendMessageA(w, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg));
}

// Gives the focus to a control as the dialog manager does: an edit control gets all its text
// selected.
void FocusControl(HWND dialog, HWND control) {
  if (!control) return;
  // The range 0 to -1 selects the whole text.
  if (DlgCode(control, nullptr) & DLGC_HASSETSEL) SendMessageA(control, EM_SETSEL, 0, -1);
  SetFocus(control);
  Update(dialog, [&](DialogInfo& i) { i.focus = control; });
}

// The dialog's direct child that holds `w` (w itself for a direct child).
HWND DirectChild(HWND dialog, HWND w) {
  while (w && GetParent(w) != dialog) w = GetParent(w);
  return w;
}

// The sibling order of the children is also the tab order and the group order. The list is a
// snapshot, so messages sent while walking it cannot break the walk.
std::vector<HWND> Children(HWND dialog) {
  std::vector<HWND> out;
  for (HWND w = GetWindow(dialog, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) out.push_back(w);
  return out;
}

// The control carrying mnemonic `ch` ("&x" in its text), null when none.
HWND FindMnemonic(HWND dialog, char ch) {
  char up = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
  for (HWND w : Children(dialog)) {
    if (!Focusable(w)) continue;
    char cls[16] = {};
    GetClassNameA(w, cls, sizeof cls);
    if (strcasecmp(cls, "Button") != 0 && strcasecmp(cls, "Static") != 0) continue;
    if (strcasecmp(cls, "Static") == 0 && (Style(w) & SS_NOPREFIX)) continue;
    std::string t = WindowText(w);
    // A doubled ampersand is a literal one and is stepped over; the first single one decides, and
    // the rest of the text is not searched. In "Save && &Exit" the pair is skipped and the
    // mnemonic is E.
    for (size_t i = 0; i + 1 < t.size(); ++i) {
      if (t[i] != '&') continue;
      if (t[i + 1] == '&') {
        ++i;
        continue;
      }
      char m = t[i + 1];
      if (m >= 'a' && m <= 'z') m = static_cast<char>(m - 'a' + 'A');
      if (m == up) return w;
      break;
    }
  }
  return nullptr;
}

// Acts on a control's mnemonic: a button is pressed (a radio or check box also gets the
// focus), a static passes the focus to the next control that takes it.
bool DoMnemonic(HWND dialog, char ch) {
  HWND w = FindMnemonic(dialog, ch);
  if (!w) return false;
  char cls[16] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (strcasecmp(cls, "Static") == 0) {
    HWND next = GetNextDlgTabItem(dialog, w, FALSE);
    if (next) FocusControl(dialog, next);
    return true;
  }
  UINT kind = Style(w) & BS_TYPEMASK;
  // A group box works as a label, like a static: the focus goes to the next tab stop after it.
  if (kind == BS_GROUPBOX) {
    HWND next = GetNextDlgTabItem(dialog, w, FALSE);
    if (next) FocusControl(dialog, next);
    return true;
  }
  // Push buttons are clicked without taking the focus; other button kinds take it first.
  if (kind != BS_PUSHBUTTON && kind != BS_DEFPUSHBUTTON) FocusControl(dialog, w);
  SendMessageA(w, BM_CLICK, 0, 0);
  return true;
}

void Command(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  // Only a button that exists and is disabled stops the command. Without such a button the command
  // is still sent, with lParam 0, so Escape gives IDCANCEL in a dialog that has no Cancel button.
  if (button && !IsWindowEnabled(button)) {
    MessageBeep(0);
    return;
  }
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

int DefaultId(HWND dialog) {
  // Asked by message rather than read from the entry, so that a dialog procedure can give its own
  // answer. The high word tells a real id from the plain 0 that means none.
  LRESULT r = SendMessageA(dialog, DM_GETDEFID, 0, 0);
  return HIWORD(r) == DC_HASDEFID ? LOWORD(r) : IDOK;
}

void SetDefaultButton(HWND dialog, int id) {
  for (HWND w : Children(dialog)) {
    // Only controls that report themselves as push buttons take part; radio buttons, check boxes
    // and edits keep their style.
    if (!(DlgCode(w, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) continue;
    bool want = GetDlgCtrlID(w) == id;
    UINT kind = Style(w) & BS_TYPEMASK;
    // A style is sent only where it changes, which avoids needless repainting of the other
    // buttons.
    if (want && kind != BS_DEFPUSHBUTTON) SendMessageA(w, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    if (!want && kind == BS_DEFPUSHBUTTON) SendMessageA(w, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  }
}

LRESULT DefaultProcessing(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      return 0;
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) {
        MessageBeep(0);
        return 0;
      }
      // Posted, not sent, so the command runs after WM_CLOSE has returned, and its handler may
      // destroy the dialog.
      PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      HBRUSH b = reinterpret_cast<HBRUSH>(SendMessageA(dialog, WM_CTLCOLORDLG, wparam, reinterpret_cast<LPARAM>(dialog)));
      // The answer comes from the dialog procedure and may be no brush at all, for example a plain
      // TRUE; the standard face colour is used then.
      if (!b || GetObjectType(b) != OBJ_BRUSH) b = GetSysColorBrush(COLOR_3DFACE);
      RECT rc;
      GetClientRect(dialog, &rc);
      FillRect(dc, &rc, b);
      return 1;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        // The focus is noted on deactivation so that WM_SETFOCUS can give it back when the dialog
        // is activated again.
        HWND f = GetFocus();
        if (f && IsChild(dialog, f)) Update(dialog, [&](DialogInfo& i) { i.focus = f; });
      }
      return DefWindowProcA(dialog, message, wparam, lparam);
    case WM_SETFOCUS: {
      DialogInfo info;
      if (!InfoOf(dialog, &info)) return 0;
      HWND f = info.focus;
      // The remembered control may have been destroyed, moved out of the dialog, hidden or
      // disabled since; the first tab stop takes its place.
      if (!f || !IsWindow(f) || !IsChild(dialog, f) || !Focusable(f)) f = GetNextDlgTabItem(dialog, nullptr, FALSE);
      if (f && f != dialog) FocusControl(dialog, f);
      return 0;
    }
    case WM_NEXTDLGCTL: {
      HWND target;
      // With a nonzero low word in lParam, wParam is the control itself; otherwise wParam chooses
      // the direction, nonzero meaning backwards.
      if (LOWORD(lparam)) {
        target = reinterpret_cast<HWND>(wparam);
      } else {
        target = GetNextDlgTabItem(dialog, GetFocus(), wparam != 0);
      }
      if (target) FocusControl(dialog, target);
      return 0;
    }
    case DM_GETDEFID: {
      DialogInfo info;
      if (!InfoOf(dialog, &info) || !info.def_id) return 0;
      return MAKELRESULT(info.def_id, DC_HASDEFID);
    }
    case DM_SETDEFID:
      // The id is stored even when no button has it. The buttons are restyled after Update has
      // released the lock, because that sends messages.
      Update(dialog, [&](DialogInfo& i) { i.def_id = static_cast<int>(wparam); });
      SetDefaultButton(dialog, static_cast<int>(wparam));
      return TRUE;
    case WM_NCDESTROY: {
      HFONT font = nullptr;
      {
        // The entry leaves the map under the lock, but the font is deleted after it. From here on
        // IsDialogWindow is false for this handle.
        std::lock_guard<std::mutex> lock(Mu());
        auto it = Infos().find(dialog);
        if (it != Infos().end()) {
          if (it->second.own_font) font = it->second.font;
          Infos().erase(it);
        }
      }
      if (font) DeleteObject(font);
      return DefWindowProcA(dialog, message, wparam, lparam);
    }
    case WM_GETFONT: {
      DialogInfo info;
      return InfoOf(dialog, &info) ? reinterpret_cast<LRESULT>(info.font) : 0;
    }
    default:
      return DefWindowProcA(dialog, message, wparam, lparam);
  }
}

// Screen position of a dialog of `size` per its template.
POINT PlaceDialog(const DialogTemplate& t, DWORD style, HWND owner, POINT at, SIZE size) {
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  POINT p = at;
  // A child's position is relative to its parent's client area, so it is neither moved to screen
  // coordinates nor kept on the screen.
  if (style & WS_CHILD) return p;
  if (t.style & DS_CENTER) {
    RECT area{0, 0, sw, sh};
    if (owner && IsWindowVisible(owner)) GetWindowRect(owner, &area);
    // Centred on a visible owner, else on the screen. With an owner from (100,100) to (900,700)
    // and a dialog of 400 by 300, x is 100 + (800 - 400) / 2 = 300 and y is 100 + (600 - 300) / 2
    // = 250.
    p = POINT{area.left + (area.right - area.left - size.cx) / 2, area.top + (area.bottom - area.top - size.cy) / 2};
  } else if (owner && !(t.style & DS_ABSALIGN)) {
    // Template positions count from the owner's client area unless DS_ABSALIGN makes them screen
    // positions.
    POINT o{0, 0};
    ClientToScreen(owner, &o);
    p.x += o.x;
    p.y += o.y;
  }
  // The inner max keeps the upper bound from going below 0, which std::clamp does not allow. A
  // dialog 2000 wide on a 1920 screen is put at x = 0.
  p.x = std::clamp<int>(p.x, 0, std::max<int>(0, sw - size.cx));
  p.y = std::clamp<int>(p.y, 0, std::max<int>(0, sh - size.cy));
  return p;
}

}  // namespace

bool IsDialogWindow(HWND hwnd) { return hwnd && InfoOf(hwnd, nullptr); }

// Builds the dialog hidden, fills it with its controls, lets the procedure initialise it, and
// shows it only if the template asked for that. The result is null when creation fails and also
// when the procedure destroys the dialog on the way.
HWND CreateDialogFrom(HINSTANCE instance, const DialogTemplate& t, HWND owner, DLGPROC proc, LPARAM param,
                      const DialogOrigin& origin) {
  (void)origin;
  EnsureSystemClasses();
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  DialogInfo info;
  if (t.has_font) {
    // A negative height asks for the character height without internal leading: 8 points at 96 dpi
    // give -MulDiv(8, 96, 72) = -11.
    int height = -MulDiv(t.point_size, ScreenDpi(), 72);
    info.font = CreateFontA(height, 0, 0, 0, t.weight, t.italic, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, t.face.c_str());
    info.own_font = info.font != nullptr;
  }
  if (!info.font) info.font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  info.base = FontBaseUnits(info.font);
  // Turns dialog units into pixels. With a base of 8 by 16, a width of 50 becomes 50 * 8 / 4 = 100
  // and a height of 14 becomes 14 * 16 / 8 = 28. Templates already in pixels pass through.
  auto px = [&](int v, bool horizontal) {
    if (t.pixels) return v;
    return MulDiv(v, horizontal ? info.base.cx : info.base.cy, horizontal ? 4 : 8);
  };

  // WS_VISIBLE is held back so that nothing appears before the controls exist and WM_INITDIALOG
  // has run; t.style still has it for the end of this function.
  DWORD style = t.style & ~static_cast<DWORD>(WS_VISIBLE);
  // A DS_CONTROL dialog is embedded in another one: it loses caption, system menu and popup style
  // and becomes a child. WS_EX_CONTROLPARENT below marks it as a holder of controls.
  if (t.style & DS_CONTROL) style = (style & ~static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_POPUP)) | WS_CHILD;
  DWORD ex = t.ex_style;
  if (t.style & DS_MODALFRAME) ex |= WS_EX_DLGMODALFRAME;
  if (t.style & DS_CONTROL) ex |= WS_EX_CONTROLPARENT;
  // The template gives the size of the client area. The frame is added below, and the menu has to
  // be loaded before that because its bar adds to the height.
  RECT r{0, 0, px(t.cx, true), px(t.cy, false)};
  HMENU menu = nullptr;
  if (!t.menu.empty() || t.menu_ordinal >= 0) {
    menu = LoadMenuA(instance, t.menu_ordinal >= 0 ? MAKEINTRESOURCEA(t.menu_ordinal) : t.menu.c_str());
  }
  AdjustWindowRectEx(&r, style, menu != nullptr, ex);
  SIZE size{r.right - r.left, r.bottom - r.top};
  POINT at = PlaceDialog(t, style, owner, POINT{px(t.x, true), px(t.y, false)}, size);
  const char* cls = t.cls.empty() ? "#32770" : t.cls.c_str();
  HWND parent = owner;
  if ((style & WS_CHILD) && !owner) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    if (menu) DestroyMenu(menu);
    if (info.own_font) DeleteObject(info.font);
    return nullptr;
  }
  HWND dialog = CreateWindowExA(ex, cls, t.title.c_str(), style, at.x, at.y, size.cx, size.cy, parent,
                                (style & WS_CHILD) ? nullptr : menu, instance, nullptr);
  if (!dialog) {
    // The cleanup calls may change the last error, so the one from the failed creation is saved
    // and put back.
    DWORD err = GetLastError();
    if (menu) DestroyMenu(menu);
    if (info.own_font) DeleteObject(info.font);
    SetLastError(err);
    return nullptr;
  }
  info.owner = owner;
  {
    std::lock_guard<std::mutex> lock(Mu());
    Infos()[dialog] = info;
  }
  // DefDlgProcA finds no procedure until this line, so messages sent while the window was being
  // created do not reach `proc`. The entry is stored first, so the procedure can already use
  // functions that look it up.
  SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  if (t.has_font) SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(info.font), FALSE);

  for (const DialogItem& it : t.items) {
    // Creating a control or setting a font sends messages, and the procedure may destroy the
    // dialog in answer to one, so this is checked before each control.
    if (!IsWindow(dialog)) return nullptr;
    // Text given as an ordinal is passed on as "#" and the number, for example "#12".
    std::string text = it.text_ordinal >= 0 ? "#" + std::to_string(it.text_ordinal) : it.text;
    DWORD item_style = it.style | WS_CHILD;
    HWND w = CreateWindowExA(it.ex_style | WS_EX_NOPARENTNOTIFY, it.cls.c_str(), text.c_str(), item_style,
                             px(it.x, true), px(it.y, false), px(it.cx, true), px(it.cy, false), dialog,
                             reinterpret_cast<HMENU>(static_cast<uintptr_t>(it.id)), instance,
                             it.data.empty() ? nullptr : const_cast<uint8_t*>(it.data.data()));
    if (!w) {
      // DS_NOFAILCREATE accepts a dialog that lacks some controls. Without it one failure destroys
      // the whole dialog, and WM_NCDESTROY then releases its entry and its font.
      if (t.style & DS_NOFAILCREATE) continue;
      DWORD err = GetLastError();
      DestroyWindow(dialog);
      SetLastError(err);
      return nullptr;
    }
    if (t.has_font) SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(info.font), FALSE);
    if (it.cls == "Button" && (it.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      Update(dialog, [&](DialogInfo& i) {
        // The first default push button of the template wins; later ones do not replace it.
        if (!i.def_id) i.def_id = static_cast<int>(it.id);
      });
    }
  }
  HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
  // The procedure gets the first tab stop in wParam. A nonzero answer leaves the focus to the
  // dialog manager; zero says the procedure has set it, so the present focus is remembered
  // instead.
  LRESULT init = SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  if (!IsWindow(dialog)) return nullptr;
  if (init && first) {
    Update(dialog, [&](DialogInfo& i) { i.focus = first; });
  } else if (!init) {
    HWND f = GetFocus();
    if (f && IsChild(dialog, f)) Update(dialog, [&](DialogInfo& i) { i.focus = f; });
  }
  if (t.style & WS_VISIBLE) {
    // Showing and painting come after WM_INITDIALOG. The focus is set only if the dialog really
    // became active, so it is not taken from another window.
    ShowWindow(dialog, SW_SHOWNORMAL);
    UpdateWindow(dialog);
    if (init && first && GetActiveWindow() == dialog) FocusControl(dialog, first);
  }
  return dialog;
}

// Runs messages until the dialog is ended or destroyed or WM_QUIT arrives, then destroys the
// dialog and returns its result. The dialog must have been created before, normally hidden.
INT_PTR RunModalDialog(HWND dialog, HWND owner, const DialogOrigin& origin) {
  bool disabled = false;
  // Only an enabled owner is disabled, and the fact is recorded; otherwise closing this dialog
  // would enable an owner that something else had disabled.
  if (owner && IsWindow(owner) && IsWindowEnabled(owner)) {
    EnableWindow(owner, FALSE);
    disabled = true;
  }
  Update(dialog, [&](DialogInfo& i) {
    i.modal = true;
    i.owner = owner;
    i.disabled_owner = disabled;
  });
  AutomationDialogStarted(dialog, origin.template_name, origin.template_id);
  DialogInfo info;
  // EndDialog may have been called already, for instance in WM_INITDIALOG. The dialog is then
  // never shown and the loop below does not run.
  bool ended_early = InfoOf(dialog, &info) && info.ended;
  if (!ended_early && IsWindow(dialog)) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    UpdateWindow(dialog);
    InfoOf(dialog, &info);
    if (info.focus && GetFocus() != info.focus && IsWindow(info.focus)) FocusControl(dialog, info.focus);
  }
  bool quit = false;
  bool noidle = (Style(dialog) & DS_NOIDLEMSG) != 0;
  // Asked again after each step that can run other code, because any of them may end or destroy
  // the dialog.
  auto done = [&] {
    DialogInfo i;
    return !IsWindow(dialog) || !InfoOf(dialog, &i) || i.ended;
  };
  ModalLoopScope modal;
  while (!done()) {
    MSG msg;
    // The queue is polled first, so idle work is done only when it is empty; GetMessageA waits
    // only after that work.
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (owner && !noidle && IsWindow(owner)) {
        SendMessageA(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(dialog));
        if (done()) break;
      }
      // A true answer means the queue is looked at again without waiting.
      if (AutomationIdle(dialog)) continue;
      if (done()) break;
      if (!GetMessageA(&msg, nullptr, 0, 0)) {
        // The quit message was taken from the queue here, so it is posted again for the outer
        // message loop, which would otherwise not end.
        PostQuitMessage(static_cast<int>(msg.wParam));
        quit = true;
        break;
      }
    } else if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      quit = true;
      break;
    }
    // Messages for windows outside the dialog are handled in the usual way, so the program's other
    // windows keep painting and working.
    if (!IsDialogMessageA(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  INT_PTR result = 0;
  // No entry means the dialog was destroyed without EndDialog: the result is 0 and the local
  // `disabled` still tells whether to enable the owner. After EndDialog the flag is false, since
  // the owner has been enabled there.
  if (InfoOf(dialog, &info)) {
    result = info.ended ? info.result : 0;
    disabled = info.disabled_owner;
  }
  if (quit) result = 0;
  AutomationDialogEnded(dialog, result);
  // The owner is enabled before the dialog goes, so the activation returns to it.
  if (disabled && owner && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  return result;
}

KeyboardKeeper::KeyboardKeeper() : was_active_(GetActiveWindow()), had_focus_(GetFocus()) {}

KeyboardKeeper::~KeyboardKeeper() {
  // Activation comes first because activating a window can itself move the focus; the old focus is
  // set last so that it stays. Either window may be gone by now.
  if (was_active_ != nullptr && IsWindow(was_active_) && GetActiveWindow() != was_active_) SetActiveWindow(was_active_);
  if (had_focus_ != nullptr && IsWindow(had_focus_) && GetFocus() != had_focus_) SetFocus(had_focus_);
}

INT_PTR DialogBoxFrom(HINSTANCE instance, const DialogTemplate& tmpl, HWND owner, DLGPROC proc, LPARAM param,
                      const DialogOrigin& origin) {
  // The top-level window is used as the owner even when a child is passed, so the whole window is
  // disabled and not just that child.
  HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  if (owner && !root) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  // Declared before the dialog is created, so its destructor runs after RunModalDialog has enabled
  // the owner and destroyed the dialog; only then can the old window take the keyboard back.
  KeyboardKeeper keyboard;
  DialogTemplate hidden = tmpl;
  // The modal loop shows the dialog itself, and a modal dialog cannot be a child. The caller's
  // template stays unchanged.
  hidden.style &= ~static_cast<DWORD>(WS_VISIBLE);
  hidden.style &= ~static_cast<DWORD>(WS_CHILD);
  HWND dialog = CreateDialogFrom(instance, hidden, root, proc, param, origin);
  // -1 reports that no dialog was run; 0 is left for one that was destroyed or cut short by
  // WM_QUIT.
  if (!dialog) return -1;
  return RunModalDialog(dialog, root, origin);
}

bool LoadDialogTemplate(HINSTANCE instance, LPCSTR name, DialogTemplate* out, DialogOrigin* origin) {
  const uint8_t* data;
  size_t size;
  if (!ResourceBytes(instance, name, RT_DIALOG, &data, &size)) return false;
  if (!ParseDialogTemplate(data, size, out)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  // Records how the dialog was named, as an id or as a name: an integer resource and "#101" are
  // both stored as an id, while other names are stored in upper case, so "About" and "ABOUT" give
  // the same origin.
  if (IS_INTRESOURCE(name)) {
    origin->template_id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
  } else if (name[0] == '#') {
    origin->template_id = std::atoi(name + 1);
  } else {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    origin->template_name = upper;
  }
  return true;
}

}  // namespace vell::user

using namespace vell::user;

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC proc, LPARAM param) {
  DialogTemplate t;
  DialogOrigin origin;
  if (!template_name || !LoadDialogTemplate(instance, template_name, &t, &origin)) {
    // Only the null name needs an error code here.
    if (!template_name) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  return DialogBoxFrom(instance, t, owner, proc, param, origin);
}

namespace {

// An in-memory template is bounded by what its header promises: at most 64 KiB.
bool ReadIndirect(LPCDLGTEMPLATEA dialog_template, DialogTemplate* t) {
  if (!dialog_template) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!ParseDialogTemplate(reinterpret_cast<const uint8_t*>(dialog_template), 0x10000, t)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

}  // namespace

INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog_template, HWND owner, DLGPROC proc,
                                LPARAM param) {
  DialogTemplate t;
  if (!ReadIndirect(dialog_template, &t)) return -1;
  // A template in memory has no resource name or id, so the origin keeps its defaults.
  return DialogBoxFrom(instance, t, owner, proc, param, DialogOrigin{});
}

// Modeless: this returns as soon as the dialog is built. Tab, Enter, Escape and mnemonics work
// only if the caller's message loop passes its messages to IsDialogMessageA.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC proc, LPARAM param) {
  DialogTemplate t;
  DialogOrigin origin;
  if (!template_name || !LoadDialogTemplate(instance, template_name, &t, &origin)) {
    if (!template_name) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return CreateDialogFrom(instance, t, owner, proc, param, origin);
}

HWND CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog_template, HWND owner, DLGPROC proc,
                                LPARAM param) {
  DialogTemplate t;
  if (!ReadIndirect(dialog_template, &t)) return nullptr;
  return CreateDialogFrom(instance, t, owner, proc, param, DialogOrigin{});
}

// Does not destroy the dialog: it stores the result, enables the owner and hides the window.
// RunModalDialog sees the mark and does the rest; a modeless dialog is only hidden.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  DialogInfo info;
  if (!InfoOf(dialog, &info)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // `info` was copied before this, so it still tells below whether the owner had been disabled,
  // while the entry already says that nothing is owed.
  Update(dialog, [&](DialogInfo& i) {
    i.ended = true;
    i.result = result;
    i.disabled_owner = false;
  });
  if (info.modal) {
    // Enabled before the dialog is hidden, so that the activation can go to the owner and not to
    // some other window.
    if (info.disabled_owner && info.owner && IsWindow(info.owner)) EnableWindow(info.owner, TRUE);
  }
  ShowWindow(dialog, SW_HIDE);
  return TRUE;
}

LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
  if (proc) {
    // Cleared so that a value left by an earlier message is not returned for this one.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    INT_PTR r = proc(dialog, message, wparam, lparam);
    // The procedure may have destroyed the dialog; its window data can then no longer be read.
    if (!IsWindow(dialog)) return r;
    if (r) {
      // For these messages the procedure's return value is itself the answer, such as a brush. For
      // the others a nonzero return means handled, and the answer is in DWLP_MSGRESULT: storing 5
      // and returning TRUE gives 5, while returning FALSE discards it and runs DefaultProcessing.
      switch (message) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
        case WM_INITDIALOG:
          return r;
        default:
          return GetWindowLongPtrA(dialog, DWLP_MSGRESULT);
      }
    }
  }
  return DefaultProcessing(dialog, message, wparam, lparam);
}

// TRUE means that the message was for this dialog and has been dealt with, including being
// dispatched, so the caller must not dispatch it again.
BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
  if (!dialog || !msg || !IsWindow(dialog)) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  HWND target = msg->hwnd;
  switch (msg->message) {
    case WM_KEYDOWN: {
      // The control is asked first: one that wants all keys, or this very message, gets it before
      // any navigation.
      LRESULT code = DlgCode(target, msg);
      if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) break;
      bool shift = (KeyState(VK_SHIFT) & 0x8000) != 0;
      switch (msg->wParam) {
        case VK_TAB: {
          if (code & DLGC_WANTTAB) break;
          // The focus may be in a window nested inside a control, so the search starts from the
          // direct child that holds it.
          HWND next = GetNextDlgTabItem(dialog, DirectChild(dialog, GetFocus()), shift);
          if (next) FocusControl(dialog, next);
          return TRUE;
        }
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
          if (code & DLGC_WANTARROWS) break;
          HWND from = DirectChild(dialog, GetFocus());
          HWND next = GetNextDlgGroupItem(dialog, from, msg->wParam == VK_LEFT || msg->wParam == VK_UP);
          if (next && next != from) {
            FocusControl(dialog, next);
            // Moving with the arrows onto an automatic radio button also selects it; other
            // controls only get the focus.
            if ((DlgCode(next, nullptr) & DLGC_RADIOBUTTON) && (Style(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
              SendMessageA(next, BM_CLICK, 0, 0);
            }
          }
          return TRUE;
        }
        case VK_RETURN: {
          HWND f = GetFocus();
          int id = DefaultId(dialog);
          // A focused push button takes Enter for itself; with the focus anywhere else the default
          // button's id is used.
          if (f && IsChild(dialog, f) && (DlgCode(f, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
            id = GetDlgCtrlID(f);
          }
          Command(dialog, id);
          return TRUE;
        }
        case VK_ESCAPE:
          Command(dialog, IDCANCEL);
          return TRUE;
        default:
          break;
      }
      break;
    }
    case WM_CHAR: {
      LRESULT code = DlgCode(target, msg);
      if (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) break;
      // The key-down branch acts on Tab, Enter and Escape, so their characters stop here and do
      // not reach the control.
      if (msg->wParam == '\t' || msg->wParam == '\r' || msg->wParam == 27) return TRUE;
      if (DoMnemonic(dialog, static_cast<char>(msg->wParam))) return TRUE;
      break;
    }
    case WM_SYSCHAR:
      // The control is not asked here, so Alt with a letter reaches a mnemonic even while an edit
      // control has the focus.
      if (DoMnemonic(dialog, static_cast<char>(msg->wParam))) return TRUE;
      break;
    default:
      break;
  }
  TranslateMessage(msg);
  DispatchMessageA(msg);
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Only direct children are searched, and the first match wins when an id occurs twice, as it
  // often does for static texts.
  for (HWND w = GetWindow(dialog, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    if (GetDlgCtrlID(w) == id) return w;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) { return static_cast<int>(GetWindowLongPtrA(hwnd, GWLP_ID)); }

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND w = GetDlgItem(dialog, id);
  return w ? SetWindowTextA(w, text ? text : "") : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int max_count) {
  // Emptied first, so the caller has a valid empty string even when the control is missing.
  if (text && max_count > 0) text[0] = 0;
  HWND w = GetDlgItem(dialog, id);
  if (!w) return 0;
  int n = GetWindowTextA(w, text, max_count);
  return n > 0 ? static_cast<UINT>(n) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
  // The longest text is "-2147483648", 11 characters and the ending zero.
  char buf[16];
  if (is_signed) {
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
  } else {
    std::snprintf(buf, sizeof buf, "%u", value);
  }
  return SetDlgItemTextA(dialog, id, buf);
}

// Accepts blanks, a sign if `is_signed`, digits and blanks again, and nothing else. " -12 " read
// as signed gives 0xFFFFFFF4; "12a" gives 0. Since 0 is also a valid number, only `translated`
// tells the two apart.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed) {
  if (translated) *translated = FALSE;
  char buf[64];
  HWND w = GetDlgItem(dialog, id);
  if (!w) return 0;
  GetWindowTextA(w, buf, sizeof buf);
  const char* p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (is_signed && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') return 0;
  unsigned long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Checked after each digit, so v stays far below the limit of its 64 bits however many digits
    // follow.
    if (v > 0xFFFFFFFFull) return 0;
    ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p) return 0;
  if (is_signed) {
    // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
    if (negative ? v > 0x80000000ull : v > 0x7FFFFFFFull) return 0;
    if (translated) *translated = TRUE;
    return negative ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
  }
  if (translated) *translated = TRUE;
  return static_cast<UINT>(v);
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND w = GetDlgItem(dialog, id);
  return w ? SendMessageA(w, message, wparam, lparam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND w = GetDlgItem(dialog, id);
  if (!w) return FALSE;
  SendMessageA(w, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND w = GetDlgItem(dialog, id);
  // A missing control gives 0, the same as an unchecked button.
  return w ? static_cast<UINT>(SendMessageA(w, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  for (HWND w = GetWindow(dialog, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    int id = GetDlgCtrlID(w);
    // Both ends belong to the range. If `check` lies outside it, all buttons of the range are
    // cleared.
    if (id < first || id > last) continue;
    SendMessageA(w, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> kids = Children(dialog);
  std::vector<HWND> stops;
  for (HWND w : kids) {
    if (Focusable(w) && (Style(w) & WS_TABSTOP)) stops.push_back(w);
  }
  // With no tab stop at all the answer is the control passed in, which may be null.
  if (stops.empty()) return control;
  control = DirectChild(dialog, control);
  auto it = std::find(kids.begin(), kids.end(), control);
  // Without a starting control the search begins at the end that fits the direction.
  if (!control || it == kids.end()) return previous ? stops.back() : stops.front();
  size_t at = static_cast<size_t>(it - kids.begin());
  size_t n = kids.size();
  for (size_t k = 1; k <= n; ++k) {
    // Goes round the children as a ring, and the last step comes back to the start itself. Adding
    // n keeps the unsigned value from going below zero: with 5 children, from 1 backwards by 2 is
    // (1 + 5 - 2) % 5 = 4.
    size_t i = previous ? (at + n - k) % n : (at + k) % n;
    HWND w = kids[i];
    if (Focusable(w) && (Style(w) & WS_TABSTOP)) return w;
  }
  return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> kids = Children(dialog);
  control = DirectChild(dialog, control);
  auto it = std::find(kids.begin(), kids.end(), control);
  if (it == kids.end()) return GetNextDlgTabItem(dialog, nullptr, previous);
  size_t at = static_cast<size_t>(it - kids.begin());
  // The group: from the nearest WS_GROUP control at or before `control` to the next one.
  size_t first = at;
  while (first > 0 && !(Style(kids[first]) & WS_GROUP)) --first;
  size_t last = at;
  while (last + 1 < kids.size() && !(Style(kids[last + 1]) & WS_GROUP)) ++last;
  size_t n = last - first + 1;
  for (size_t k = 1; k <= n; ++k) {
    // The same ring, kept inside the group. For a group at 2 to 4, forwards from 4 gives 2 + (2 +
    // 1) % 3 = 2, and backwards from 2 gives 2 + (0 + 3 - 1) % 3 = 4. WS_TABSTOP plays no part
    // here.
    size_t i = previous ? first + (at - first + n - k) % n : first + (at - first + k) % n;
    if (Focusable(kids[i])) return kids[i];
  }
  return control;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  DialogInfo info;
  if (!rect || !InfoOf(dialog, &info)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Uses the dialog's own font, as its creation did, so mapped sizes match the controls. With a
  // base of 6 by 13, a left of 7 becomes 42 / 4, rounded to 11.
  rect->left = MulDiv(rect->left, info.base.cx, 4);
  rect->right = MulDiv(rect->right, info.base.cx, 4);
  rect->top = MulDiv(rect->top, info.base.cy, 8);
  rect->bottom = MulDiv(rect->bottom, info.base.cy, 8);
  return TRUE;
}

LONG GetDialogBaseUnits() {
  // Always measured in the system font; a dialog with a font of its own needs MapDialogRect
  // instead.
  SIZE s = FontBaseUnits(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
  return static_cast<LONG>(MAKELONG(s.cx, s.cy));
}

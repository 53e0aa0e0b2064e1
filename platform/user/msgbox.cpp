// Message boxes: a dialog laid out in code around the message, an optional icon and the
// buttons of the type.
#include <algorithm>
#include <vector>

#include "platform/user/commdlg.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/win32/synch.h"

namespace vell::user {
namespace {

// Shows a message box as a dialog built in code. MessageBoxCore measures the text, sizes the box
// around it, puts the icon, text and buttons into a template, and runs it modally. The type flags
// travel as the creation parameter to MessageBoxProc, which keeps them in the dialog and ends it
// with the id of the button pressed; that id is the result.
constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 20;
constexpr int kMargin = 12;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr int kMaxTextWidth = 420;

struct Button {
  int id;
  const char* text;
};

// The order is both left to right on screen and the index used by the default-button flags. An
// unknown type gives an empty list, which MessageBoxCore turns away, so MessageBoxProc can rely on
// at least one button.
std::vector<Button> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {{IDOK, "OK"}};
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default: return {};
  }
}

LPCSTR IconOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return IDI_HAND;
    case MB_ICONQUESTION: return IDI_QUESTION;
    case MB_ICONEXCLAMATION: return IDI_EXCLAMATION;
    case MB_ICONASTERISK: return IDI_ASTERISK;
    default: return nullptr;
  }
}

bool HasCancel(UINT type) {
  UINT t = type & MB_TYPEMASK;
  return t == MB_OKCANCEL || t == MB_YESNOCANCEL || t == MB_RETRYCANCEL;
}

INT_PTR CALLBACK MessageBoxProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      UINT type = static_cast<UINT>(lparam);
      SetWindowLongPtrA(dialog, DWLP_USER, static_cast<LONG_PTR>(type));
      std::vector<Button> buttons = ButtonsOf(type);
      // MB_DEFBUTTON3 is 0x200 and gives index 2; on a box with two buttons it is held to 1, the
      // last.
      size_t def = std::min<size_t>((type & MB_DEFMASK) >> 8, buttons.size() - 1);
      SendMessageA(dialog, DM_SETDEFID, static_cast<WPARAM>(buttons[def].id), 0);
      if (HICON icon = LoadIconA(nullptr, IconOf(type))) {
        SendDlgItemMessageA(dialog, kIconId, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
      }
      // Yes/No and Abort/Retry/Ignore have no answer that stands for closing, so the close command
      // is greyed.
      if (!HasCancel(type) && (type & MB_TYPEMASK) != MB_OK) {
        EnableMenuItem(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
      }
      if (!(type & MB_NOFOCUS)) SetFocus(GetDlgItem(dialog, buttons[def].id));
      // FALSE tells the dialog manager to leave the focus where this code put it.
      return FALSE;
    }
    case WM_COMMAND: {
      UINT type = static_cast<UINT>(GetWindowLongPtrA(dialog, DWLP_USER));
      int id = LOWORD(wparam);
      if (id == IDCANCEL && !HasCancel(type)) {
        // Escape and the close box answer OK on a box that has only OK, and nothing otherwise.
        if ((type & MB_TYPEMASK) == MB_OK) EndDialog(dialog, IDOK);
        return TRUE;
      }
      for (const Button& b : ButtonsOf(type)) {
        if (b.id == id) {
          EndDialog(dialog, id);
          return TRUE;
        }
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

SIZE MeasureText(const std::string& text, HFONT font, int width) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  RECT r{0, 0, width, 0};
  // DT_CALCRECT draws nothing: it wraps at `width` and fits the rectangle to the text. DT_NOPREFIX
  // matches the static's SS_NOPREFIX, so an ampersand is measured as it is shown.
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &r,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc, old);
  DeleteDC(dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Disables the other enabled top-level windows of the thread (task-modal boxes); the list
// comes back to be enabled again afterwards.
std::vector<HWND> DisableThreadWindows(HWND except) {
  std::vector<HWND> tops;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&tops));
  std::vector<HWND> disabled;
  for (HWND w : tops) {
    // Windows already disabled are left out, so the caller's re-enabling does not switch on
    // something the program had turned off.
    if (w != except && IsWindowEnabled(w) && IsWindowVisible(w)) {
      EnableWindow(w, FALSE);
      disabled.push_back(w);
    }
  }
  return disabled;
}

}  // namespace

int MessageBoxCore(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::vector<Button> buttons = ButtonsOf(type);
  if (buttons.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  EnsureSystemClasses();
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  std::string message = text ? text : "";
  SIZE ts = MeasureText(message, font, kMaxTextWidth);
  bool icon = IconOf(type) != nullptr;
  int icon_size = GetSystemMetrics(SM_CXICON);
  int text_x = kMargin + (icon ? icon_size + kMargin : 0);
  int content_h = std::max<int>(ts.cy, icon ? icon_size : 0);
  // Three buttons take 3 * 75 + 2 * 6 = 237, so the box is at least 261 wide with its margins.
  int buttons_w = static_cast<int>(buttons.size()) * kButtonWidth + (static_cast<int>(buttons.size()) - 1) * kButtonGap;
  int width = std::max<int>(text_x + ts.cx + kMargin, buttons_w + 2 * kMargin);
  // With a 32-pixel icon and text 13 high the content is 32, the buttons start at 60 and the box
  // is 95 high; the text is centred beside the icon at y 21.
  int button_y = kMargin + content_h + kMargin + 4;
  int height = button_y + kButtonHeight + kMargin;

  DialogTemplate t = CommonDialogTemplate(caption ? caption : "Error", width, height);
  t.style |= DS_NOIDLEMSG;
  if (type & (MB_TOPMOST | MB_SYSTEMMODAL)) t.ex_style |= WS_EX_TOPMOST;
  if (icon) AddItem(&t, "Static", "", kIconId, SS_ICON, kMargin, kMargin, icon_size, icon_size);
  AddItem(&t, "Static", message.c_str(), kTextId, SS_LEFT | SS_NOPREFIX | WS_GROUP, text_x,
          kMargin + (content_h - ts.cy) / 2, ts.cx + 1, ts.cy);
  int x = (width - buttons_w) / 2;
  for (size_t i = 0; i < buttons.size(); ++i) {
    // Only the first button starts a group, so the arrow keys move among the buttons.
    AddItem(&t, "Button", buttons[i].text, buttons[i].id, WS_TABSTOP | BS_PUSHBUTTON | (i == 0 ? WS_GROUP : 0), x,
            button_y, kButtonWidth, kButtonHeight);
    x += kButtonWidth + kButtonGap;
  }

  HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  // Where the keyboard was: it goes back there when the box closes (after the windows the
  // box disabled are enabled again).
  KeyboardKeeper keyboard;
  std::vector<HWND> disabled;
  // Done before the box is created, so the box is not in the list and stays enabled.
  if (type & (MB_TASKMODAL | MB_SYSTEMMODAL)) disabled = DisableThreadWindows(nullptr);
  HWND dialog = CreateDialogFrom(nullptr, t, root, MessageBoxProc, static_cast<LPARAM>(type), DialogOrigin{});
  int result = 0;
  if (dialog) {
    result = static_cast<int>(RunModalDialog(dialog, root, DialogOrigin{}));
  }
  // Runs even when the dialog could not be created, with 0 as the result; a window destroyed
  // meanwhile is skipped.
  for (HWND w : disabled) {
    if (IsWindow(w)) EnableWindow(w, TRUE);
  }
  return result;
}

}  // namespace vell::user

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  return vell::user::MessageBoxCore(owner, text, caption, type);
}

int MessageBoxExA(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD) {
  return vell::user::MessageBoxCore(owner, text, caption, type);
}

// The common dialogs' shared parts: the extended error and the dialog descriptions.
#include "platform/user/commdlg.h"

#include "platform/user/dialog.h"

namespace vell::user {
// One value per thread, so dialogs on different threads don't overwrite each other's error.
thread_local DWORD tError = 0;

void SetCommDlgError(DWORD code) { tError = code; }

bool CheckCommonArgs(const void* block, DWORD size, DWORD expected, bool hook_wanted, bool hook_given) {
  // Cleared first, so an error from an earlier dialog isn't reported for this one.
  SetCommDlgError(0);
  if (!block) {
    SetCommDlgError(CDERR_INITIALIZATION);
    return false;
  }
  if (size != expected) {
    SetCommDlgError(CDERR_STRUCTSIZE);
    return false;
  }
  if (hook_wanted && !hook_given) {
    SetCommDlgError(CDERR_NOHOOK);
    return false;
  }
  return true;
}

// Returns true when the dialog's own handling must be skipped. For WM_INITDIALOG the hook gets
// init_param in place of lparam.
bool HookFirst(UINT_PTR(CALLBACK* hook)(HWND, UINT, WPARAM, LPARAM), HWND dialog, UINT message, WPARAM wparam,
               LPARAM lparam, LPARAM init_param) {
  if (!hook) return false;
  UINT_PTR r = hook(dialog, message, wparam, message == WM_INITDIALOG ? init_param : lparam);
  // The hook may have destroyed the dialog; true then stops the caller from using a dead window.
  if (!IsWindow(dialog)) return true;
  // WM_INITDIALOG goes on to the dialog whatever the hook returns, so its own setup still runs.
  return r && message != WM_INITDIALOG;
}

DialogTemplate CommonDialogTemplate(const char* title, int width, int height) {
  DialogTemplate t;
  t.pixels = true;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  t.ex_style = WS_EX_DLGMODALFRAME;
  t.cx = width;
  t.cy = height;
  t.title = title ? title : "";
  t.has_font = true;
  t.point_size = 8;
  t.face = "MS Shell Dlg";
  return t;
}

void AddItem(DialogTemplate* t, const char* cls, const char* text, int id, DWORD style, int x, int y, int cx, int cy) {
  DialogItem it;
  it.cls = cls;
  it.text = text ? text : "";
  it.id = static_cast<uint32_t>(id);
  it.style = style | WS_VISIBLE;
  it.x = x;
  it.y = y;
  it.cx = cx;
  it.cy = cy;
  t->items.push_back(std::move(it));
}

// The template has no items; the hook serves as the child's dialog procedure.
HWND CreateHookChild(HWND parent, DLGPROC hook, LPARAM param) {
  DialogTemplate t;
  t.pixels = true;
  t.style = WS_CHILD | DS_CONTROL | WS_VISIBLE;
  return CreateDialogFrom(nullptr, t, parent, hook, param, DialogOrigin{});
}

}  // namespace vell::user

// Reading doesn't clear the error, so repeated calls agree until it is set again.
DWORD CommDlgExtendedError() { return vell::user::tError; }

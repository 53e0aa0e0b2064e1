// The dialog manager's cores shared by dialogs from templates, message boxes and the common
// dialogs (internal to platform/user).
#pragma once

#include <string>

#include "platform/user/dialog_template.h"

namespace vell::user {

// Where a dialog came from, for the automation's matching.
struct DialogOrigin {
  std::string template_name;
  int template_id = -1;
};

// Makes a dialog from a template description: the window (owned by `owner`, or a child of it
// with WS_CHILD / DS_CONTROL), its controls, WM_SETFONT and WM_INITDIALOG; shows it when the
// template has WS_VISIBLE. Null on failure with the last error set.
HWND CreateDialogFrom(HINSTANCE instance, const DialogTemplate& tmpl, HWND owner, DLGPROC proc, LPARAM param,
                      const DialogOrigin& origin);
// Runs a modal dialog made by CreateDialogFrom (created hidden) until EndDialog: disables the
// owner, shows it, loops, enables the owner again and destroys it. Returns EndDialog's result
// or 0 when a WM_QUIT ended the loop (the quit is posted again).
INT_PTR RunModalDialog(HWND dialog, HWND owner, const DialogOrigin& origin);
// Where the keyboard was before a modal box: the active window and the focus go back there
// when the box has closed (when both still exist and nothing else took them meanwhile).
class KeyboardKeeper {
 public:
  KeyboardKeeper();
  ~KeyboardKeeper();
  KeyboardKeeper(const KeyboardKeeper&) = delete;
  KeyboardKeeper& operator=(const KeyboardKeeper&) = delete;

 private:
  HWND was_active_;
  HWND had_focus_;
};
// DialogBoxIndirectParam on a template description (the keyboard back where it was
// afterwards): -1 when the dialog cannot be made.
INT_PTR DialogBoxFrom(HINSTANCE instance, const DialogTemplate& tmpl, HWND owner, DLGPROC proc, LPARAM param,
                      const DialogOrigin& origin);
// Loads and reads a dialog template resource. False with the last error set
// (the lookup's error, or ERROR_INVALID_DATA for a malformed template).
bool LoadDialogTemplate(HINSTANCE instance, LPCSTR name, DialogTemplate* out, DialogOrigin* origin);
// Whether the window is a dialog made by the dialog manager.
bool IsDialogWindow(HWND hwnd);

}  // namespace vell::user

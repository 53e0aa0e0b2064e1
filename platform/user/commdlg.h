// What the common dialogs and message boxes share (internal to platform/user).
#pragma once

#include <string>

#include "platform/user/dialog_template.h"

namespace vell::user {

// Sets the code CommDlgExtendedError() answers.
void SetCommDlgError(DWORD code);

// Checks what every common dialog is handed: the structure, its size and a hook when the
// flags ask for one. False with CommDlgExtendedError() set when something is wrong (and 0
// set otherwise).
bool CheckCommonArgs(const void* block, DWORD size, DWORD expected, bool hook_wanted, bool hook_given);

// Calls a common dialog's hook (old style: it sees the dialog's messages first, with
// `init_param` in WM_INITDIALOG's lParam). True when the hook handled the message or
// destroyed the dialog, so the dialog's own handling must be skipped.
bool HookFirst(UINT_PTR(CALLBACK* hook)(HWND, UINT, WPARAM, LPARAM), HWND dialog, UINT message, WPARAM wparam,
               LPARAM lparam, LPARAM init_param);

// A dialog description laid out in pixels with the interface font.
DialogTemplate CommonDialogTemplate(const char* title, int width, int height);
void AddItem(DialogTemplate* t, const char* cls, const char* text, int id, DWORD style, int x, int y, int cx, int cy);

// A child dialog of `parent` whose procedure is a common dialog's explorer-style hook; it
// gets WM_INITDIALOG with `param`. Null when it cannot be made.
HWND CreateHookChild(HWND parent, DLGPROC hook, LPARAM param);

// Windows paths as the file dialogs and the folder chooser walk them: a folder has no
// trailing backslash except a drive's root ("C:\\").
bool PathIsFolder(const std::string& path);
std::string PathJoin(const std::string& folder, const std::string& name);
// The folder above; the folder itself when it has none.
std::string PathParent(const std::string& folder);
bool PathIsRoot(const std::string& folder);
// Slashes become backslashes and trailing backslashes go, except a root's.
std::string PathNormalize(std::string path);
// Adds the names of the folder's sub-folders to a list box.
void AddSubFolders(HWND list, const std::string& folder);

}  // namespace vell::user

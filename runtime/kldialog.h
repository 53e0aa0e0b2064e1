// The runtime's modal user interface: message boxes built from error codes, the pending
// alert, a modal dialog runner with one shared dialog procedure, helpers for dialog items,
// and the standard open and save dialogs behind CDiskFile's file dialogs.
//
// Dialog templates come from the program's resources. While a dialog of KLDialogBox runs,
// every other top-level window of the program is disabled; nested dialogs leave only the
// outer one enabled when they end. Main thread only: the current dialog, the count of
// message boxes and the pending alert are plain process-wide values.
#pragma once

#include <cstdint>

#include "platform/win32/dialogs.h"
#include "runtime/klerr.h"

// ---- Message boxes ----

// At most this many KLMessageBox boxes are on screen at once.
inline constexpr int32_t kKLMessageBoxMax = 3;

// Logs "Msg: %s\n" with the log form of the error text (klerrtext.h), then shows its
// message-box form in a task-modal box with an OK button, captioned "" when code1 is 0 and
// with the system's error caption otherwise. With three boxes already on screen nothing is
// shown (the line is still logged). Returns the number of boxes still on screen afterwards.
int32_t KLMessageBox(int32_t code1, int32_t code2, const unsigned char* text);
// KLMessageBox(0, code, text).
int32_t KLShowMessage(int32_t code, const unsigned char* text);
// The KLMessageBox boxes on screen now.
int32_t KLMessageBoxCount();

// Message-box kinds of KLMessageBoxKind and their answers.
inline constexpr int32_t kKLBoxOk = 0;
inline constexpr int32_t kKLBoxOkCancel = 1;
inline constexpr int32_t kKLBoxYesNo = 2;
inline constexpr int32_t kKLBoxYesNoCancel = 3;
inline constexpr int32_t kKLAnswerOk = 0;
inline constexpr int32_t kKLAnswerCancel = 1;
inline constexpr int32_t kKLAnswerYes = 2;
inline constexpr int32_t kKLAnswerNo = 3;
// A task-modal box with the buttons of `kind`. Returns kKLAnswerCancel, kKLAnswerYes,
// kKLAnswerNo, or 0 (OK, and any other kind, which shows nothing).
int32_t KLMessageBoxKind(const char* text, const char* caption, int32_t kind);
// The same with length-prefixed texts; without a caption the product name (string list
// 161, item 1) is the caption.
int32_t KLMessageBoxKindP(const unsigned char* text, const unsigned char* caption, int32_t kind);

// ---- The pending alert: an error recorded now and shown by the application at idle ----

struct KLPendingAlert {
  int32_t code1;
  int32_t code2;
  unsigned char text[256];  // KLStr255
  uint8_t pending;
};
// Records the alert (null text: an empty one) and sets the pending flag; a later call
// before the alert was shown replaces it.
void KLSetPendingAlert(int32_t code1, int32_t code2, const unsigned char* text);
// KLSetPendingAlert(0, code, text).
void KLSetPendingError(int32_t code, const unsigned char* text);
// The process's pending alert; the application shows it with KLMessageBox and clears the
// pending flag.
KLPendingAlert* KLGetPendingAlert();

// ---- Modal dialogs ----

// Called with flag 1 when the dialog opens, and with 0 when it closes with an accepting
// command (1, 4, 1001 or 1004), to read its fields back.
typedef void (*KLDialogCallback)(HWND dialog, void* param, int32_t flag);

// What KLDialogProc keeps for one running dialog (on KLDialogBox's stack).
struct KLDialogRecord {
  void* param;
  int32_t escape_id;
  KLDialogCallback callback;
  HWND dialog;
};

// Runs dialog template `template_id` of the program modally with KLDialogProc, owned by
// the active window: the other windows of the program are disabled meanwhile; afterwards
// the previous current dialog (if any) is the only one enabled again and is brought to the
// top, else every window of the program is enabled. Returns the command that closed it,
// or -1 when the template cannot be loaded or the dialog cannot be made.
INT_PTR KLDialogBox(int32_t template_id, KLDialogCallback callback, void* param, int32_t escape_id);
// KLDialogBox(template, none, none, 2).
INT_PTR KLSimpleDialog(int32_t template_id);
// KLDialogBox with a callback that sets control 3 from `text` when the dialog opens and
// reads at most `maximum` characters back when it closes accepting; escape id 2.
INT_PTR KLTextDialog(int32_t template_id, unsigned char* text, int32_t maximum);
// The dialog of KLDialogBox on screen now, 0 when none.
HWND KLGetCurrentDialog();

// The shared dialog procedure of KLDialogBox (lParam of WM_INITDIALOG is the record).
INT_PTR CALLBACK KLDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// ---- Dialog items and windows ----

// Sets the check state when `set` is non-zero; returns the current state.
int32_t KLDlgCheckBox(HWND dialog, int32_t id, int32_t state, int32_t set);
// Sets the control to the signed value when `set` is non-zero; returns the control's signed
// value (0 when it holds no number).
int32_t KLDlgItemInt(HWND dialog, int32_t id, int32_t value, int32_t set);
// set: the control's text from `text`; get: at most `maximum` characters of it into `text`.
void KLDlgItemPText(HWND dialog, int32_t id, unsigned char* text, int32_t maximum, int32_t set);

// The record of KLSetItemTextProc: KLDialogBox's parameter.
struct KLItemTextRecord {
  int32_t id;
  unsigned char* text;  // KLStr255
  int32_t maximum;
};
// A ready-made callback: when the dialog opens (flag 1), sets control `id` of the record
// (`param`) from its text.
void KLSetItemTextProc(HWND dialog, void* param, int32_t flag);
// Hides the control when it exists.
void KLHideDlgItem(HWND dialog, int32_t id);
void KLSetWindowPText(HWND window, const unsigned char* text);
// The window's normal (restored) rectangle; false for a window that does not exist.
bool KLGetWindowRect(HWND window, RECT* rect);
// Whether the window belongs to this process.
bool KLIsOwnWindow(HWND window);
// For every top-level window of this process: the top-level ancestor of `window` is
// enabled, every other one is enabled or disabled as `enable` says.
void KLEnableProcessWindows(HWND window, int32_t enable);
// Gives the focus to the first edit control among the first five controls in tab order
// and selects all its text; 1 when there was one.
int32_t KLFocusFirstEdit(HWND dialog);
// Sets the system's default interface font on every child control.
void KLSetDialogFont(HWND dialog);
// Draws the program's bitmap resource numbered as the control into the item's rectangle,
// combined with what is there by AND.
void KLDrawBitmapItem(const DRAWITEMSTRUCT* item);

// ---- Standard file dialogs (CDiskFile::StandardFileDialog and ...List) ----

// Option bits of KLStandardFileDialog: with kKLFileDialogCheck the chosen file must exist
// (kKLFileDialogMustExist also set) or its folder must.
inline constexpr uint32_t kKLFileDialogMustExist = 0x0002;
inline constexpr uint32_t kKLFileDialogCheck = 0x0100;
// The open dialog (kind other than 1) or the save dialog (kind 1), starting in `folder`
// (a bare drive is fixed) with `name` in the file field ("*.*" when empty), the single
// filter "All files", the title when one is given, overwrite prompt and hidden read-only
// box, and the existence check of the option bits above.
// 0 with the chosen full path in `path` (256 bytes); 4109 when cancelled or failed.
KLErr KLStandardFileDialog(const char* folder, const char* name, uint32_t kind, uint32_t options,
                           const unsigned char* title, char* path);
// The same with the texts of string list `list_id`: item 1 the filters ('!' for the zero
// separators), 2 the custom filter, 3 the default name (used when `name` is empty), 4 the
// title, 5 the default extension; path-must-exist and hidden read-only box, plus
// file-must-exist for the open dialog; no overwrite prompt.
KLErr KLStandardFileDialogList(const char* folder, const char* name, uint32_t kind, int32_t list_id, char* path);

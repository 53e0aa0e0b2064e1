// Message boxes, the pending alert, the modal dialog runner with its shared procedure,
// dialog-item helpers and the standard file dialogs.
#include "runtime/kldialog.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/win32/kernel.h"
#include "runtime/klconsole.h"
#include "runtime/klerrtext.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"

namespace {

HWND gCurrentDialog = nullptr;
int32_t gMessageBoxes = 0;
KLPendingAlert gPendingAlert{};

std::string CText(const unsigned char* text) { return text ? KLPStrToString(text) : std::string(); }

bool IsClass(HWND hwnd, const char* name) {
  char cls[64] = {};
  return GetClassNameA(hwnd, cls, sizeof cls) > 0 && strcasecmp(cls, name) == 0;
}

// Acts on command `n` of a KLDialogBox dialog: accepting commands read the fields back;
// a command closes the dialog only when it is IDCANCEL or comes from a push button.
void ActOnCommand(HWND dialog, int n) {
  auto* record = reinterpret_cast<KLDialogRecord*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if ((n == 1 || n == 4 || n == 1001 || n == 1004) && record && record->callback) {
    record->callback(dialog, record->param, 0);
  }
  if (n != IDCANCEL) {
    HWND control = GetDlgItem(dialog, n);
    if (!control || !IsClass(control, "BUTTON")) return;
    LONG type = GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK;
    if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) return;
  }
  gCurrentDialog = nullptr;
  EndDialog(dialog, n);
}

void TextDialogCallback(HWND dialog, void* param, int32_t flag) {
  auto* record = static_cast<KLItemTextRecord*>(param);
  KLDlgItemPText(dialog, record->id, record->text, record->maximum, flag);
}

// ---- File dialogs ----

// After a dialog: the previous current dialog is current again and the only window of the
// program enabled, brought to the top; without one every window of the program is enabled.
void RestoreCurrentDialog(HWND previous) {
  gCurrentDialog = previous;
  if (previous && IsWindow(previous)) {
    KLEnableProcessWindows(previous, FALSE);
    BringWindowToTop(previous);
  } else {
    KLEnableProcessWindows(nullptr, TRUE);
  }
}

// Restores the current dialog when a modal dialog (a file dialog, an alert) ends, and the
// windows it disabled; with no dialog under it, the window that had the keyboard gets it back
// (it was disabled when the dialog closed, so the activation and the focus went elsewhere,
// and keys typed next would reach no window or become menu keys of the frame).
struct ModalDialogScope {
  HWND previous = gCurrentDialog;
  HWND wasActive = GetActiveWindow();
  HWND hadFocus = GetFocus();
  ~ModalDialogScope() {
    RestoreCurrentDialog(previous);
    if (previous != nullptr && IsWindow(previous)) return;
    if (wasActive != nullptr && IsWindow(wasActive) && GetActiveWindow() != wasActive) SetActiveWindow(wasActive);
    if (hadFocus != nullptr && IsWindow(hadFocus) && GetFocus() != hadFocus) SetFocus(hadFocus);
  }
};

// The hook of both file dialogs: when the dialog starts it becomes the current dialog and
// the program's other windows are disabled; activating the program brings it to the top.
UINT_PTR CALLBACK FileDialogHook(HWND hook_dialog, UINT message, WPARAM wparam, LPARAM) {
  HWND dialog = (GetWindowLongA(hook_dialog, GWL_STYLE) & WS_CHILD) ? GetParent(hook_dialog) : hook_dialog;
  if (message == WM_INITDIALOG) {
    gCurrentDialog = dialog;
    KLEnableProcessWindows(dialog, FALSE);
  } else if (message == WM_ACTIVATEAPP && wparam && dialog == gCurrentDialog) {
    BringWindowToTop(dialog);
  }
  return 0;
}

KLErr RunFileDialog(OPENFILENAMEA* ofn, uint32_t kind, char* path) {
  path[0] = 0;
  ofn->lStructSize = sizeof *ofn;
  ofn->hwndOwner = GetActiveWindow();
  ofn->lpfnHook = FileDialogHook;
  ofn->Flags |= OFN_ENABLEHOOK;
  if (KLSysInfo().GetVersion() >= 4000) ofn->Flags |= OFN_EXPLORER;
  BOOL chosen;
  {
    ModalDialogScope scope;
    chosen = kind == 1 ? GetSaveFileNameA(ofn) : GetOpenFileNameA(ofn);
  }
  if (!chosen || ofn->lpstrFile[0] == 0) return kKLErrCanceled;
  KLStrNCopy(path, ofn->lpstrFile, kKLPathMax);
  return kNoErr;
}

// The initial folder: the object's folder with a bare drive made its root.
void InitialFolder(const char* folder, char* out) {
  KLStrNCopy(out, folder ? folder : "", kKLPathMax);
  if (out[0]) KLPathFixDrive(out);
}

// A text of string list `list` with '!' standing for the zero separators; the buffer
// holds 256 bytes plus a second terminator, so a filter list always ends with two zeros.
void ListText(int32_t list, int32_t item, char (&out)[258]) {
  std::memset(out, 0, sizeof out);
  if (!KLGetIndCStringMax(out, list, item, 254)) out[0] = 0;
  for (char* p = out; *p; ++p) {
    if (*p == '!') *p = 0;
  }
}

}  // namespace

// ---- Message boxes ----

int32_t KLMessageBox(int32_t code1, int32_t code2, const unsigned char* text) {
  char log_form[256];
  KLFormatErrorText(1, code1, code2, text, log_form);
  KLConsolePrintf("Msg: %s\n", log_form);
  if (gMessageBoxes >= kKLMessageBoxMax) return gMessageBoxes;
  char box_form[256];
  KLFormatErrorText(0, code1, code2, text, box_form);
  // The program's own alerts carry its name as their title (an empty title bar says nothing
  // about where the alert comes from); code 1 asks for the system's error caption.
  KLStr255 product = {};
  if (code1 == 0) KLGetIndString(product, kKLLanguageList, 1);
  const std::string caption = CText(product);
  ++gMessageBoxes;
  MessageBoxA(nullptr, box_form, code1 == 0 ? caption.c_str() : nullptr, MB_OK | MB_TASKMODAL);
  --gMessageBoxes;
  return gMessageBoxes;
}

int32_t KLShowMessage(int32_t code, const unsigned char* text) { return KLMessageBox(0, code, text); }

int32_t KLMessageBoxCount() { return gMessageBoxes; }

int32_t KLMessageBoxKind(const char* text, const char* caption, int32_t kind) {
  static const UINT kTypes[] = {MB_OK, MB_OKCANCEL, MB_YESNO, MB_YESNOCANCEL};
  if (kind < 0 || kind > 3) return 0;
  switch (MessageBoxA(nullptr, text ? text : "", caption, kTypes[kind] | MB_TASKMODAL)) {
    case IDCANCEL: return kKLAnswerCancel;
    case IDYES: return kKLAnswerYes;
    case IDNO: return kKLAnswerNo;
    default: return kKLAnswerOk;
  }
}

int32_t KLMessageBoxKindP(const unsigned char* text, const unsigned char* caption, int32_t kind) {
  std::string caption_text;
  if (caption) {
    caption_text = CText(caption);
  } else {
    KLStr255 product;
    KLGetIndString(product, kKLLanguageList, 1);
    caption_text = CText(product);
  }
  return KLMessageBoxKind(CText(text).c_str(), caption_text.c_str(), kind);
}

// ---- The pending alert ----

void KLSetPendingAlert(int32_t code1, int32_t code2, const unsigned char* text) {
  gPendingAlert.code1 = code1;
  gPendingAlert.code2 = code2;
  if (text) {
    KLPStrCopy(gPendingAlert.text, text);
  } else {
    gPendingAlert.text[0] = 0;
  }
  gPendingAlert.pending = 1;
}

void KLSetPendingError(int32_t code, const unsigned char* text) { KLSetPendingAlert(0, code, text); }

KLPendingAlert* KLGetPendingAlert() { return &gPendingAlert; }

// ---- Modal dialogs ----

INT_PTR KLDialogBox(int32_t template_id, KLDialogCallback callback, void* param, int32_t escape_id) {
  ModalDialogScope scope;
  KLDialogRecord record{param, escape_id, callback, nullptr};
  INT_PTR result = DialogBoxParamA(KLGetResourceInstance(), MAKEINTRESOURCEA(template_id), GetActiveWindow(),
                                   KLDialogProc, reinterpret_cast<LPARAM>(&record));
  if (result == -1) {
    KLConsolePrintf("Cannot show dialog %ld (error %lu).\n", template_id, static_cast<uint32_t>(GetLastError()));
  }
  return result;
}

INT_PTR KLSimpleDialog(int32_t template_id) { return KLDialogBox(template_id, nullptr, nullptr, IDCANCEL); }

INT_PTR KLTextDialog(int32_t template_id, unsigned char* text, int32_t maximum) {
  KLItemTextRecord record{3, text, maximum};
  return KLDialogBox(template_id, TextDialogCallback, &record, IDCANCEL);
}

HWND KLGetCurrentDialog() { return gCurrentDialog; }

INT_PTR CALLBACK KLDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* record = reinterpret_cast<KLDialogRecord*>(lparam);
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      gCurrentDialog = dialog;
      KLEnableProcessWindows(dialog, FALSE);
      if (record) record->dialog = dialog;
      KLSetDialogFont(dialog);
      if (record && record->callback) record->callback(dialog, record->param, 1);
      // An edit field that took the focus keeps it.
      return KLFocusFirstEdit(dialog) ? FALSE : TRUE;
    }
    case WM_DRAWITEM: KLDrawBitmapItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lparam)); return TRUE;
    case WM_ACTIVATEAPP:
      if (wparam && dialog == gCurrentDialog) BringWindowToTop(dialog);
      return FALSE;
    case WM_KEYDOWN:
      if (wparam != VK_ESCAPE) return FALSE;
      {
        auto* record = reinterpret_cast<KLDialogRecord*>(GetWindowLongPtrA(dialog, DWLP_USER));
        ActOnCommand(dialog, record ? record->escape_id : IDCANCEL);
      }
      return TRUE;
    case WM_COMMAND: ActOnCommand(dialog, LOWORD(wparam)); return TRUE;
    default: return FALSE;
  }
}

// ---- Dialog items and windows ----

int32_t KLDlgCheckBox(HWND dialog, int32_t id, int32_t state, int32_t set) {
  if (set) CheckDlgButton(dialog, id, static_cast<UINT>(state));
  return static_cast<int32_t>(IsDlgButtonChecked(dialog, id));
}

int32_t KLDlgItemInt(HWND dialog, int32_t id, int32_t value, int32_t set) {
  if (set) SetDlgItemInt(dialog, id, static_cast<UINT>(value), TRUE);
  BOOL translated = FALSE;
  return static_cast<int32_t>(GetDlgItemInt(dialog, id, &translated, TRUE));
}

void KLDlgItemPText(HWND dialog, int32_t id, unsigned char* text, int32_t maximum, int32_t set) {
  if (!text) return;
  if (set) {
    SetDlgItemTextA(dialog, id, CText(text).c_str());
    return;
  }
  if (maximum < 0) maximum = 0;
  if (maximum > 255) maximum = 255;
  char buffer[256] = {};
  GetDlgItemTextA(dialog, id, buffer, maximum + 1);
  KLCToPStrN(text, buffer, maximum);
}

void KLSetItemTextProc(HWND dialog, void* param, int32_t flag) {
  if (flag != 1 || !param) return;
  auto* record = static_cast<KLItemTextRecord*>(param);
  KLDlgItemPText(dialog, record->id, record->text, record->maximum, 1);
}

void KLHideDlgItem(HWND dialog, int32_t id) {
  if (HWND control = GetDlgItem(dialog, id)) ShowWindow(control, SW_HIDE);
}

void KLSetWindowPText(HWND window, const unsigned char* text) { SetWindowTextA(window, CText(text).c_str()); }

bool KLGetWindowRect(HWND window, RECT* rect) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!rect || !GetWindowPlacement(window, &placement)) return false;
  *rect = placement.rcNormalPosition;
  return true;
}

bool KLIsOwnWindow(HWND window) {
  DWORD pid = 0;
  return window && GetWindowThreadProcessId(window, &pid) != 0 && pid == static_cast<DWORD>(::getpid());
}

namespace {

struct EnableRequest {
  HWND keep;
  BOOL enable;
};

BOOL CALLBACK EnableOne(HWND hwnd, LPARAM lparam) {
  const auto* request = reinterpret_cast<const EnableRequest*>(lparam);
  if (KLIsOwnWindow(hwnd)) EnableWindow(hwnd, hwnd == request->keep ? TRUE : request->enable);
  return TRUE;
}

}  // namespace

void KLEnableProcessWindows(HWND window, int32_t enable) {
  EnableRequest request{window ? GetAncestor(window, GA_ROOT) : nullptr, enable ? TRUE : FALSE};
  EnumWindows(EnableOne, reinterpret_cast<LPARAM>(&request));
}

int32_t KLFocusFirstEdit(HWND dialog) {
  HWND control = GetWindow(dialog, GW_CHILD);
  for (int i = 0; control && i < 5; ++i, control = GetWindow(control, GW_HWNDNEXT)) {
    if (IsClass(control, "EDIT")) {
      SetFocus(control);
      SendMessageA(control, EM_SETSEL, 0, -1);
      return 1;
    }
  }
  return 0;
}

namespace {

BOOL CALLBACK SetFontOne(HWND hwnd, LPARAM font) {
  SendMessageA(hwnd, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
  return TRUE;
}

}  // namespace

void KLSetDialogFont(HWND dialog) {
  HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
  EnumChildWindows(dialog, SetFontOne, reinterpret_cast<LPARAM>(font));
}

void KLDrawBitmapItem(const DRAWITEMSTRUCT* item) {
  if (!item || !item->hDC) return;
  HBITMAP bitmap = LoadBitmapA(KLGetResourceInstance(), MAKEINTRESOURCEA(item->CtlID));
  if (!bitmap) return;
  HDC memory = CreateCompatibleDC(item->hDC);
  if (memory) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(item->hDC, item->rcItem.left, item->rcItem.top, item->rcItem.right - item->rcItem.left,
           item->rcItem.bottom - item->rcItem.top, memory, 0, 0, SRCAND);
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  DeleteObject(bitmap);
}

// ---- Standard file dialogs ----

KLErr KLStandardFileDialog(const char* folder, const char* name, uint32_t kind, uint32_t options,
                           const unsigned char* title, char* path) {
  if (!path) return kKLErrCanceled;
  char file[256] = {};
  KLStrNCopy(file, name && name[0] ? name : "*.*", 254);
  char initial[kKLPathMax + 1];
  InitialFolder(folder, initial);
  std::string title_text = CText(title);
  OPENFILENAMEA ofn{};
  ofn.lpstrFilter = "All files\0*.*\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file - 1;
  ofn.lpstrInitialDir = initial[0] ? initial : nullptr;
  ofn.lpstrTitle = title ? title_text.c_str() : nullptr;
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
  if (options & kKLFileDialogCheck) ofn.Flags |= (options & kKLFileDialogMustExist) ? OFN_FILEMUSTEXIST : OFN_PATHMUSTEXIST;
  return RunFileDialog(&ofn, kind, path);
}

KLErr KLStandardFileDialogList(const char* folder, const char* name, uint32_t kind, int32_t list_id, char* path) {
  if (!path) return kKLErrCanceled;
  char filters[258];
  char custom[258];
  char default_name[258];
  char title[258];
  char extension[258];
  ListText(list_id, 1, filters);
  ListText(list_id, 2, custom);
  ListText(list_id, 3, default_name);
  ListText(list_id, 4, title);
  ListText(list_id, 5, extension);
  char file[256] = {};
  KLStrNCopy(file, name && name[0] ? name : default_name, 254);
  char initial[kKLPathMax + 1];
  InitialFolder(folder, initial);
  OPENFILENAMEA ofn{};
  ofn.lpstrFilter = filters[0] ? filters : nullptr;
  ofn.lpstrCustomFilter = custom[0] ? custom : nullptr;
  ofn.nMaxCustFilter = custom[0] ? 256 : 0;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file - 1;
  ofn.lpstrInitialDir = initial[0] ? initial : nullptr;
  ofn.lpstrTitle = title[0] ? title : nullptr;
  ofn.lpstrDefExt = extension[0] ? extension : nullptr;
  ofn.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | (kind == 1 ? 0 : OFN_FILEMUSTEXIST);
  return RunFileDialog(&ofn, kind, path);
}

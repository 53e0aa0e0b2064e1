// The print dialog: the printers in a list, all pages or a range, and the copies.
#include <algorithm>

#include "platform/user/commdlg.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/print_dialog.h"

namespace vell::user {
namespace {

// Control ids, as the system's print dialog numbers them.
constexpr int kPrinterList = lst1;
// CheckRadioButton takes the two radio ids as a range and clears whatever lies between them, so no
// other control may be numbered inside it.
constexpr int kAllPages = 0x0420;   // rad1
constexpr int kPageRange = 0x0422;  // rad3
constexpr int kFromPage = edt1;
constexpr int kToPage = edt1 + 1;
constexpr int kCopies = edt1 + 2;
constexpr int kMaxCopies = 99;

// Returns the number in an edit field clamped to low..high, or the fallback when GetDlgItemInt
// reports no readable number, as for an empty field. With low 1 and high 10, a typed 25 gives 10
// and a typed 0 gives 1.
int ReadNumber(HWND dialog, int id, int low, int high, int fallback) {
  BOOL ok = FALSE;
  const int n = static_cast<int>(GetDlgItemInt(dialog, id, &ok, FALSE));
  return ok ? std::clamp(n, low, high) : fallback;
}

// WM_INITDIALOG stores the request's pointer in DWLP_USER and fills the controls from it; OK, or a
// double click on a printer, writes the choices back through that pointer. Cancel ends the dialog
// without writing them.
INT_PTR CALLBACK PrintDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* r = reinterpret_cast<PrintDialogRequest*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (message == WM_INITDIALOG) {
    r = reinterpret_cast<PrintDialogRequest*>(lparam);
    SetWindowLongPtrA(dialog, DWLP_USER, lparam);
    for (const std::string& name : r->printers)
      SendDlgItemMessageA(dialog, kPrinterList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    SendDlgItemMessageA(dialog, kPrinterList, LB_SETCURSEL, static_cast<WPARAM>(r->printer), 0);
    CheckRadioButton(dialog, kAllPages, kPageRange, r->all ? kAllPages : kPageRange);
    // Setting this text can raise EN_CHANGE in this same procedure. The focus test in the last
    // branch keeps such a change from switching All pages to the range.
    SetDlgItemInt(dialog, kFromPage, static_cast<UINT>(r->from), FALSE);
    SetDlgItemInt(dialog, kToPage, static_cast<UINT>(r->to), FALSE);
    SetDlgItemInt(dialog, kCopies, static_cast<UINT>(r->copies), FALSE);
    SetFocus(GetDlgItem(dialog, kPrinterList));
    // FALSE tells the dialog manager that the focus has been set here and must not be moved.
    return FALSE;
  }
  if (r == nullptr || message != WM_COMMAND) return FALSE;
  const int id = LOWORD(wparam);
  if (id == IDCANCEL) {
    EndDialog(dialog, IDCANCEL);
  } else if (id == IDOK || (id == kPrinterList && HIWORD(wparam) == LBN_DBLCLK)) {
    const int chosen = static_cast<int>(SendDlgItemMessageA(dialog, kPrinterList, LB_GETCURSEL, 0, 0));
    // LB_GETCURSEL answers -1 when nothing is selected; the request then keeps its earlier
    // printer.
    if (chosen >= 0 && chosen < static_cast<int>(r->printers.size())) r->printer = chosen;
    r->all = IsDlgButtonChecked(dialog, kPageRange) != BST_CHECKED;
    r->from = ReadNumber(dialog, kFromPage, 1, r->max_page, 1);
    r->to = ReadNumber(dialog, kToPage, 1, r->max_page, r->max_page);
    r->copies = ReadNumber(dialog, kCopies, 1, kMaxCopies, 1);
    EndDialog(dialog, IDOK);
  } else if ((id == kFromPage || id == kToPage) && HIWORD(wparam) == EN_CHANGE && GetFocus() == GetDlgItem(dialog, id)) {
    // Typing a page number means a range.
    CheckRadioButton(dialog, kAllPages, kPageRange, kPageRange);
  }
  return TRUE;
}

}  // namespace

bool ShowPrintDialog(HWND owner, PrintDialogRequest* request) {
  if (request == nullptr || request->printers.empty()) return false;
  // The request is brought into range in place, so the caller sees these corrections even after
  // Cancel.
  PrintDialogRequest& r = *request;
  r.max_page = std::max(1, r.max_page);
  // An empty list was refused above, so the upper bound is at least 0, as std::clamp requires.
  r.printer = std::clamp(r.printer, 0, static_cast<int>(r.printers.size()) - 1);
  r.from = std::clamp(r.from, 1, r.max_page);
  // The end is held at or after the start: with 10 pages, from 8 and to 3 become 8 and 8.
  r.to = std::clamp(r.to, r.from, r.max_page);
  r.copies = std::clamp(r.copies, 1, kMaxCopies);
  DialogTemplate t = CommonDialogTemplate("Print", 360, 262);
  AddItem(&t, "Static", "&Printer:", -1, SS_LEFT, 10, 10, 200, 16);
  AddItem(&t, "ListBox", "", kPrinterList, LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 10, 28, 340,
          88);
  AddItem(&t, "Button", "Print range", -1, BS_GROUPBOX, 10, 124, 220, 90);
  AddItem(&t, "Button", "&All pages", kAllPages, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 20, 144, 200, 18);
  AddItem(&t, "Button", "Pa&ges", kPageRange, BS_AUTORADIOBUTTON, 20, 168, 70, 18);
  AddItem(&t, "Static", "&from:", -1, SS_LEFT, 20, 190, 40, 16);
  // WS_GROUP starts a new group here, so the arrow keys stay within the two radio buttons before
  // it.
  AddItem(&t, "Edit", "", kFromPage, WS_BORDER | WS_TABSTOP | WS_GROUP | ES_NUMBER, 60, 187, 50, 22);
  AddItem(&t, "Static", "&to:", -1, SS_LEFT, 120, 190, 30, 16);
  AddItem(&t, "Edit", "", kToPage, WS_BORDER | WS_TABSTOP | ES_NUMBER, 150, 187, 50, 22);
  AddItem(&t, "Static", "&Copies:", -1, SS_LEFT, 244, 144, 60, 16);
  AddItem(&t, "Edit", "", kCopies, WS_BORDER | WS_TABSTOP | WS_GROUP | ES_NUMBER, 300, 141, 50, 22);
  AddItem(&t, "Button", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 180, 226, 80, 26);
  AddItem(&t, "Button", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 270, 226, 80, 26);
  const INT_PTR result = DialogBoxFrom(nullptr, t, owner, PrintDialogProc, reinterpret_cast<LPARAM>(&r),
                                       DialogOrigin{"PRINT", -1});
  // -1 means the dialog could not be run; Cancel also returns false but sets no error here.
  if (result == -1) SetCommDlgError(CDERR_DIALOGFAILURE);
  return result == IDOK;
}

}  // namespace vell::user

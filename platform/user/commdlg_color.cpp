// The colour dialog: 48 basic colours, 16 custom colours kept by the caller, and fields for
// red, green and blue.
#include <algorithm>
#include <cstdio>

#include "platform/user/commdlg.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"

namespace vell::user {
namespace {

// Runs the modal colour chooser behind ChooseColorA. ChooseColorA checks the caller's structure,
// lays out the controls and hands a ColorDialog on its own stack to ColorDialogProc, which keeps
// the pointer in DWLP_USER. Swatch clicks and typed numbers both end up in `current`: ShowCurrent
// pushes it into the three fields and ReadFields pulls it back out. The caller's rgbResult changes
// on OK alone, while custom colours go straight into the caller's array and so survive Cancel.
// This table is indexed by button id minus COLOR_BOX1, so its order is the order on screen, eight
// to a row.
constexpr COLORREF kBasic[48] = {
    RGB(255, 128, 128), RGB(255, 255, 128), RGB(128, 255, 128), RGB(0, 255, 128),   RGB(128, 255, 255),
    RGB(0, 128, 255),   RGB(255, 128, 192), RGB(255, 128, 255), RGB(255, 0, 0),     RGB(255, 255, 0),
    RGB(128, 255, 0),   RGB(0, 255, 64),    RGB(0, 255, 255),   RGB(0, 128, 192),   RGB(128, 128, 192),
    RGB(255, 0, 255),   RGB(128, 64, 64),   RGB(255, 128, 64),  RGB(0, 255, 0),     RGB(0, 128, 128),
    RGB(0, 64, 128),    RGB(128, 128, 255), RGB(128, 0, 64),    RGB(255, 0, 128),   RGB(128, 0, 0),
    RGB(255, 128, 0),   RGB(0, 128, 0),     RGB(0, 128, 64),    RGB(0, 0, 255),     RGB(0, 0, 160),
    RGB(128, 0, 128),   RGB(128, 0, 255),   RGB(64, 0, 0),      RGB(128, 64, 0),    RGB(0, 64, 0),
    RGB(0, 64, 64),     RGB(0, 0, 128),     RGB(0, 0, 64),      RGB(64, 0, 64),     RGB(64, 0, 128),
    RGB(0, 0, 0),       RGB(128, 128, 0),   RGB(128, 128, 64),  RGB(128, 128, 128), RGB(64, 128, 128),
    RGB(192, 192, 192), RGB(64, 0, 64),     RGB(255, 255, 255)};

struct ColorDialog {
  CHOOSECOLORA* cc = nullptr;
  COLORREF current = 0;
  // The custom swatch drawn with a black frame, 0 to 15; the Add button writes here and then moves
  // on.
  int custom_slot = 0;
  // True while ShowCurrent writes the fields, so the change notices this causes are not taken for
  // typing.
  bool updating = false;
};

// Ids outside both swatch ranges, such as the preview COLOR_CURRENT, get the current colour.
COLORREF SwatchColor(const ColorDialog& d, int id) {
  if (id >= COLOR_BOX1 && id < COLOR_BOX1 + 48) return kBasic[id - COLOR_BOX1];
  if (id >= COLOR_CUSTOM1 && id < COLOR_CUSTOM1 + 16) return d.cc->lpCustColors[id - COLOR_CUSTOM1];
  return d.current;
}

void ShowCurrent(HWND dialog, ColorDialog& d) {
  // Without the guard, going from black to RGB(255, 128, 64) would fail: writing 255 into red
  // raises EN_CHANGE, ReadFields would read 255, 0, 0 back into `current`, and green and blue
  // would then be written as 0.
  d.updating = true;
  SetDlgItemInt(dialog, COLOR_RED, GetRValue(d.current), FALSE);
  SetDlgItemInt(dialog, COLOR_GREEN, GetGValue(d.current), FALSE);
  SetDlgItemInt(dialog, COLOR_BLUE, GetBValue(d.current), FALSE);
  d.updating = false;
  InvalidateRect(GetDlgItem(dialog, COLOR_CURRENT), nullptr, TRUE);
}

void ReadFields(HWND dialog, ColorDialog& d) {
  if (d.updating) return;
  BOOL okr, okg, okb;
  UINT r = GetDlgItemInt(dialog, COLOR_RED, &okr, FALSE);
  UINT g = GetDlgItemInt(dialog, COLOR_GREEN, &okg, FALSE);
  UINT b = GetDlgItemInt(dialog, COLOR_BLUE, &okb, FALSE);
  // A field left empty while the user retypes it does not convert; the last complete colour then
  // stays.
  if (!okr || !okg || !okb) return;
  // Values above a byte are capped, so a typed 300 counts as 255 instead of wrapping.
  d.current = RGB(std::min<UINT>(r, 255), std::min<UINT>(g, 255), std::min<UINT>(b, 255));
  InvalidateRect(GetDlgItem(dialog, COLOR_CURRENT), nullptr, TRUE);
}

INT_PTR CALLBACK ColorDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* d = reinterpret_cast<ColorDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (message == WM_INITDIALOG) {
    d = reinterpret_cast<ColorDialog*>(lparam);
    SetWindowLongPtrA(dialog, DWLP_USER, lparam);
  }
  // Messages that arrive before WM_INITDIALOG has stored the pointer get default handling.
  if (!d) return FALSE;
  CHOOSECOLORA* cc = d->cc;
  if ((cc->Flags & CC_ENABLEHOOK) &&
      HookFirst(cc->lpfnHook, dialog, message, wparam, lparam, reinterpret_cast<LPARAM>(cc))) {
    return TRUE;
  }
  switch (message) {
    case WM_INITDIALOG:
      ShowCurrent(dialog, *d);
      return TRUE;
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
      if (!dis || dis->CtlType != ODT_BUTTON) return FALSE;
      RECT r = dis->rcItem;
      int id = static_cast<int>(dis->CtlID);
      bool chosen = (id >= COLOR_CUSTOM1 && id - COLOR_CUSTOM1 == d->custom_slot);
      // BF_ADJUST shrinks `r` to the inside of the edge, so the frame and the fill below do not
      // paint over it.
      DrawEdge(dis->hDC, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
      if (chosen || (dis->itemState & ODS_FOCUS)) {
        FrameRect(dis->hDC, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        // Moves the fill one pixel inwards so that it leaves the black frame visible.
        InflateRect(&r, -1, -1);
      }
      HBRUSH b = CreateSolidBrush(SwatchColor(*d, id));
      FillRect(dis->hDC, &r, b);
      DeleteObject(b);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wparam);
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
      } else if (id == IDOK) {
        ReadFields(dialog, *d);
        cc->rgbResult = d->current;
        EndDialog(dialog, IDOK);
      } else if (id >= COLOR_BOX1 && id < COLOR_BOX1 + 48) {
        d->current = kBasic[id - COLOR_BOX1];
        ShowCurrent(dialog, *d);
      } else if (id >= COLOR_CUSTOM1 && id < COLOR_CUSTOM1 + 16) {
        int old = d->custom_slot;
        d->custom_slot = id - COLOR_CUSTOM1;
        d->current = cc->lpCustColors[d->custom_slot];
        // The slot chosen before must be repainted to lose its frame.
        InvalidateRect(GetDlgItem(dialog, COLOR_CUSTOM1 + old), nullptr, TRUE);
        ShowCurrent(dialog, *d);
      } else if (id == COLOR_ADD) {
        ReadFields(dialog, *d);
        cc->lpCustColors[d->custom_slot] = d->current;
        InvalidateRect(GetDlgItem(dialog, COLOR_CUSTOM1 + d->custom_slot), nullptr, TRUE);
        // Moves to the next slot, from 15 back to 0, so repeated adds fill the row in turn; both
        // the old and the new slot are repainted.
        d->custom_slot = (d->custom_slot + 1) % 16;
        InvalidateRect(GetDlgItem(dialog, COLOR_CUSTOM1 + d->custom_slot), nullptr, TRUE);
      } else if ((id == COLOR_RED || id == COLOR_GREEN || id == COLOR_BLUE) && HIWORD(wparam) == EN_CHANGE) {
        ReadFields(dialog, *d);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace
}  // namespace vell::user

using namespace vell::user;

BOOL ChooseColorA(LPCHOOSECOLORA cc) {
  if (!CheckCommonArgs(cc, cc ? cc->lStructSize : 0, sizeof(CHOOSECOLORA), cc && (cc->Flags & CC_ENABLEHOOK),
                       cc && cc->lpfnHook)) {
    return FALSE;
  }
  // The dialog reads and writes all 16 slots without further checks, so the array is required
  // here.
  if (!cc->lpCustColors) {
    SetCommDlgError(CDERR_INITIALIZATION);
    return FALSE;
  }
  ColorDialog d;
  d.cc = cc;
  // The mask keeps the three colour bytes and drops whatever the caller left in the top one.
  d.current = (cc->Flags & CC_RGBINIT) ? (cc->rgbResult & 0x00FFFFFF) : RGB(0, 0, 0);
  const int kBox = 20, kGap = 4;
  DialogTemplate t = CommonDialogTemplate("Color", 8 * (kBox + kGap) + 190, 320);
  AddItem(&t, "Static", "&Basic colors:", -1, SS_LEFT, 10, 8, 180, 16);
  for (int i = 0; i < 48; ++i) {
    // Button 10 falls in column 2 of row 1, at x = 10 + 2 * 24 = 58 and y = 26 + 24 = 50. One tab
    // stop per block lets Tab enter it once, with the arrow keys moving inside the group.
    AddItem(&t, "Button", "", COLOR_BOX1 + i, BS_OWNERDRAW | (i == 0 ? WS_TABSTOP | WS_GROUP : 0),
            10 + (i % 8) * (kBox + kGap), 26 + (i / 8) * (kBox + kGap), kBox, kBox);
  }
  AddItem(&t, "Static", "&Custom colors:", -1, SS_LEFT, 10, 180, 180, 16);
  for (int i = 0; i < 16; ++i) {
    AddItem(&t, "Button", "", COLOR_CUSTOM1 + i, BS_OWNERDRAW | (i == 0 ? WS_TABSTOP | WS_GROUP : 0),
            10 + (i % 8) * (kBox + kGap), 198 + (i / 8) * (kBox + kGap), kBox, kBox);
  }
  int right = 10 + 8 * (kBox + kGap) + 10;
  AddItem(&t, "Button", "", COLOR_CURRENT, BS_OWNERDRAW | WS_DISABLED, right, 26, 160, 60);
  AddItem(&t, "Static", "&Red:", -1, SS_LEFT, right, 96, 60, 18);
  AddItem(&t, "Edit", "", COLOR_RED, WS_BORDER | WS_TABSTOP | WS_GROUP | ES_NUMBER, right + 64, 94, 50, 22);
  AddItem(&t, "Static", "&Green:", -1, SS_LEFT, right, 122, 60, 18);
  AddItem(&t, "Edit", "", COLOR_GREEN, WS_BORDER | WS_TABSTOP | ES_NUMBER, right + 64, 120, 50, 22);
  AddItem(&t, "Static", "Bl&ue:", -1, SS_LEFT, right, 148, 60, 18);
  AddItem(&t, "Edit", "", COLOR_BLUE, WS_BORDER | WS_TABSTOP | ES_NUMBER, right + 64, 146, 50, 22);
  AddItem(&t, "Button", "&Add to Custom Colors", COLOR_ADD, BS_PUSHBUTTON | WS_TABSTOP, right, 180, 160, 24);
  AddItem(&t, "Button", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 10, 260, 80, 24);
  AddItem(&t, "Button", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 100, 260, 80, 24);
  INT_PTR r = DialogBoxFrom(nullptr, t, cc->hwndOwner, ColorDialogProc, reinterpret_cast<LPARAM>(&d),
                            DialogOrigin{"COLOR", -1});
  // -1 means the dialog could not be run. Cancel also returns FALSE, but leaves the error at the 0
  // set by CheckCommonArgs.
  if (r == -1) {
    SetCommDlgError(CDERR_DIALOGFAILURE);
    return FALSE;
  }
  return r == IDOK;
}

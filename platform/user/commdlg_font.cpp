// The font dialog.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/user/commdlg.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"

namespace vell::user {
namespace {

// Runs the modal font chooser behind ChooseFontA. ChooseFontA gathers the face names through
// CollectFace, sorts them and passes a FontDialog on its stack to FontDialogProc. Describe turns
// the face, style and size controls into a LOGFONTA, and both the live sample and the OK button go
// through it, so what is shown is what is returned. The caller's structure is written on OK, after
// the size checks have passed.
constexpr int kSample = stc5;
// The index doubles as two bits: 1 is italic and 2 is bold, so 3 is "Bold Italic". Describe and
// WM_INITDIALOG rely on this order.
const char* const kStyles[] = {"Regular", "Italic", "Bold", "Bold Italic"};

struct FontDialog {
  CHOOSEFONTA* cf = nullptr;
  std::vector<std::string> faces;
  int dpi = 96;
  // The font the sample control is using. UpdateSample replaces it, and ChooseFontA deletes the
  // last one after the dialog has closed.
  HFONT sample = nullptr;
};

// Returns 1 for rejected fonts too, since 0 would end the enumeration.
int CALLBACK CollectFace(const LOGFONTA* lf, const TEXTMETRICA*, DWORD type, LPARAM param) {
  auto* d = reinterpret_cast<FontDialog*>(param);
  DWORD flags = d->cf->Flags;
  // The low two bits of lfPitchAndFamily hold the pitch; the rest is the family.
  if ((flags & CF_FIXEDPITCHONLY) && (lf->lfPitchAndFamily & 0x03) != FIXED_PITCH) return 1;
  if ((flags & CF_ANSIONLY) && lf->lfCharSet != ANSI_CHARSET && lf->lfCharSet != DEFAULT_CHARSET) return 1;
  if ((flags & (CF_TTONLY | CF_SCALABLEONLY)) && !(type & TRUETYPE_FONTTYPE)) return 1;
  std::string face = lf->lfFaceName;
  if (std::find(d->faces.begin(), d->faces.end(), face) == d->faces.end()) d->faces.push_back(face);
  return 1;
}

int PointsFrom(HWND dialog, BOOL* ok) { return static_cast<int>(GetDlgItemInt(dialog, cmb3, ok, FALSE)); }

// The font the dialog's fields describe; false when the size is not a number.
bool Describe(HWND dialog, FontDialog& d, LOGFONTA* lf, int* points) {
  BOOL ok;
  *points = PointsFrom(dialog, &ok);
  // Zero is turned away along with text that is not a number, since a height of 0 would ask for a
  // default size.
  if (!ok || *points <= 0) return false;
  char face[LF_FACESIZE] = {};
  int sel = static_cast<int>(SendDlgItemMessageA(dialog, cmb1, LB_GETCURSEL, 0, 0));
  if (sel == LB_ERR || SendDlgItemMessageA(dialog, cmb1, LB_GETTEXTLEN, static_cast<WPARAM>(sel), 0) >= LF_FACESIZE) {
    return false;
  }
  SendDlgItemMessageA(dialog, cmb1, LB_GETTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(face));
  int style = static_cast<int>(SendDlgItemMessageA(dialog, cmb2, LB_GETCURSEL, 0, 0));
  // With no style selected, the font counts as regular.
  if (style == LB_ERR) style = 0;
  *lf = LOGFONTA{};
  // Starting from the caller's font keeps the fields this dialog has no control for, such as the
  // character set.
  if (d.cf->lpLogFont) *lf = *d.cf->lpLogFont;
  // A negative height asks for the character height without internal leading: 12 points at 96 dpi
  // give -16.
  lf->lfHeight = -MulDiv(*points, d.dpi, 72);
  lf->lfWidth = 0;
  lf->lfWeight = (style & 2) ? FW_BOLD : FW_NORMAL;
  lf->lfItalic = (style & 1) ? 1 : 0;
  std::snprintf(lf->lfFaceName, LF_FACESIZE, "%s", face);
  return true;
}

void UpdateSample(HWND dialog, FontDialog& d) {
  LOGFONTA lf;
  int points;
  // While the size field is empty or zero, the sample keeps its last font.
  if (!Describe(dialog, d, &lf, &points)) return;
  HFONT f = CreateFontIndirectA(&lf);
  if (!f) return;
  // The control gets the new font before the old one is deleted, so it does not hold a dead
  // handle.
  SendDlgItemMessageA(dialog, kSample, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
  if (d.sample) DeleteObject(d.sample);
  d.sample = f;
}

INT_PTR CALLBACK FontDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* d = reinterpret_cast<FontDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (message == WM_INITDIALOG) {
    d = reinterpret_cast<FontDialog*>(lparam);
    SetWindowLongPtrA(dialog, DWLP_USER, lparam);
  }
  if (!d) return FALSE;
  CHOOSEFONTA* cf = d->cf;
  if ((cf->Flags & CF_ENABLEHOOK) &&
      HookFirst(cf->lpfnHook, dialog, message, wparam, lparam, reinterpret_cast<LPARAM>(cf))) {
    return TRUE;
  }
  switch (message) {
    case WM_INITDIALOG: {
      HWND faces = GetDlgItem(dialog, cmb1);
      for (const std::string& f : d->faces) SendMessageA(faces, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.c_str()));
      HWND styles = GetDlgItem(dialog, cmb2);
      for (const char* s : kStyles) SendMessageA(styles, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      // iPointSize is in tenths of a point: 120 means 12. Without one the dialog starts at 10.
      int points = cf->iPointSize > 0 ? cf->iPointSize / 10 : 10;
      int style = 0;
      const char* face = nullptr;
      if ((cf->Flags & CF_INITTOLOGFONTSTRUCT) && cf->lpLogFont) {
        const LOGFONTA& lf = *cf->lpLogFont;
        // The reverse of the sum in Describe: a height of -16 at 96 dpi gives 12 points. The sign
        // is dropped, so positive heights are read the same way.
        if (lf.lfHeight) points = MulDiv(std::abs(lf.lfHeight), 72, d->dpi);
        style = (lf.lfItalic ? 1 : 0) | (lf.lfWeight >= FW_BOLD ? 2 : 0);
        if (lf.lfFaceName[0]) face = lf.lfFaceName;
      }
      int sel = face ? static_cast<int>(SendMessageA(faces, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                     reinterpret_cast<LPARAM>(face)))
                     : LB_ERR;
      // A face that is missing from the list, or not given, selects the first one; Describe fails
      // without a selection.
      SendMessageA(faces, LB_SETCURSEL, sel == LB_ERR ? 0 : static_cast<WPARAM>(sel), 0);
      SendMessageA(styles, LB_SETCURSEL, static_cast<WPARAM>(style), 0);
      SetDlgItemInt(dialog, cmb3, static_cast<UINT>(points), FALSE);
      UpdateSample(dialog, *d);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wparam);
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      if (id == IDOK) {
        LOGFONTA lf;
        int points;
        if (!Describe(dialog, *d, &lf, &points)) {
          MessageBoxA(dialog, "Size must be a number.", "Font", MB_OK | MB_ICONEXCLAMATION);
          return TRUE;
        }
        // The limits are enforced here and not while typing, so the sample may show a size that OK
        // will refuse.
        if ((cf->Flags & CF_LIMITSIZE) && (points < cf->nSizeMin || points > cf->nSizeMax)) {
          char msg[96];
          std::snprintf(msg, sizeof msg, "Size must be between %d and %d points.", cf->nSizeMin, cf->nSizeMax);
          MessageBoxA(dialog, msg, "Font", MB_OK | MB_ICONEXCLAMATION);
          return TRUE;
        }
        if (cf->lpLogFont) *cf->lpLogFont = lf;
        // Back to tenths of a point, matching the division in WM_INITDIALOG.
        cf->iPointSize = points * 10;
        cf->nFontType = static_cast<WORD>(SCREEN_FONTTYPE | (lf.lfWeight >= FW_BOLD ? BOLD_FONTTYPE : REGULAR_FONTTYPE) |
                                          (lf.lfItalic ? ITALIC_FONTTYPE : 0));
        if ((cf->Flags & CF_USESTYLE) && cf->lpszStyle) {
          int style = static_cast<int>(SendDlgItemMessageA(dialog, cmb2, LB_GETCURSEL, 0, 0));
          // The clamp turns LB_ERR, which is -1, into "Regular". The caller's buffer must hold
          // LF_FACESIZE characters.
          std::snprintf(cf->lpszStyle, LF_FACESIZE, "%s", kStyles[std::clamp(style, 0, 3)]);
        }
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if ((id == cmb1 || id == cmb2) && HIWORD(wparam) == LBN_SELCHANGE) UpdateSample(dialog, *d);
      if (id == cmb3 && HIWORD(wparam) == EN_CHANGE) UpdateSample(dialog, *d);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace
}  // namespace vell::user

using namespace vell::user;

BOOL ChooseFontA(LPCHOOSEFONTA cf) {
  if (!CheckCommonArgs(cf, cf ? cf->lStructSize : 0, sizeof(CHOOSEFONTA), cf && (cf->Flags & CF_ENABLEHOOK),
                       cf && cf->lpfnHook)) {
    return FALSE;
  }
  // Limits that cross would refuse every size, so the call fails before a dialog appears.
  if ((cf->Flags & CF_LIMITSIZE) && cf->nSizeMax < cf->nSizeMin) {
    SetCommDlgError(CFERR_MAXLESSTHANMIN);
    return FALSE;
  }
  FontDialog d;
  d.cf = cf;
  HDC screen = GetDC(nullptr);
  d.dpi = GetDeviceCaps(screen, LOGPIXELSY);
  if (d.dpi <= 0) d.dpi = 96;
  // CollectFace reads the caller's flags through `d.cf`, so that must be set before this call.
  EnumFontFamiliesA(screen, nullptr, CollectFace, reinterpret_cast<LPARAM>(&d));
  ReleaseDC(nullptr, screen);
  if (d.faces.empty()) {
    SetCommDlgError(CFERR_NOFONTS);
    return FALSE;
  }
  // The face list box has no LBS_SORT, so the order made here, which ignores case, is the order
  // shown.
  std::sort(d.faces.begin(), d.faces.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  DialogTemplate t = CommonDialogTemplate("Font", 430, 280);
  AddItem(&t, "Static", "&Font:", -1, SS_LEFT, 10, 8, 180, 16);
  AddItem(&t, "ListBox", "", cmb1, WS_BORDER | WS_VSCROLL | WS_TABSTOP | WS_GROUP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
          10, 26, 180, 140);
  AddItem(&t, "Static", "Font st&yle:", -1, SS_LEFT, 200, 8, 100, 16);
  AddItem(&t, "ListBox", "", cmb2, WS_BORDER | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 200, 26, 100, 80);
  AddItem(&t, "Static", "&Size:", -1, SS_LEFT, 200, 112, 100, 16);
  AddItem(&t, "Edit", "", cmb3, WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, 200, 130, 60, 22);
  AddItem(&t, "Button", "Sample", -1, BS_GROUPBOX, 10, 176, 290, 90);
  AddItem(&t, "Static", "AaBbYyZz", kSample, SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, 20, 196, 270, 60);
  AddItem(&t, "Button", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 330, 26, 80, 24);
  AddItem(&t, "Button", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 330, 56, 80, 24);
  INT_PTR r = DialogBoxFrom(cf->hInstance, t, cf->hwndOwner, FontDialogProc, reinterpret_cast<LPARAM>(&d),
                            DialogOrigin{"FONT", -1});
  // Done before the result is looked at, so the font is freed on failure and Cancel too.
  if (d.sample) DeleteObject(d.sample);
  if (r == -1) {
    SetCommDlgError(CDERR_DIALOGFAILURE);
    return FALSE;
  }
  return r == IDOK;
}

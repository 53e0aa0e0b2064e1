// Alerts from string lists, parameter texts and fitting a message to its text.
#include "runtime/klalert.h"

#include <string>

#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

// Carries KLAlert's arguments to AlertCallback through the void pointer. The texts are borrowed,
// so they must stay valid until KLDialogBox returns.
struct AlertParams {
  int32_t list_id;
  const unsigned char* p[4];
};

struct AskTextParams {
  int32_t list_id;
  unsigned char* text;
  int32_t maximum;
};

// The control's rectangle in the dialog's client coordinates.
RECT ChildRect(HWND dialog, HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  // Treats the rectangle as two points and maps both from screen to client coordinates, which
  // MoveWindow expects for a child window.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void SetTitleFromList(HWND dialog, int32_t list_id, const unsigned char* const* p) {
  KLStr255 title;
  if (!KLGetIndString(title, list_id, 1)) return;
  KLExpandParamText(title, 255, p[0], p[1], p[2], p[3]);
  KLSetWindowPText(dialog, title);
}

void AlertCallback(HWND dialog, void* param, int32_t flag) {
  // Flag 1 is the call that fills the dialog. An alert has no field to read back, so other calls
  // have nothing to do here.
  if (flag != 1) return;
  const auto* a = static_cast<const AlertParams*>(param);
  SetTitleFromList(dialog, a->list_id, a->p);
  KLSetDlgItemFromList(dialog, a->list_id, 2, 1006, a->p[0], a->p[1], a->p[2], a->p[3]);
  for (int i = 0; i < 4; ++i) KLSetDlgItemFromList(dialog, a->list_id, 3 + i, 1001 + i, a->p[0], a->p[1], a->p[2], a->p[3]);
  // Comes after the texts are set, because the fit measures what the control holds at that moment.
  KLFitDialogText(dialog, 1006);
}

void AskTextCallback(HWND dialog, void* param, int32_t flag) {
  auto* a = static_cast<AskTextParams*>(param);
  // The same buffer serves both ways: it fills the edit field on the way in and is overwritten
  // here, with at most `maximum` characters, on flag 0.
  if (flag == 0) {
    KLDlgItemPText(dialog, 1007, a->text, a->maximum, 0);
    return;
  }
  const unsigned char* none[4] = {nullptr, nullptr, nullptr, nullptr};
  SetTitleFromList(dialog, a->list_id, none);
  KLSetDlgItemFromList(dialog, a->list_id, 2, 1005, nullptr, nullptr, nullptr, nullptr);
  KLSetDlgItemFromList(dialog, a->list_id, 3, 1006, nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < 3; ++i) KLSetDlgItemFromList(dialog, a->list_id, 4 + i, 1001 + i, nullptr, nullptr, nullptr, nullptr);
  KLFitDialogText(dialog, 1005);
  // Each fit reads positions from the windows anew, so this one starts from where the first fit
  // left control 1006.
  KLFitDialogText(dialog, 1006);
  KLDlgItemPText(dialog, 1007, a->text, 255, 1);
}

// A button's number from the dialog's result; Cancel (or a quit that ended the dialog)
// counts as the last button.
int32_t ButtonNumber(INT_PTR result, int32_t buttons, int32_t list_id) {
  if (result == -1) {
    KLConsolePrintf("Alert %ld cannot be shown.\n", list_id);
    return -1;
  }
  // Must come before the subtraction, which suits button ids only: 1003 gives 3, but IDCANCEL
  // would give -998.
  if (result == IDCANCEL || result == 0) return buttons;
  return static_cast<int32_t>(result - 1000);
}

bool HasTitle(int32_t list_id) {
  KLStr255 title;
  if (KLGetIndString(title, list_id, 1)) return true;
  KLConsolePrintf("Alert %ld has no string 1.\n", list_id);
  return false;
}

}  // namespace

int32_t KLAlert(int32_t list_id, const unsigned char* p0, const unsigned char* p1, const unsigned char* p2,
                const unsigned char* p3) {
  if (!HasTitle(list_id)) return 2;
  int32_t n = KLCountIndStrings(list_id);
  AlertParams params{list_id, {p0, p1, p2, p3}};
  // Title and message are not buttons: a list of 5 strings has 3 buttons, and Cancel then answers
  // 3.
  INT_PTR result = KLDialogBox(kKLAlertTemplate, AlertCallback, &params, n - 2);
  return ButtonNumber(result, n - 2, list_id);
}

int32_t KLAskTextAlert(int32_t list_id, unsigned char* text, int32_t maximum) {
  if (!text || !HasTitle(list_id)) return 2;
  int32_t n = KLCountIndStrings(list_id);
  AskTextParams params{list_id, text, maximum};
  // Three strings precede the buttons here, so 6 strings leave 3 buttons.
  INT_PTR result = KLDialogBox(kKLAskTextTemplate, AskTextCallback, &params, n - 3);
  return ButtonNumber(result, n - 3, list_id);
}

void KLExpandParamText(unsigned char* text, int32_t maximum, const unsigned char* p0, const unsigned char* p1,
                       const unsigned char* p2, const unsigned char* p3) {
  if (!text) return;
  if (maximum < 0) maximum = 0;
  if (maximum > 255) maximum = 255;
  const unsigned char* params[4] = {p0, p1, p2, p3};
  std::string in = KLPStrToString(text);
  std::string out;
  // The loop goes on only while `out` is shorter than `maximum`, so the room cannot wrap below
  // zero. With maximum 5, "ab^0" and the parameter "xyzw" give "abxyz".
  auto put = [&](std::string_view piece) {
    size_t room = static_cast<size_t>(maximum) - out.size();
    out.append(piece.substr(0, room));
  };
  for (size_t i = 0; i < in.size() && out.size() < static_cast<size_t>(maximum); ++i) {
    if (in[i] != '^' || i + 1 == in.size()) {
      put(std::string_view(&in[i], 1));
      continue;
    }
    char next = in[++i];
    if (next >= '0' && next <= '3') {
      // The parameter goes straight to the output and is not scanned again, so a "^1" inside it
      // stays as it is.
      put(KLPStrView(params[next - '0']));
    } else {
      put(std::string_view(&next, 1));
    }
  }
  // The buffer is written only after all parameters have been read, so a parameter may be the same
  // buffer as the text.
  KLPStrSet(text, out);
}

// Asks for one string after another until one is missing, so a gap in the numbering hides the
// strings behind it.
int32_t KLCountIndStrings(int32_t list_id) {
  KLStr255 s;
  int32_t n = 0;
  while (n < kKLAlertStringsMax && KLGetIndString(s, list_id, n + 1)) ++n;
  return n;
}

void KLSetDlgItemFromList(HWND dialog, int32_t list_id, int32_t number, int32_t id, const unsigned char* p0,
                          const unsigned char* p1, const unsigned char* p2, const unsigned char* p3) {
  KLStr255 s;
  if (!KLGetIndString(s, list_id, number)) {
    KLHideDlgItem(dialog, id);
    return;
  }
  KLExpandParamText(s, 255, p0, p1, p2, p3);
  KLDlgItemPText(dialog, id, s, 255, 1);
}

void KLFitDialogText(HWND dialog, int32_t id) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return;
  char text[1024] = {};
  GetWindowTextA(control, text, sizeof text);
  RECT old = ChildRect(dialog, control);
  HDC dc = GetDC(control);
  if (!dc) return;
  // The answer is null for a control that uses the system font; the device context then keeps its
  // own font.
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageA(control, WM_GETFONT, 0, 0));
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
  // The width is an input: with word wrapping, DT_CALCRECT keeps it and extends the bottom to the
  // height of the text.
  RECT measured{0, 0, old.right - old.left, 0};
  UINT format = DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL;
  if (GetWindowLongA(control, GWL_STYLE) & SS_NOPREFIX) format |= DT_NOPREFIX;
  DrawTextA(dc, text, -1, &measured, format);
  if (old_font) SelectObject(dc, old_font);
  ReleaseDC(control, dc);

  int new_bottom = old.top + (measured.bottom - measured.top);
  int growth = new_bottom - old.bottom;
  // Takes the higher of the two bottoms, so the controls below are found whether the text grows or
  // shrinks. With top 10, bottom 30 and a measured height of 50, the new bottom is 60, growth 30
  // and the threshold 30: a control at 40 moves to 70.
  int threshold = old.bottom < new_bottom ? old.bottom : new_bottom;
  if (growth == 0) return;
  MoveWindow(control, old.left, old.top, old.right - old.left, new_bottom - old.top, TRUE);
  for (int other = 1001; other <= 1009; ++other) {
    HWND h = GetDlgItem(dialog, other);
    if (!h || other == id) continue;
    RECT r = ChildRect(dialog, h);
    if (r.top > threshold) MoveWindow(h, r.left, r.top + growth, r.right - r.left, r.bottom - r.top, TRUE);
  }
  RECT frame;
  GetWindowRect(dialog, &frame);
  // SWP_NOMOVE makes the two zeros count for nothing. The border and caption keep their size, so
  // adding the growth to the outer height enlarges the inside by the same amount.
  SetWindowPos(dialog, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top + growth,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

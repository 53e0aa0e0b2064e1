// The "Static" control: text, rectangles and frames, icons and bitmaps.
#include "platform/user/controls_state.h"
#include "platform/user/controls.h"

namespace vell::user {
namespace {

struct StaticState : ControlBase {
  // Which of the two it is follows from the style; null paints just the background.
  HANDLE image = nullptr;  // icon or bitmap
};

// The kinds are numbers within the masked bits, not separate flags, so they are compared for
// equality and not tested bit by bit.
UINT Kind(HWND hwnd) { return static_cast<UINT>(GetWindowLongA(hwnd, GWL_STYLE)) & SS_TYPEMASK; }

// Rectangles, frames, edges and owner-drawn controls are finished inside the first switch. Images
// and text go on below it, where the parent's colours are needed.
void Paint(HWND hwnd, HDC dc) {
  StaticState* s = StateOf<StaticState>(hwnd);
  DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  UINT kind = style & SS_TYPEMASK;
  RECT rc;
  GetClientRect(hwnd, &rc);
  switch (kind) {
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT: {
      // The names say black, gray and white, but the colours come from the system scheme.
      int color = kind == SS_BLACKRECT ? COLOR_WINDOWFRAME : kind == SS_GRAYRECT ? COLOR_BTNSHADOW : COLOR_WINDOW;
      FillRect(dc, &rc, GetSysColorBrush(color));
      return;
    }
    case SS_BLACKFRAME:
    case SS_GRAYFRAME:
    case SS_WHITEFRAME: {
      int color = kind == SS_BLACKFRAME ? COLOR_WINDOWFRAME : kind == SS_GRAYFRAME ? COLOR_BTNSHADOW : COLOR_WINDOW;
      FrameRect(dc, &rc, GetSysColorBrush(color));
      return;
    }
    case SS_ETCHEDHORZ:
      DrawEdge(dc, &rc, EDGE_ETCHED, BF_TOP);
      return;
    case SS_ETCHEDVERT:
      DrawEdge(dc, &rc, EDGE_ETCHED, BF_LEFT);
      return;
    case SS_ETCHEDFRAME:
      DrawEdge(dc, &rc, EDGE_ETCHED, BF_RECT);
      return;
    case SS_OWNERDRAW: {
      DRAWITEMSTRUCT dis{ODT_STATIC, static_cast<UINT>(GetDlgCtrlID(hwnd)), 0, ODA_DRAWENTIRE, 0, hwnd, dc, rc, 0};
      // The parent does all the drawing here; without a parent the control paints nothing.
      if (HWND parent = GetParent(hwnd)) SendMessageA(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
      return;
    }
    default:
      break;
  }
  HBRUSH bg = ControlColor(hwnd, dc, WM_CTLCOLORSTATIC);
  if (kind == SS_ICON || kind == SS_BITMAP) {
    FillRect(dc, &rc, bg);
    if (!s->image) return;
    if (kind == SS_ICON) {
      // A width and height of 0 without DI_DEFAULTSIZE draw the icon at its own size.
      DrawIconEx(dc, 0, 0, static_cast<HICON>(s->image), 0, 0, 0, nullptr, DI_NORMAL);
    } else {
      BITMAP bm{};
      // Fails when the handle is not a bitmap; the control then shows just its background.
      if (!GetObjectA(s->image, sizeof bm, &bm)) return;
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ ob = SelectObject(mem, s->image);
      // A bitmap 40 wide in a control 100 wide starts at 30. One 140 wide starts at -20, so it is
      // cropped equally on both sides.
      int x = (style & SS_CENTERIMAGE) ? (rc.right - bm.bmWidth) / 2 : 0;
      int y = (style & SS_CENTERIMAGE) ? (rc.bottom - bm.bmHeight) / 2 : 0;
      BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
      // The bitmap has to leave the memory DC before that is deleted, as it can be selected into
      // only one DC at a time.
      SelectObject(mem, ob);
      DeleteDC(mem);
    }
    return;
  }
  std::string text = WindowText(hwnd);
  if (kind != SS_SIMPLE) FillRect(dc, &rc, bg);
  HGDIOBJ old_font = SelectObject(dc, ControlFont(hwnd));
  UINT fmt = 0;
  switch (kind) {
    case SS_CENTER: fmt = DT_CENTER | DT_WORDBREAK; break;
    case SS_RIGHT: fmt = DT_RIGHT | DT_WORDBREAK; break;
    case SS_SIMPLE:
    case SS_LEFTNOWORDWRAP: fmt = DT_LEFT | DT_SINGLELINE; break;
    default: fmt = DT_LEFT | DT_WORDBREAK; break;
  }
  if (style & SS_NOPREFIX) fmt |= DT_NOPREFIX;
  // DT_VCENTER works only together with DT_SINGLELINE, so centred text gives up word wrapping.
  if (style & SS_CENTERIMAGE) fmt = (fmt & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE | DT_VCENTER;
  // Comes after ControlColor, so the gray wins over a text colour the parent chose.
  if (!IsWindowEnabled(hwnd)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &rc, fmt | DT_EXPANDTABS);
  SelectObject(dc, old_font);
}

// SS_ICON / SS_BITMAP controls made from a template name their image by the window text
// (a resource name, or "#n" for a number).
void LoadImageFromText(HWND hwnd, LPCSTR text) {
  UINT kind = Kind(hwnd);
  // The IS_INTRESOURCE test must come before *text: such a value is a number in pointer form and
  // cannot be read as a string.
  if ((kind != SS_ICON && kind != SS_BITMAP) || !text || IS_INTRESOURCE(text) || !*text) return;
  HINSTANCE inst = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(hwnd, GWLP_HINSTANCE));
  StaticState* s = StateOf<StaticState>(hwnd);
  s->image = LoadImageA(inst, text, kind == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP, 0, 0, LR_DEFAULTSIZE);
}

}  // namespace

LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      StateOf<StaticState>(hwnd);
      LRESULT r = DefWindowProcA(hwnd, message, wparam, lparam);
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lparam);
      // The outcome of the load does not touch the result, so a control whose image is not found
      // is still created and has no picture.
      if (cs) LoadImageFromText(hwnd, cs->lpszName);
      return r;
    }
    case WM_NCDESTROY:
      FreeState(hwnd);
      return 0;
    case WM_PAINT:
      return PaintControl(hwnd, [&](HDC dc) { Paint(hwnd, dc); });
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST:
      // Without SS_NOTIFY the mouse passes through to the window beneath, so the click
      // notifications below are sent only for controls with that style.
      if (!(GetWindowLongA(hwnd, GWL_STYLE) & SS_NOTIFY)) return HTTRANSPARENT;
      return HTCLIENT;
    case WM_LBUTTONDOWN:
      NotifyParent(hwnd, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      NotifyParent(hwnd, STN_DBLCLK);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_SETFONT:
      SetControlFont(hwnd, reinterpret_cast<HFONT>(wparam));
      if (lparam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(StateOf<StaticState>(hwnd)->font);
    case WM_SETTEXT: {
      UINT kind = Kind(hwnd);
      if (kind == SS_ICON || kind == SS_BITMAP) {
        // For image kinds the new text names a resource and is not passed on to be stored as
        // window text. The reply is TRUE even if nothing could be loaded.
        LoadImageFromText(hwnd, reinterpret_cast<LPCSTR>(lparam));
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
      }
      // The default handling stores the text first, so that the repaint reads the new one.
      LRESULT r = DefWindowProcA(hwnd, message, wparam, lparam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case STM_GETICON:
    case STM_GETIMAGE:
      return reinterpret_cast<LRESULT>(StateOf<StaticState>(hwnd)->image);
    case STM_SETICON:
    case STM_SETIMAGE: {
      StaticState* s = StateOf<StaticState>(hwnd);
      // The previous image is handed back and not destroyed here; its release is up to the caller.
      HANDLE old = s->image;
      // STM_SETICON carries the handle in wparam, STM_SETIMAGE in lparam. The image type that
      // STM_SETIMAGE has in wparam is not looked at: the control's style decides how the handle is
      // drawn.
      s->image = reinterpret_cast<HANDLE>(message == STM_SETICON ? wparam : static_cast<WPARAM>(lparam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

}  // namespace vell::user

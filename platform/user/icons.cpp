// Icons: a colour bitmap and a mask, copied when the icon is made, drawn with the mask
// (AND) and then the colour (XOR).
#include <map>
#include <memory>
#include <mutex>

#include <string>
#include <utility>

#include "platform/user/theme.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user.h"

namespace {

struct Icon {
  HBITMAP mask = nullptr;
  HBITMAP color = nullptr;
  int width = 0;
  int height = 0;
  DWORD hot_x = 0;
  DWORD hot_y = 0;
  bool is_icon = true;
  bool shared = false;  // a system icon, never destroyed
};

struct Icons {
  std::mutex mu;
  std::map<uintptr_t, Icon> table;
  std::map<uintptr_t, HICON> system;  // by IDI_ id
  std::map<std::pair<uintptr_t, std::string>, HICON> loaded;  // program icons by module and name
  uintptr_t next = 0x30000000;
};

Icons& I() {
  static Icons* i = new Icons;
  return *i;
}

HBITMAP CopyBitmap(HBITMAP src, int* width, int* height) {
  BITMAP bm{};
  if (!src || !GetObjectA(src, sizeof bm, &bm)) return nullptr;
  HDC sdc = CreateCompatibleDC(nullptr);
  HDC ddc = CreateCompatibleDC(nullptr);
  HBITMAP copy = bm.bmBitsPixel == 1 ? CreateBitmap(bm.bmWidth, bm.bmHeight, 1, 1, nullptr)
                                     : CreateBitmap(bm.bmWidth, bm.bmHeight, 1, 32, nullptr);
  if (copy) {
    HGDIOBJ os = SelectObject(sdc, src);
    HGDIOBJ od = SelectObject(ddc, copy);
    BitBlt(ddc, 0, 0, bm.bmWidth, bm.bmHeight, sdc, 0, 0, SRCCOPY);
    SelectObject(sdc, os);
    SelectObject(ddc, od);
  }
  DeleteDC(sdc);
  DeleteDC(ddc);
  *width = bm.bmWidth;
  *height = bm.bmHeight;
  return copy;
}

HICON AddIcon(Icon icon) {
  Icons& i = I();
  std::lock_guard<std::mutex> lock(i.mu);
  i.next += 8;
  i.table[i.next] = icon;
  return reinterpret_cast<HICON>(i.next);
}

// The white mark of a system icon's disc, or the black one of the warning's triangle: a cross
// for an error, a question mark, an "i" for information, an exclamation mark for a warning.
void DrawIconMark(HDC dc, uintptr_t id) {
  const bool warning = id == 32515;
  HBRUSH ink = static_cast<HBRUSH>(GetStockObject(warning ? BLACK_BRUSH : WHITE_BRUSH));
  auto block = [&](int l, int t, int r, int b) {
    RECT rc{l, t, r, b};
    FillRect(dc, &rc, ink);
  };
  switch (id) {
    case 32513: {  // error: a cross of two thick strokes
      HPEN pen = CreatePen(PS_SOLID, 4, RGB(255, 255, 255));
      HGDIOBJ old = SelectObject(dc, pen);
      MoveToEx(dc, 10, 10, nullptr);
      LineTo(dc, 22, 22);
      MoveToEx(dc, 22, 10, nullptr);
      LineTo(dc, 10, 22);
      SelectObject(dc, old);
      DeleteObject(pen);
      return;
    }
    case 32514:  // question: hook, stem and dot
      block(11, 7, 21, 10);
      block(18, 10, 21, 16);
      block(14, 15, 21, 18);
      block(14, 18, 17, 21);
      block(14, 23, 17, 26);
      return;
    case 32516:  // information: dot and stem
      block(14, 7, 18, 11);
      block(14, 13, 18, 25);
      return;
    case 32515:  // warning: stroke and dot
      block(14, 11, 18, 22);
      block(14, 24, 18, 27);
      return;
    default:
      return;
  }
}

// The system icons are drawings of their own: an application window, a red disc for an
// error, a blue one for a question or information, a yellow triangle for a warning, each
// with its mark.
HICON MakeSystemIcon(uintptr_t id) {
  const int n = 32;
  HBITMAP color = CreateBitmap(n, n, 1, 32, nullptr);
  HBITMAP mask = CreateBitmap(n, n, 1, 1, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HDC mdc = CreateCompatibleDC(nullptr);
  HGDIOBJ oc = SelectObject(dc, color);
  HGDIOBJ om = SelectObject(mdc, mask);
  RECT all{0, 0, n, n};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  FillRect(mdc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  COLORREF fill = RGB(255, 255, 255);
  switch (id) {
    case 32513:
      fill = RGB(208, 0, 0);
      break;
    case 32514:
    case 32516:
      fill = RGB(0, 80, 200);
      break;
    case 32515:
      fill = RGB(255, 204, 0);
      break;
    default:
      break;
  }
  HBRUSH b = CreateSolidBrush(fill);
  HGDIOBJ ob = SelectObject(dc, b);
  HGDIOBJ mb = SelectObject(mdc, GetStockObject(BLACK_BRUSH));
  HGDIOBJ mp = SelectObject(mdc, GetStockObject(BLACK_PEN));
  if (id == 32512 || id == 32517) {
    Rectangle(dc, 2, 4, 30, 28);
    Rectangle(mdc, 2, 4, 30, 28);
    RECT bar{3, 5, 29, 10};
    HBRUSH cap = CreateSolidBrush(RGB(0, 0, 128));
    FillRect(dc, &bar, cap);
    DeleteObject(cap);
  } else if (id == 32515) {
    const POINT triangle[] = {{16, 1}, {31, 29}, {1, 29}};
    Polygon(dc, triangle, 3);
    Polygon(mdc, triangle, 3);
  } else {
    Ellipse(dc, 2, 2, 30, 30);
    Ellipse(mdc, 2, 2, 30, 30);
  }
  DrawIconMark(dc, id);
  SelectObject(mdc, mp);
  SelectObject(mdc, mb);
  SelectObject(dc, ob);
  DeleteObject(b);
  SelectObject(dc, oc);
  SelectObject(mdc, om);
  DeleteDC(dc);
  DeleteDC(mdc);
  Icon icon;
  icon.color = color;
  icon.mask = mask;
  icon.width = n;
  icon.height = n;
  icon.hot_x = n / 2;
  icon.hot_y = n / 2;
  icon.shared = true;
  return AddIcon(icon);
}

bool Lookup(HICON h, Icon* out) {
  Icons& i = I();
  std::lock_guard<std::mutex> lock(i.mu);
  auto it = i.table.find(reinterpret_cast<uintptr_t>(h));
  if (it == i.table.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  uintptr_t id = reinterpret_cast<uintptr_t>(name);
  if (instance) {
    if (!name) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    // Loaded once per module and name, like the system's shared icons.
    // Resource names compare without regard to case.
    std::string text = IS_INTRESOURCE(name) ? "#" + std::to_string(id) : std::string(name);
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    auto key = std::make_pair(reinterpret_cast<uintptr_t>(instance), text);
    {
      Icons& i = I();
      std::lock_guard<std::mutex> lock(i.mu);
      auto it = i.loaded.find(key);
      if (it != i.loaded.end()) return it->second;
    }
    // The image of SM_CXICON size; the error of a missing or damaged resource is kept.
    HICON icon = static_cast<HICON>(LoadImageA(instance, name, IMAGE_ICON, 0, 0, 0));
    if (!icon) return nullptr;
    Icons& i = I();
    std::unique_lock<std::mutex> lock(i.mu);
    auto [it, added] = i.loaded.emplace(key, icon);
    if (!added) {
      // Another thread loaded it first: theirs is the shared one.
      HICON first = it->second;
      lock.unlock();
      DestroyIcon(icon);
      return first;
    }
    i.table[reinterpret_cast<uintptr_t>(icon)].shared = true;
    return icon;
  }
  if (!IS_INTRESOURCE(name) || id < 32512 || id > 32517) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  {
    Icons& i = I();
    std::lock_guard<std::mutex> lock(i.mu);
    auto it = i.system.find(id);
    if (it != i.system.end()) return it->second;
  }
  HICON made = MakeSystemIcon(id);
  Icons& i = I();
  std::lock_guard<std::mutex> lock(i.mu);
  auto [it, added] = i.system.emplace(id, made);
  return it->second;
}

HICON CreateIconIndirect(PICONINFO info) {
  if (!info || !info->hbmMask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Icon icon;
  int mw = 0;
  int mh = 0;
  icon.mask = CopyBitmap(info->hbmMask, &mw, &mh);
  if (!icon.mask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  icon.width = mw;
  icon.height = mh;
  if (info->hbmColor) {
    int cw = 0;
    int ch = 0;
    icon.color = CopyBitmap(info->hbmColor, &cw, &ch);
    icon.width = cw;
    icon.height = ch;
  } else {
    icon.height = mh / 2;  // a monochrome icon keeps AND and XOR masks stacked
  }
  icon.is_icon = info->fIcon != FALSE;
  icon.hot_x = info->fIcon ? static_cast<DWORD>(icon.width / 2) : info->xHotspot;
  icon.hot_y = info->fIcon ? static_cast<DWORD>(icon.height / 2) : info->yHotspot;
  return AddIcon(icon);
}

BOOL GetIconInfo(HICON h, PICONINFO info) {
  Icon icon;
  if (!info || !Lookup(h, &icon)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int w;
  int hh;
  info->fIcon = icon.is_icon;
  info->xHotspot = icon.hot_x;
  info->yHotspot = icon.hot_y;
  info->hbmMask = CopyBitmap(icon.mask, &w, &hh);
  info->hbmColor = icon.color ? CopyBitmap(icon.color, &w, &hh) : nullptr;
  return TRUE;
}

BOOL DestroyIcon(HICON h) {
  Icon icon;
  {
    Icons& i = I();
    std::lock_guard<std::mutex> lock(i.mu);
    auto it = i.table.find(reinterpret_cast<uintptr_t>(h));
    if (it == i.table.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (it->second.shared) return TRUE;
    icon = it->second;
    i.table.erase(it);
  }
  DeleteObject(icon.mask);
  if (icon.color) DeleteObject(icon.color);
  return TRUE;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON h, int width, int height, UINT, HBRUSH, UINT flags) {
  Icon icon;
  if (!hdc || !Lookup(h, &icon)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (width <= 0) width = icon.width;
  if (height <= 0) height = icon.height;
  if (flags == 0) flags = DI_NORMAL;
  HDC mdc = CreateCompatibleDC(hdc);
  HGDIOBJ old = SelectObject(mdc, icon.mask);
  COLORREF text = SetTextColor(hdc, RGB(0, 0, 0));
  COLORREF back = SetBkColor(hdc, RGB(255, 255, 255));
  if (flags & DI_MASK) StretchBlt(hdc, x, y, width, height, mdc, 0, 0, icon.width, icon.height, SRCAND);
  if (flags & DI_IMAGE) {
    if (icon.color) {
      SelectObject(mdc, icon.color);
      StretchBlt(hdc, x, y, width, height, mdc, 0, 0, icon.width, icon.height, SRCINVERT);
    } else {
      StretchBlt(hdc, x, y, width, height, mdc, 0, icon.height, icon.width, icon.height, SRCINVERT);
    }
  }
  SetTextColor(hdc, text);
  SetBkColor(hdc, back);
  SelectObject(mdc, old);
  DeleteDC(mdc);
  return TRUE;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) { return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

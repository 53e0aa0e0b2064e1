// The console window: painting, scrolling, mark and copy, fonts, the remembered position,
// type-ahead, the message pump and the timer watchdog.
#include "runtime/klconwin.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/dialogs.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "platform/win32/nls.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klexcept.h"
#include "runtime/klreset.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "runtime/kltaskhooks.h"

namespace {

constexpr char kClassName[] = "KLConsole";
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_VSCROLL | WS_HSCROLL;
constexpr size_t kTitleFromPathMax = 80;
constexpr size_t kTitleGivenMax = 79;
constexpr int kEscapeKeyData = 0x0001001B;

enum class Caret { kNone, kBar, kBlock };

struct Cell {
  int col = 0;
  int line = 0;
};

struct ConsoleWindow {
  HWND hwnd = nullptr;
  bool creating = false;
  bool create_failed = false;  // for the present text; cleared when the text goes
  bool create_hidden = false;  // KLConsoleInit makes it hidden
  bool created = false;        // CreateWindowEx has returned: moves and sizes are the user's
  bool quiet_destroy = false;  // destroyed by the program: no quit message
  std::string title;           // given by KLConsoleInit; empty: the program's path

  // Fonts and the character cell.
  HFONT custom_font = nullptr;  // chosen with the font dialog or KLConsoleSetFont
  HFONT small_font = nullptr;   // "Courier New" for screens up to 640 pixels wide
  int cell_w = 8;
  int cell_h = 16;
  int ascent = 12;

  // Flags.
  bool focused = false;
  bool reading = false;
  bool marking = false;
  bool dragging = false;
  bool visible = false;
  Cell anchor;
  Cell end;
  Caret caret = Caret::kNone;

  // Off-screen bitmap of the client area.
  HDC mem_dc = nullptr;
  HBITMAP mem_bitmap = nullptr;
  HGDIOBJ mem_old = nullptr;
  int mem_w = 0;
  int mem_h = 0;

  // What the window last showed, to know when the whole view moved.
  int shown_first = -1;
  int shown_origin_x = -1;
  int shown_origin_y = -1;

  // Type-ahead: a ring of kKLTypeAheadMax characters.
  unsigned char typed[kKLTypeAheadMax] = {};
  int typed_head = 0;
  int typed_count = 0;

  // Timer and pump.
  uint32_t slice = 0;  // period of timer 666, 0 while it does not run
  bool idle_wait = false;
  uint32_t blocked_millis = 0;
  DWORD last_pass = 0;

  // Appended text shown at most every kShowMillis: what comes sooner is owed, and shown by
  // the next pump pass that finds the interval over (KLConWinShowOwed).
  DWORD shown_at = 0;
  bool show_owed = false;

  HWND main_window = nullptr;
};

// A full repaint of the window costs milliseconds: five a second keep up with the reader.
constexpr DWORD kShowMillis = 200;

ConsoleWindow& W() {
  static ConsoleWindow* w = new ConsoleWindow;  // lives as long as the process
  return *w;
}

bool KeyIsDown(int vk) {
  BYTE state[256] = {};
  return GetKeyboardState(state) && (state[vk] & 0x80);
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

HFONT CurrentFont() {
  ConsoleWindow& w = W();
  if (w.custom_font) return w.custom_font;
  if (w.small_font) return w.small_font;
  return static_cast<HFONT>(GetStockObject(SYSTEM_FIXED_FONT));
}

// Picks the font for the screen (a small screen gets its own "Courier New") and measures
// the character cell.
void MeasureCell() {
  ConsoleWindow& w = W();
  if (!w.custom_font && !w.small_font && GetSystemMetrics(SM_CXSCREEN) <= 640) {
    w.small_font = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                               DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "Courier New");
  }
  HDC dc = GetDC(nullptr);
  if (!dc) return;
  HGDIOBJ old = SelectObject(dc, CurrentFont());
  TEXTMETRICA tm{};
  if (GetTextMetricsA(dc, &tm)) {
    w.cell_w = tm.tmAveCharWidth > 0 ? tm.tmAveCharWidth : 8;
    w.cell_h = tm.tmHeight + tm.tmExternalLeading > 0 ? tm.tmHeight + tm.tmExternalLeading : 16;
    w.ascent = tm.tmAscent;
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
}

// The window size follows the character cell; the user cannot drag it to another.
SIZE WindowSize() {
  ConsoleWindow& w = W();
  CKLConsoleText* text = KLConsoleText();
  int columns = text ? text->window_columns() : KLConsoleSettings().columns;
  int lines = text ? text->window_lines() : KLConsoleSettings().height;
  SIZE s;
  s.cx = (columns + 1) * w.cell_w + GetSystemMetrics(SM_CXVSCROLL) + 2 * GetSystemMetrics(SM_CXFRAME) - 1;
  s.cy = lines * w.cell_h + GetSystemMetrics(SM_CYMENU) + GetSystemMetrics(SM_CYCAPTION) +
         2 * GetSystemMetrics(SM_CYFRAME);
  return s;
}

std::string DefaultTitle() {
  // The program where it is installed, as the host names it (its Windows-style path would
  // name a file in the data folder that is not there).
  char exe[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) return std::string(exe, static_cast<size_t>(n));
  char path[MAX_PATH + 1] = {};
  KLGetAppPath(path, static_cast<int32_t>(kTitleFromPathMax));
  KLConvertCString(path, static_cast<uint16_t>(GetOEMCP()), static_cast<uint16_t>(GetACP()));
  return path;
}

// ---- View and scroll bars ----

void UpdateScrollBars() {
  ConsoleWindow& w = W();
  CKLConsoleText* t = KLConsoleText();
  if (!w.hwnd || !t) return;
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  si.nMin = 0;
  si.nMax = t->scroll_lines() + t->window_lines() - 1;
  si.nPage = static_cast<UINT>(t->window_lines());
  si.nPos = t->origin_y();
  SetScrollInfo(w.hwnd, SB_VERT, &si, TRUE);
  si.nMax = t->columns() - 1;
  si.nPage = static_cast<UINT>(t->window_columns());
  si.nPos = t->origin_x();
  SetScrollInfo(w.hwnd, SB_HORZ, &si, TRUE);
}

void UpdateCaret() {
  ConsoleWindow& w = W();
  CKLConsoleText* t = KLConsoleText();
  Caret want = Caret::kNone;
  if (w.hwnd && t && w.focused && GetFocus() == w.hwnd) {
    if (w.marking) {
      want = Caret::kBlock;
    } else if (w.reading) {
      want = Caret::kBar;
    }
  }
  if (want != w.caret) {
    if (w.caret != Caret::kNone) DestroyCaret();
    w.caret = want;
    if (want == Caret::kNone) return;
    CreateCaret(w.hwnd, nullptr, w.cell_w, want == Caret::kBlock ? w.cell_h : 2);
    ShowCaret(w.hwnd);
  }
  if (want == Caret::kBlock) {
    SetCaretPos((w.end.col - t->origin_x()) * w.cell_w, (w.end.line - t->origin_y()) * w.cell_h);
  } else if (want == Caret::kBar) {
    SetCaretPos((t->cursor_x() - t->origin_x()) * w.cell_w, (t->cursor_y() - t->origin_y()) * w.cell_h + w.ascent);
  }
}

void RememberShown(const CKLConsoleText& t) {
  ConsoleWindow& w = W();
  w.shown_first = t.first_line();
  w.shown_origin_x = t.origin_x();
  w.shown_origin_y = t.origin_y();
}

// Moves the view, which the text keeps within its lines and columns; repaints when it moved.
void SetView(int x, int y) {
  ConsoleWindow& w = W();
  CKLConsoleText* t = KLConsoleText();
  if (!t) return;
  int old_x = t->origin_x();
  int old_y = t->origin_y();
  t->SetOrigin(x, y);
  if (t->origin_x() == old_x && t->origin_y() == old_y) return;
  RememberShown(*t);
  if (w.hwnd) InvalidateRect(w.hwnd, nullptr, FALSE);
  UpdateScrollBars();
  UpdateCaret();
}

// Scrolls so that a cell is in view.
void ShowCell(int col, int line) {
  CKLConsoleText* t = KLConsoleText();
  if (!t) return;
  int x = t->origin_x();
  int y = t->origin_y();
  if (line < y) y = line;
  if (line >= y + t->window_lines()) y = line - t->window_lines() + 1;
  if (col < x) x = col;
  if (col >= x + t->window_columns()) x = col - t->window_columns() + 1;
  SetView(x, y);
}

// Where the thumb of a scroll bar is being dragged; `current` when that cannot be read.
int TrackPos(int bar, int current) {
  SCROLLINFO si{sizeof si, SIF_TRACKPOS};
  return GetScrollInfo(W().hwnd, bar, &si) ? si.nTrackPos : current;
}

void OnScroll(int bar, int code) {
  CKLConsoleText* t = KLConsoleText();
  if (!t) return;
  int x = t->origin_x();
  int y = t->origin_y();
  if (bar == SB_VERT) {
    switch (code) {
      case SB_LINEUP: --y; break;
      case SB_LINEDOWN: ++y; break;
      case SB_PAGEUP: y -= t->window_lines(); break;
      case SB_PAGEDOWN: y += t->window_lines(); break;
      case SB_TOP: y = 0; break;
      case SB_BOTTOM: y = t->scroll_lines(); break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION: y = TrackPos(SB_VERT, y); break;
      default: return;
    }
  } else {
    int page = t->window_columns() / 2;
    switch (code) {
      case SB_LINELEFT: --x; break;
      case SB_LINERIGHT: ++x; break;
      case SB_PAGELEFT: x -= page; break;
      case SB_PAGERIGHT: x += page; break;
      case SB_LEFT: x = 0; break;
      case SB_RIGHT: x = t->columns(); break;  // SetView keeps the view within the text
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION: x = TrackPos(SB_HORZ, x); break;
      default: return;
    }
  }
  SetView(x, y);
}

// The keys that move the view outside mark mode.
void OnViewKey(int vk) {
  CKLConsoleText* t = KLConsoleText();
  if (!t) return;
  bool ctrl = KeyIsDown(VK_CONTROL);
  int x = t->origin_x();
  int y = t->origin_y();
  switch (vk) {
    case VK_LEFT: x -= ctrl ? t->window_columns() / 2 : 1; break;
    case VK_RIGHT: x += ctrl ? t->window_columns() / 2 : 1; break;
    case VK_HOME:
      if (ctrl) {
        y = 0;
      } else {
        x = 0;
      }
      break;
    case VK_END:
      if (ctrl) {
        y = t->scroll_lines();
      } else {
        x = t->columns();  // SetView keeps the view within the text
      }
      break;
    case VK_UP: --y; break;
    case VK_DOWN: ++y; break;
    case VK_PRIOR: y -= t->window_lines(); break;
    case VK_NEXT: y += t->window_lines(); break;
    default: return;
  }
  SetView(x, y);
}

// ---- Mark mode, selection and copy ----

// The selection as a half-open rectangle of cells.
RECT SelectionCells() {
  ConsoleWindow& w = W();
  RECT r;
  r.left = w.anchor.col < w.end.col ? w.anchor.col : w.end.col;
  r.right = w.anchor.col < w.end.col ? w.end.col : w.anchor.col;
  r.top = w.anchor.line < w.end.line ? w.anchor.line : w.end.line;
  r.bottom = w.anchor.line < w.end.line ? w.end.line : w.anchor.line;
  return r;
}

void InvalidateAll() {
  if (W().hwnd) InvalidateRect(W().hwnd, nullptr, FALSE);
}

void EnterMarkMode(Cell anchor, Cell end) {
  ConsoleWindow& w = W();
  w.marking = true;
  w.anchor = anchor;
  w.end = end;
  InvalidateAll();
  UpdateCaret();
}

void LeaveMarkMode() {
  ConsoleWindow& w = W();
  if (!w.marking) return;
  w.marking = false;
  if (w.dragging) {
    w.dragging = false;
    ReleaseCapture();
  }
  InvalidateAll();
  UpdateCaret();
}

// Puts the selected rectangle on the clipboard as text: each line without its trailing
// blanks and ended by CR LF, the whole ended by a zero. Nothing unless it spans a column
// and a line, and nothing when the clipboard or its memory cannot be had.
void CopySelection() {
  CKLConsoleText* t = KLConsoleText();
  if (!t) return;
  RECT r = SelectionCells();
  r.left = Clamp(r.left, 0, t->columns());
  r.right = Clamp(r.right, 0, t->columns());
  r.top = Clamp(r.top, 0, t->lines());
  r.bottom = Clamp(r.bottom, 0, t->lines());
  if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
  std::string out;
  for (int y = r.top; y < r.bottom; ++y) {
    std::string line = t->Line(y).substr(static_cast<size_t>(r.left), static_cast<size_t>(r.right - r.left));
    size_t last = line.find_last_not_of(' ');
    line.resize(last == std::string::npos ? 0 : last + 1);
    out += line;
    out += "\r\n";
  }
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, out.size() + 1);
  if (!block) return;
  char* p = static_cast<char*>(GlobalLock(block));
  if (!p) {
    GlobalFree(block);
    return;
  }
  std::memcpy(p, out.c_str(), out.size() + 1);
  GlobalUnlock(block);
  if (!OpenClipboard(W().hwnd)) {
    GlobalFree(block);
    return;
  }
  EmptyClipboard();
  if (!SetClipboardData(CF_TEXT, block)) GlobalFree(block);
  CloseClipboard();
}

void CopyAndLeave() {
  CopySelection();
  LeaveMarkMode();
}

// Moves the selection's end with a mark-mode key; without Shift the anchor goes along.
void OnMarkKey(int vk) {
  ConsoleWindow& w = W();
  CKLConsoleText* t = KLConsoleText();
  if (!t) return;
  if (vk == VK_INSERT && KeyIsDown(VK_CONTROL)) {
    CopyAndLeave();
    return;
  }
  Cell c = w.end;
  switch (vk) {
    case VK_LEFT: --c.col; break;
    case VK_RIGHT: ++c.col; break;
    case VK_UP: --c.line; break;
    case VK_DOWN: ++c.line; break;
    case VK_HOME: c.col = 0; break;
    case VK_END: c.col = t->columns(); break;
    case VK_PRIOR: c.line -= t->window_lines(); break;
    case VK_NEXT: c.line += t->window_lines(); break;
    default: return;
  }
  c.col = Clamp(c.col, 0, t->columns());
  c.line = Clamp(c.line, 0, t->lines());
  w.end = c;
  if (!KeyIsDown(VK_SHIFT)) w.anchor = c;
  ShowCell(Clamp(c.col, 0, t->columns() - 1), Clamp(c.line, 0, t->lines() - 1));
  InvalidateAll();
  UpdateCaret();
}

// The cell boundary nearest a client point (the point may lie outside the window while
// the mouse is captured).
Cell CellAt(int x, int y) {
  ConsoleWindow& w = W();
  CKLConsoleText* t = KLConsoleText();
  Cell c;
  c.col = Clamp(t->origin_x() + FloorDiv(x + w.cell_w / 2, w.cell_w), 0, t->columns());
  c.line = Clamp(t->origin_y() + FloorDiv(y, w.cell_h), 0, t->lines());
  return c;
}

// Dragging beyond the window scrolls it: by one, or by 8 columns or a page of lines when
// the pointer is 6 columns or 4 lines beyond the edge.
void ScrollWhileDragging(int x, int y) {
  ConsoleWindow& w = W();
  CKLConsoleText* t = KLConsoleText();
  RECT client;
  GetClientRect(w.hwnd, &client);
  int dx = 0;
  int dy = 0;
  if (x < 0) dx = -((-x) / w.cell_w >= 6 ? 8 : 1);
  if (x >= client.right) dx = (x - client.right) / w.cell_w >= 6 ? 8 : 1;
  if (y < 0) dy = -((-y) / w.cell_h >= 4 ? t->window_lines() : 1);
  if (y >= client.bottom) dy = (y - client.bottom) / w.cell_h >= 4 ? t->window_lines() : 1;
  if (dx || dy) SetView(t->origin_x() + dx, t->origin_y() + dy);
}

void OnMouse(UINT message, WPARAM wparam, LPARAM lparam) {
  ConsoleWindow& w = W();
  if (!w.marking || !KLConsoleText()) return;
  int x = GET_X_LPARAM(lparam);
  int y = GET_Y_LPARAM(lparam);
  switch (message) {
    case WM_LBUTTONDOWN: {
      Cell c = CellAt(x, y);
      w.end = c;
      if (!(wparam & MK_SHIFT)) w.anchor = c;
      w.dragging = true;
      SetCapture(w.hwnd);
      break;
    }
    case WM_MOUSEMOVE:
      if (!w.dragging) return;
      ScrollWhileDragging(x, y);
      w.end = CellAt(x, y);
      break;
    case WM_LBUTTONUP:
      if (!w.dragging) return;
      w.end = CellAt(x, y);
      w.dragging = false;
      ReleaseCapture();
      break;
    case WM_RBUTTONDOWN: CopyAndLeave(); return;
    default: return;
  }
  InvalidateAll();
  UpdateCaret();
}

// ---- Painting ----

void DropOffscreen() {
  ConsoleWindow& w = W();
  if (w.mem_dc) {
    SelectObject(w.mem_dc, w.mem_old);
    DeleteDC(w.mem_dc);
  }
  if (w.mem_bitmap) DeleteObject(w.mem_bitmap);
  w.mem_dc = nullptr;
  w.mem_bitmap = nullptr;
  w.mem_old = nullptr;
  w.mem_w = w.mem_h = 0;
}

bool EnsureOffscreen(HDC window_dc, int width, int height) {
  ConsoleWindow& w = W();
  if (w.mem_dc && w.mem_w == width && w.mem_h == height) return true;
  DropOffscreen();
  w.mem_dc = CreateCompatibleDC(window_dc);
  w.mem_bitmap = w.mem_dc ? CreateCompatibleBitmap(window_dc, width, height) : nullptr;
  if (!w.mem_bitmap) {
    DropOffscreen();
    return false;
  }
  w.mem_old = SelectObject(w.mem_dc, w.mem_bitmap);
  w.mem_w = width;
  w.mem_h = height;
  return true;
}

// Draws the background, the visible text and the inverted selection into the off-screen
// bitmap (only the rows of the area to paint) and copies the area to the window at once.
void Paint(HWND hwnd) {
  ConsoleWindow& w = W();
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) return;
  RECT client;
  GetClientRect(hwnd, &client);
  CKLConsoleText* t = KLConsoleText();
  if (t && client.right > 0 && client.bottom > 0 && EnsureOffscreen(dc, client.right, client.bottom)) {
    HDC m = w.mem_dc;
    FillRect(m, &ps.rcPaint, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1)));
    HGDIOBJ old_font = SelectObject(m, CurrentFont());
    SetTextColor(m, GetSysColor(COLOR_WINDOWTEXT));
    SetBkMode(m, TRANSPARENT);
    int visible_cols = client.right / w.cell_w + 1;
    int first_col = t->origin_x();
    int count = t->columns() - first_col < visible_cols ? t->columns() - first_col : visible_cols;
    std::vector<INT> dx(static_cast<size_t>(count > 0 ? count : 1), w.cell_w);
    int row_from = ps.rcPaint.top / w.cell_h;
    int row_to = (ps.rcPaint.bottom - 1) / w.cell_h;
    for (int row = row_from; row <= row_to && count > 0; ++row) {
      int line = t->origin_y() + row;
      if (line < 0 || line >= t->lines()) continue;
      std::string text = t->Line(line);
      ExtTextOutA(m, 0, row * w.cell_h, 0, nullptr, text.data() + first_col, static_cast<UINT>(count), dx.data());
    }
    SelectObject(m, old_font);
    if (w.marking) {
      RECT s = SelectionCells();
      RECT px{(s.left - t->origin_x()) * w.cell_w, (s.top - t->origin_y()) * w.cell_h,
              (s.right - t->origin_x()) * w.cell_w, (s.bottom - t->origin_y()) * w.cell_h};
      RECT clip;
      if (s.right > s.left && s.bottom > s.top && IntersectRect(&clip, &px, &ps.rcPaint)) InvertRect(m, &clip);
    }
    BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
           ps.rcPaint.bottom - ps.rcPaint.top, m, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
  }
  EndPaint(hwnd, &ps);
}

// ---- Commands, fonts, the remembered place ----

void WriteProfileNumber(const char* key, long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%ld", value);
  KLWriteProfileString("Console", key, text);
}

void ApplyFont() {
  ConsoleWindow& w = W();
  MeasureCell();
  DropOffscreen();
  if (!w.hwnd) return;
  SIZE s = WindowSize();
  SetWindowPos(w.hwnd, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateAll();
  if (w.caret != Caret::kNone) {
    DestroyCaret();
    w.caret = Caret::kNone;
  }
  UpdateCaret();
}

void ReplaceCustomFont(HFONT font) {
  ConsoleWindow& w = W();
  if (!font) return;
  if (w.custom_font) DeleteObject(w.custom_font);
  w.custom_font = font;
  ApplyFont();
}

// The system's font dialog, limited to fixed-pitch ANSI screen fonts; the choice replaces
// the custom font and, when its face name is shorter than 32 characters, is told to the
// command hook (command 70, the LOGFONT height in place of the window, the face name).
void ChooseConsoleFont() {
  ConsoleWindow& w = W();
  LOGFONTA lf{};
  CHOOSEFONTA cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = w.hwnd;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_FIXEDPITCHONLY | CF_ANSIONLY;
  if (w.custom_font && GetObjectA(w.custom_font, sizeof lf, &lf)) cf.Flags |= CF_INITTOLOGFONTSTRUCT;
  if (!ChooseFontA(&cf)) return;
  ReplaceCustomFont(CreateFontIndirectA(&lf));
  size_t face_length = strnlen(lf.lfFaceName, sizeof lf.lfFaceName);
  if (face_length < 32) {
    KLStr255 face;
    KLPStrSet(face, std::string_view(lf.lfFaceName, face_length));
    KLConsoleCommandHook(kKLCmdConsoleFont, reinterpret_cast<HWND>(static_cast<intptr_t>(lf.lfHeight)), face);
  }
}

void OnCommand(int command, LPARAM lparam) {
  ConsoleWindow& w = W();
  CKLConsoleText* t = KLConsoleText();
  switch (command) {
    case kKLCmdConsoleCopy:
      if (w.marking) CopyAndLeave();
      return;
    case kKLCmdConsoleSelectAll:
      if (t) EnterMarkMode(Cell{0, 0}, Cell{t->columns(), t->cursor_y()});
      return;
    case kKLCmdConsoleMark:
      if (t) EnterMarkMode(Cell{t->origin_x(), t->origin_y()}, Cell{t->origin_x(), t->origin_y()});
      return;
    case kKLCmdConsoleFont: ChooseConsoleFont(); return;
    default:
      KLConsoleCommandHook(command, nullptr, reinterpret_cast<const unsigned char*>(lparam));
      return;
  }
}

void AddSystemMenuItems(HWND hwnd) {
  HMENU menu = GetSystemMenu(hwnd, FALSE);
  if (!menu) return;
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, kKLCmdConsoleMark, "&Mark");
  AppendMenuA(menu, MF_STRING, kKLCmdConsoleSelectAll, "Select &All");
  AppendMenuA(menu, MF_STRING, kKLCmdConsoleCopy, "&Copy\tEnter");
  AppendMenuA(menu, MF_STRING, kKLCmdConsoleFont, "&Font...");
}

void OnChar(unsigned char c) {
  ConsoleWindow& w = W();
  if (w.marking) {
    if (c == '\r') {
      CopyAndLeave();
    } else if (c == 27) {
      LeaveMarkMode();
    } else {
      KLSysBeep();
    }
    return;
  }
  if (w.typed_count >= kKLTypeAheadMax) return;  // a full buffer drops the character
  w.typed[(w.typed_head + w.typed_count) % kKLTypeAheadMax] = c;
  ++w.typed_count;
}

// ---- The watchdog ----

std::string TitleOf(HWND hwnd) {
  char text[256] = {};
  GetWindowTextA(hwnd, text, sizeof text);
  return text;
}

// A tick of timer 666 (or the enter-idle message): when the last pump pass lies more than
// 60 seconds back, the program is stuck in a modal loop: its active window is asked to
// close, its current dialog is cancelled and Escape is pressed three times, and the
// watchdog starts counting again. Only windows of this program are touched, and each is
// named in the log. Then the program's wake hook runs. While a crash report is on screen
// only the count starts again.
void Watchdog() {
  ConsoleWindow& w = W();
  DWORD now = GetTickCount();
  if (KLCrashBoxCount() > 0) {
    w.last_pass = now;
    return;
  }
  if (w.last_pass != 0 && now - w.last_pass > kKLWatchdogMillis) {
    HWND dialog = KLGetCurrentDialog();
    if (dialog && (!IsWindow(dialog) || !KLIsOwnWindow(dialog))) dialog = nullptr;
    HWND active = GetActiveWindow();
    if (active && (active == w.hwnd || active == dialog || !KLIsOwnWindow(active))) active = nullptr;
    if (active) {
      KLConsolePrintf("Watchdog: no message pump pass for %lu ms - closing window \"%s\".\n",
                      static_cast<uint32_t>(now - w.last_pass), TitleOf(active).c_str());
      PostMessageA(active, WM_CLOSE, 0, 0);
    }
    if (dialog) {
      KLConsolePrintf("Watchdog: no message pump pass for %lu ms - cancelling dialog \"%s\".\n",
                      static_cast<uint32_t>(now - w.last_pass), TitleOf(dialog).c_str());
      PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    }
    if (active) {
      for (int i = 0; i < 3; ++i) {
        PostMessageA(active, WM_KEYDOWN, VK_ESCAPE, kEscapeKeyData);
        PostMessageA(active, WM_KEYUP, VK_ESCAPE, kEscapeKeyData);
      }
    }
    w.last_pass = now;
  }
  KLConsoleWakeHook();
}

// ---- The window procedure ----

void OnDestroy(HWND hwnd) {
  ConsoleWindow& w = W();
  KillTimer(hwnd, kKLConsoleTimerId);
  w.slice = 0;
  if (w.caret != Caret::kNone) DestroyCaret();
  w.caret = Caret::kNone;
  if (w.dragging) ReleaseCapture();
  GetSystemMenu(hwnd, TRUE);
  DropOffscreen();
  if (w.custom_font) DeleteObject(w.custom_font);
  if (w.small_font) DeleteObject(w.small_font);
  w.custom_font = w.small_font = nullptr;
  w.hwnd = nullptr;
  w.created = false;
  w.focused = w.reading = w.marking = w.dragging = w.visible = false;
  w.shown_first = w.shown_origin_x = w.shown_origin_y = -1;
  bool post_quit = !w.quiet_destroy;
  KLDestroyConsoleText();  // the text goes with its window
  if (post_quit) PostQuitMessage(0);
}

LRESULT CALLBACK ConsoleProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ConsoleWindow& w = W();
  switch (message) {
    case WM_CREATE: w.hwnd = hwnd; return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: Paint(hwnd); return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      SIZE s = WindowSize();
      info->ptMinTrackSize = POINT{s.cx, s.cy};
      info->ptMaxTrackSize = POINT{s.cx, s.cy};
      return 0;
    }
    case WM_MOVE:
      if (w.created && w.visible && !IsIconic(hwnd)) {
        RECT r;
        GetWindowRect(hwnd, &r);
        WriteProfileNumber("PosX", r.left);
        WriteProfileNumber("PosY", r.top);
      }
      return 0;
    case WM_SIZE:
      if (wparam == SIZE_MINIMIZED || wparam == SIZE_MAXIMIZED || wparam == SIZE_RESTORED) {
        w.visible = wparam != SIZE_MINIMIZED && IsWindowVisible(hwnd);
        if (w.created) WriteProfileNumber("State", wparam == SIZE_MINIMIZED ? 0 : (wparam == SIZE_MAXIMIZED ? 2 : 1));
      }
      return 0;
    case WM_SHOWWINDOW: w.visible = wparam && !IsIconic(hwnd); break;
    case WM_SETFOCUS:
      w.focused = true;
      UpdateCaret();
      return 0;
    case WM_KILLFOCUS:
      w.focused = false;
      UpdateCaret();
      return 0;
    case WM_VSCROLL: OnScroll(SB_VERT, LOWORD(wparam)); return 0;
    case WM_HSCROLL: OnScroll(SB_HORZ, LOWORD(wparam)); return 0;
    case WM_KEYDOWN:
      if (w.marking) {
        OnMarkKey(static_cast<int>(wparam));
      } else {
        OnViewKey(static_cast<int>(wparam));
      }
      return 0;
    case WM_CHAR: OnChar(static_cast<unsigned char>(wparam)); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_RBUTTONDOWN: OnMouse(message, wparam, lparam); return 0;
    case WM_CAPTURECHANGED: w.dragging = false; return 0;
    case WM_COMMAND: OnCommand(LOWORD(wparam), lparam); return 0;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) < 0xF000) {
        OnCommand(static_cast<int>(wparam), lparam);
        return 0;
      }
      break;
    case WM_INITMENU: KLConsoleActivateHook(); return 0;
    case WM_TIMER:
      if (wparam == kKLConsoleTimerId) Watchdog();
      return 0;
    case WM_ENTERIDLE:
      if (w.slice != 0) Watchdog();
      return 0;
    case kKLWakeMessage: KLConsoleWakeHook(); return 0;
    case WM_CLOSE:
      if (KLConsoleCommandHook(kKLCmdConsoleClose, nullptr, nullptr)) return 0;
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY: OnDestroy(hwnd); return 0;
    default: break;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

bool RegisterConsoleClass() {
  WNDCLASSA existing;
  if (GetClassInfoA(KLGetResourceInstance(), kClassName, &existing)) return true;
  WNDCLASSA wc{};
  wc.lpfnWndProc = ConsoleProc;
  wc.hInstance = KLGetResourceInstance();
  wc.hIcon = LoadIconA(KLGetResourceInstance(), "AppIcon");
  if (!wc.hIcon) wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = nullptr;  // the window paints its whole client area itself
  wc.lpszClassName = kClassName;
  return RegisterClassA(&wc) != 0;
}

void CreateConsoleWindow() {
  ConsoleWindow& w = W();
  CKLConsoleText* text = KLConsoleText();
  if (w.hwnd || w.creating || w.create_failed || !text) return;
  w.creating = true;
  if (RegisterConsoleClass()) {
    MeasureCell();
    SIZE s = WindowSize();
    std::string title = w.title.empty() ? DefaultTitle() : w.title;
    w.created = false;
    HWND hwnd = CreateWindowExA(0, kClassName, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT, s.cx, s.cy, nullptr,
                                nullptr, KLGetResourceInstance(), nullptr);
    if (hwnd && IsWindow(hwnd)) {
      w.hwnd = hwnd;
      w.created = true;
      AddSystemMenuItems(hwnd);
      RememberShown(*text);
      UpdateScrollBars();
      if (!w.create_hidden) ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    }
  }
  if (!w.hwnd) w.create_failed = true;
  w.creating = false;
}

// Ends the process for a quit message seen by the pump.
[[noreturn]] void Terminate() {
  OutputDebugStringA("*** Terminate called - exit. ***");
  KLFlushConsoleLog();
  std::fflush(nullptr);
  std::_Exit(-1);
}

void Dispatch(MSG& msg) {
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}

}  // namespace

// ---- The console functions of klconsole.h that need the window ----

HWND KLGetConsoleWindow() { return W().hwnd; }

void KLOpenConsoleMinimized() {
  KLOpenConsole();
  if (W().hwnd) ShowWindow(W().hwnd, SW_SHOWMINNOACTIVE);
}

void KLShowConsole() {
  KLCreateConsole();
  if (W().hwnd) ShowWindow(W().hwnd, IsIconic(W().hwnd) ? SW_RESTORE : SW_SHOWNORMAL);
}

void KLMinimizeConsole() {
  KLCreateConsole();
  if (W().hwnd) ShowWindow(W().hwnd, SW_MINIMIZE);
}

// ---- Called by klconsole.cpp ----

void KLConWinEnsure() { CreateConsoleWindow(); }

void KLConWinShowText(int from_line) {
  ConsoleWindow& w = W();
  CKLConsoleText* t = KLConsoleText();
  if (!w.hwnd || !t) return;
  const DWORD now = GetTickCount();
  w.shown_at = now == 0 ? 1 : now;
  if (w.show_owed) from_line = -1;  // lines appended meanwhile are shown with it
  w.show_owed = false;
  bool moved = t->first_line() != w.shown_first || t->origin_x() != w.shown_origin_x ||
               t->origin_y() != w.shown_origin_y;
  if (moved || from_line < 0) {
    InvalidateRect(w.hwnd, nullptr, FALSE);
  } else {
    int top = from_line < t->cursor_y() ? from_line : t->cursor_y();
    int bottom = from_line < t->cursor_y() ? t->cursor_y() : from_line;
    RECT r;
    GetClientRect(w.hwnd, &r);
    r.top = (top - t->origin_y()) * w.cell_h;
    r.bottom = (bottom - t->origin_y() + 1) * w.cell_h;
    InvalidateRect(w.hwnd, &r, FALSE);
  }
  RememberShown(*t);
  UpdateScrollBars();
  UpdateCaret();
}

void KLConWinShowAppended(int from_line) {
  ConsoleWindow& w = W();
  if (!w.hwnd) return;
  // A busy server writes lines faster than anyone reads them: the window repaints at a
  // steady pace, not once a line.
  if (w.show_owed || (w.shown_at != 0 && GetTickCount() - w.shown_at < kShowMillis)) {
    w.show_owed = true;
    return;
  }
  KLConWinShowText(from_line);
}

void KLConWinShowOwed() {
  ConsoleWindow& w = W();
  if (!w.show_owed || GetTickCount() - w.shown_at < kShowMillis) return;
  w.show_owed = false;
  KLConWinShowText(-1);
}

void KLConWinDestroy() {
  ConsoleWindow& w = W();
  w.create_failed = false;
  if (!w.hwnd) return;
  w.quiet_destroy = true;
  DestroyWindow(w.hwnd);
  w.quiet_destroy = false;
}

void KLResetConsoleWindowForTest() {
  KLConWinDestroy();
  W() = ConsoleWindow();
}

// ---- Console start, fonts, timer ----

void KLConsoleInit(const char* title, int start_minimized) {
  ConsoleWindow& w = W();
  int pos_x = KLGetProfileInt("Console", "PosX", 10);
  int pos_y = KLGetProfileInt("Console", "PosY", 10);
  int state = KLGetProfileInt("Console", "State", 1);
  if (state < 0 || state > 2) state = 1;
  if (title) w.title.assign(title, strnlen(title, kTitleGivenMax));
  w.create_hidden = true;
  KLCreateConsole();
  w.create_hidden = false;
  if (!w.hwnd) return;
  SetWindowTextA(w.hwnd, w.title.empty() ? DefaultTitle().c_str() : w.title.c_str());

  int32_t slice = KLGetProfileInt("ZUDarid", "Slice", 25);
  if (slice != 25) KLConsolePrintf("Time slice set to %lu (where used).\n", static_cast<uint32_t>(slice));
  KLSetTimeSlice(slice);

  int show = KLGetShowCommand();
  bool shown_minimized = show == SW_SHOWMINIMIZED || show == SW_MINIMIZE || show == SW_SHOWMINNOACTIVE;
  if (!start_minimized && !shown_minimized) {
    SIZE s = WindowSize();
    SetWindowPos(w.hwnd, nullptr, pos_x, pos_y, s.cx, s.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    if (state == 0) ShowWindow(w.hwnd, SW_SHOWMINIMIZED);
    if (state == 2) ShowWindow(w.hwnd, SW_SHOWMAXIMIZED);
  } else {
    PostMessageA(w.hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  }
  KLRunMessagePump();
}

void KLCloseConsoleWindow() {
  ConsoleWindow& w = W();
  if (w.hwnd) KillTimer(w.hwnd, kKLConsoleTimerId);
  w.slice = 0;
  KLConWinDestroy();
}

void KLSetTimeSlice(int32_t millis) {
  ConsoleWindow& w = W();
  if (!w.hwnd) return;
  uint32_t period = millis < 0 ? 25 : static_cast<uint32_t>(millis);
  if (period == w.slice) return;
  if (SetTimer(w.hwnd, kKLConsoleTimerId, period, nullptr)) w.slice = period;
}

uint32_t KLGetTimeSlice() { return W().slice; }

void KLConsoleSetFont(const unsigned char* name, int32_t height) {
  if (!name) return;
  std::string face(KLPStrView(name).substr(0, LF_FACESIZE - 1));
  ReplaceCustomFont(CreateFontA(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                                CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, face.c_str()));
}

// ---- Type-ahead and reading ----

int32_t KLConsoleTypeAheadCount() { return W().typed_count; }

int KLConsoleReadKey() {
  ConsoleWindow& w = W();
  if (CKLConsoleText* t = KLConsoleText()) ShowCell(t->cursor_x(), t->cursor_y());
  KLRunMessagePump();
  if (w.typed_count == 0) {
    w.reading = true;
    UpdateCaret();
    // Between passes the thread sleeps until a message comes (a key, a timer, a wake), rather
    // than polling the queue at full speed.
    while (KLRunMessagePump() == 0) WaitMessage();
    w.reading = false;
    UpdateCaret();
  }
  unsigned char c = w.typed[w.typed_head];
  w.typed_head = (w.typed_head + 1) % kKLTypeAheadMax;
  --w.typed_count;
  return c;
}

int32_t KLConsoleReadLine(char* buffer, int32_t maximum) {
  if (!buffer || maximum <= 0) return 0;
  int32_t n = 0;
  for (;;) {
    int c = KLConsoleReadKey();
    if (c == '\r') break;
    if (c == '\b') {
      if (n > 0) {
        --n;
        KLConsoleWriteChar('\b');
      }
    } else if (c >= 32 && n < maximum) {
      buffer[n++] = static_cast<char>(c);
      KLConsoleWriteChar(static_cast<char>(c));
    }
  }
  if (n < maximum - 2) {
    buffer[n++] = '\r';
    buffer[n++] = '\n';
    KLConsoleAppendText("\r\n", 2);
  }
  if (n < maximum) buffer[n] = 0;
  return n;
}

// ---- The pump ----

int KLRunMessagePump() {
  ConsoleWindow& w = W();
  KLCreateConsole();
  w.last_pass = 0;
  KLConsoleCatchUp();
  if (w.hwnd) UpdateWindow(w.hwnd);
  bool may_block = w.idle_wait;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) Terminate();
    if (msg.message == WM_TIMER) {
      may_block = false;
      continue;
    }
    if (msg.message == kKLWakeMessage || msg.message == WM_ENTERIDLE) may_block = false;
    Dispatch(msg);
  }
  if (w.idle_wait && KLTransportWakeCount() > 0) {
    KLResetTransportWake();
    if (HWND main = KLGetMainWindow()) PostMessageA(main, kKLWakeMessage, 0, 0);
  } else if (may_block) {
    DWORD start = GetTickCount();
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    w.blocked_millis += GetTickCount() - start;
    if (!got) Terminate();
    if (msg.message != WM_TIMER) Dispatch(msg);
  }
  w.last_pass = GetTickCount();
  return w.typed_count > 0 ? 1 : 0;
}

int KLPumpMessages() { return KLRunMessagePump(); }

void KLConsoleNotePumpPass() { W().last_pass = GetTickCount(); }

void KLSetIdleWait(int flag) { W().idle_wait = flag != 0; }

uint32_t KLGetIdleTicks(int reset) {
  uint32_t millis = W().blocked_millis;
  if (reset) W().blocked_millis = 0;
  return millis;
}

HWND KLGetMainWindow() {
  ConsoleWindow& w = W();
  if (w.main_window && IsWindow(w.main_window)) return w.main_window;
  return w.hwnd;
}

void KLSetMainWindow(HWND window) { W().main_window = window; }

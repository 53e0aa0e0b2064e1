// The "Edit" control: single-line and multi-line text fields with selection, one level of
// undo, the clipboard, margins, a text limit, password and read-only modes.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>
#include <cstring>

#include "platform/user/controls_state.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"

namespace vell::user {
namespace {

// The starting limit of a single-line control; WM_NCCREATE raises it to kMaxLimit for a multi-line
// one.
constexpr size_t kDefaultLimit = 32767;
constexpr size_t kMaxLimit = 0x7FFFFFFE;

// A displayed line as a half-open byte range of EditState::text. After a hard break the next line
// starts two bytes past end (CR LF); after a soft wrap it starts exactly at end.
struct Line {
  size_t start = 0;
  size_t end = 0;  // without the line break
};

// Lives from creation to WM_NCDESTROY, where FreeState releases it. A notice to the parent can
// destroy the window, so a reference held across one must not be used again unless IsWindow still
// holds.
struct EditState : ControlBase {
  std::string text;
  // The selection runs between anchor and caret in either order, and equal values mean no
  // selection. Both are byte indexes that must stay within text and off the middle of a CR LF
  // pair.
  size_t anchor = 0;
  size_t caret = 0;
  size_t limit = kDefaultLimit;
  bool modified = false;
  // The state before the last undoable change. Undo swaps it with the current one, so it then
  // holds the way forward again.
  std::string undo_text;
  size_t undo_anchor = 0, undo_caret = 0;
  bool can_undo = false;
  int left_margin = 1;
  int right_margin = 1;
  int scroll_x = 0;       // pixels scrolled off the left (single-line and unwrapped multi-line)
  // Index into the result of Lines, so it counts wrapped lines and not paragraphs.
  size_t first_line = 0;  // multi-line
  char password = '*';
  bool focused = false;
  bool dragging = false;
  // While set, format replaces the client area less margins, and the margins no longer affect the
  // layout.
  bool has_rect = false;
  RECT format{};  // EM_SETRECT
};

DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)); }
bool Multi(HWND hwnd) { return (Style(hwnd) & ES_MULTILINE) != 0; }

// Measures with the control's font.
struct Measure {
  // Must stay declared before old, whose initializer already selects the font into it. If no DC
  // can be made, text widths are 0 and the fixed fallbacks below stand in for the font's metrics.
  HDC dc;
  HGDIOBJ old;
  explicit Measure(HWND hwnd) : dc(CreateCompatibleDC(nullptr)), old(dc ? SelectObject(dc, ControlFont(hwnd)) : nullptr) {}
  ~Measure() {
    if (dc) {
      // The control's font is selected out before the DC goes; the font itself is not owned here.
      SelectObject(dc, old);
      DeleteDC(dc);
    }
  }
  // The width of text that starts a line: a tab reaches the next stop of eight average
  // characters.
  int Width(const char* s, size_t n) const {
    // The loop goes one past the last character so that the final run is added too. For "ab\tc"
    // the width of "ab" is rounded up to the next stop, then the width of "c" is added.
    int x = 0;
    size_t run = 0;
    for (size_t i = 0; i <= n; ++i) {
      if (i < n && s[i] != '\t') continue;
      x += RunWidth(s + run, i - run);
      if (i < n) x = NextTab(x);
      run = i + 1;
    }
    return x;
  }
  int RunWidth(const char* s, size_t n) const {
    SIZE sz{0, 0};
    if (dc && n) GetTextExtentPoint32A(dc, s, static_cast<int>(n), &sz);
    return sz.cx;
  }
  int NextTab(int x) const {
    const int stop = 8 * AveWidth();
    // A tab always advances, even from a position on a stop. With an average width of 7 the stops
    // are 56 apart: 60 goes to 112, and 56 goes to 112 as well.
    return (x / stop + 1) * stop;
  }
  // Draws characters [from, to) of a line that starts at x with its tabs expanded.
  void Draw(HDC target, int x, int y, const char* line, size_t from, size_t to) const {
    size_t run = from;
    for (size_t i = from; i <= to; ++i) {
      if (i < to && line[i] != '\t') continue;
      // Each run's x is measured from the start of the line, not from `from`, so a part drawn
      // alone, such as the selection, lands exactly on the same characters of the full line.
      if (i > run) TextOutA(target, x + Width(line, run), y, line + run, static_cast<int>(i - run));
      run = i + 1;
    }
  }
  int Height() const {
    TEXTMETRICA tm{};
    if (dc) GetTextMetricsA(dc, &tm);
    // The fallback keeps the height positive, since callers divide by it.
    return tm.tmHeight > 0 ? tm.tmHeight : 16;
  }
  int AveWidth() const {
    TEXTMETRICA tm{};
    if (dc) GetTextMetricsA(dc, &tm);
    // Positive for the same reason: NextTab divides by a multiple of it.
    return tm.tmAveCharWidth > 0 ? tm.tmAveCharWidth : 7;
  }
};

// What is drawn for the text: the text itself, or password characters.
std::string Shown(HWND hwnd, const EditState& s) {
  // The mask has one character per byte of text, so an index into the text is also valid in the
  // shown string. Multi-line controls are never masked.
  if ((Style(hwnd) & ES_PASSWORD) && !Multi(hwnd)) return std::string(s.text.size(), s.password);
  return s.text;
}

RECT FormatRect(HWND hwnd, const EditState& s) {
  if (s.has_rect) return s.format;
  RECT rc;
  GetClientRect(hwnd, &rc);
  rc.left += s.left_margin;
  rc.right -= s.right_margin;
  // Margins wider than the control give an empty rectangle instead of a negative width.
  if (rc.right < rc.left) rc.right = rc.left;
  return rc;
}

// Computes the whole layout afresh on each call, so its result is stale once the text, font, style
// or rectangle changes. It always returns at least one line, even for empty text, and callers
// index into it relying on that.
std::vector<Line> Lines(HWND hwnd, const EditState& s, const Measure& m) {
  std::vector<Line> out;
  const std::string& t = s.text;
  if (!Multi(hwnd)) {
    out.push_back(Line{0, t.size()});
    return out;
  }
  bool wrap = !(Style(hwnd) & ES_AUTOHSCROLL);
  RECT fr = FormatRect(hwnd, s);
  // At least one pixel, so a control with no room still has a width to wrap against.
  int width = std::max<int>(1, fr.right - fr.left);
  size_t i = 0;
  while (true) {
    size_t brk = t.find("\r\n", i);
    size_t para_end = brk == std::string::npos ? t.size() : brk;
    size_t start = i;
    if (!wrap) {
      out.push_back(Line{start, para_end});
    } else {
      while (true) {
        if (m.Width(t.data() + start, para_end - start) <= width) {
          out.push_back(Line{start, para_end});
          break;
        }
        // The longest run that fits, broken after a blank when there is one.
        size_t fit = start + 1;
        while (fit < para_end && m.Width(t.data() + start, fit + 1 - start) <= width) ++fit;
        size_t cut = fit;
        // The blank stays at the end of the upper line. If "hello world" has room for 8
        // characters, fit is 8, the blank at index 5 sets cut to 6, and the lines are "hello " and
        // "world". Without a blank the word is split at fit.
        for (size_t k = fit; k > start; --k) {
          if (t[k - 1] == ' ') {
            cut = k;
            break;
          }
        }
        out.push_back(Line{start, cut});
        start = cut;
      }
    }
    if (brk == std::string::npos) break;
    i = brk + 2;
  }
  return out;
}

// The line holding a character index: the last one starting at or before it (an index at
// the end of a wrapped line belongs to the next one, as the caret shows it).
size_t LineOf(const std::vector<Line>& lines, size_t index) {
  size_t li = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].start <= index) li = i;
  }
  return li;
}

int VisibleLines(HWND hwnd, const EditState& s, const Measure& m) {
  RECT fr = FormatRect(hwnd, s);
  // A control lower than one line still counts as showing one, which paging and ScrollToCaret
  // need.
  return std::max(1, static_cast<int>((fr.bottom - fr.top) / m.Height()));
}

// The x of a character index within its line (client coordinates).
POINT PosOf(HWND hwnd, const EditState& s, const Measure& m, size_t index) {
  std::vector<Line> lines = Lines(hwnd, s, m);
  size_t li = LineOf(lines, index);
  std::string shown = Shown(hwnd, s);
  RECT fr = FormatRect(hwnd, s);
  const Line& l = lines[li];
  // An index inside the line break is measured as the end of the line.
  int x = m.Width(shown.data() + l.start, std::min(index, l.end) - l.start);
  int line_w = m.Width(shown.data() + l.start, l.end - l.start);
  int offset = 0;
  DWORD style = Style(hwnd);
  int avail = fr.right - fr.left;
  // Centred and right-aligned text is shifted by the room the line leaves, and not at all when the
  // line is wider than the field. With 100 pixels and a line of 60 the shift is 20 centred or 40
  // right-aligned; the right style wins if both are set.
  if (style & ES_CENTER) offset = std::max(0, (avail - line_w) / 2);
  if (style & ES_RIGHT) offset = std::max(0, avail - line_w);
  int y = fr.top + static_cast<int>(li - std::min(li, s.first_line)) * m.Height();
  // Lines scrolled off the top get a y above the rectangle. The distance is taken the other way
  // round because the unsigned subtraction li - first_line would wrap.
  if (li < s.first_line) y = fr.top - static_cast<int>(s.first_line - li) * m.Height();
  return POINT{fr.left + offset + x - s.scroll_x, y};
}

size_t IndexAt(HWND hwnd, const EditState& s, const Measure& m, POINT p) {
  std::vector<Line> lines = Lines(hwnd, s, m);
  RECT fr = FormatRect(hwnd, s);
  // Any point above the rectangle counts as one row up, so dragging there moves the caret one line
  // at a time and ScrollToCaret brings that line into view.
  int row = p.y < fr.top ? -1 : (p.y - fr.top) / m.Height();
  long li = static_cast<long>(s.first_line) + row;
  li = std::clamp<long>(li, 0, static_cast<long>(lines.size()) - 1);
  const Line& l = lines[static_cast<size_t>(li)];
  std::string shown = Shown(hwnd, s);
  POINT origin = PosOf(hwnd, s, m, l.start);
  int x = p.x - origin.x;
  size_t best = l.start;
  for (size_t i = l.start; i <= l.end; ++i) {
    int w = m.Width(shown.data() + l.start, i - l.start);
    int next = i < l.end ? m.Width(shown.data() + l.start, i + 1 - l.start) : w;
    best = i;
    // A point goes to the nearer edge of the character under it. With characters 10 wide, x = 14
    // is left of the middle at 15 and gives index 1, while x = 16 gives 2. The result stops at
    // l.end, so it does not fall between CR and LF.
    if (x < (w + next) / 2 || i == l.end) break;
  }
  return best;
}

void PlaceCaret(HWND hwnd, EditState& s) {
  // The caret exists only between WM_SETFOCUS and WM_KILLFOCUS.
  if (!s.focused) return;
  Measure m(hwnd);
  POINT p = PosOf(hwnd, s, m, s.caret);
  SetCaretPos(p.x, p.y);
}

// Scrolls so the caret shows.
void ScrollToCaret(HWND hwnd, EditState& s) {
  Measure m(hwnd);
  std::vector<Line> lines = Lines(hwnd, s, m);
  RECT fr = FormatRect(hwnd, s);
  size_t li = LineOf(lines, s.caret);
  if (Multi(hwnd)) {
    size_t visible = static_cast<size_t>(VisibleLines(hwnd, s, m));
    if (li < s.first_line) s.first_line = li;
    if (li >= s.first_line + visible) s.first_line = li + 1 - visible;
  }
  // Wrapped text fits the width, so only single-line and unwrapped controls follow the caret
  // sideways.
  bool hscroll = !Multi(hwnd) ? true : (Style(hwnd) & ES_AUTOHSCROLL) != 0;
  if (hscroll) {
    std::string shown = Shown(hwnd, s);
    const Line& l = lines[li];
    int x = m.Width(shown.data() + l.start, s.caret - l.start);
    int avail = fr.right - fr.left;
    // Jumps a third of the width beyond the need, so typing at the edge does not scroll on each
    // key. With 90 pixels available and the caret at 100, scroll_x becomes 40 and the caret shows
    // at 60.
    if (x - s.scroll_x > avail) s.scroll_x = x - avail + avail / 3;
    if (x < s.scroll_x) s.scroll_x = std::max(0, x - avail / 3);
  }
}

// The common end of an edit. The caret must already be valid for the new text, as the scrolling
// measures up to it. The notices come last because the parent may destroy the control while
// handling them; after a call with notify set, a caller must not touch s without checking the
// window.
void Changed(HWND hwnd, EditState& s, bool notify) {
  ScrollToCaret(hwnd, s);
  InvalidateRect(hwnd, nullptr, TRUE);
  PlaceCaret(hwnd, s);
  if (notify) {
    NotifyParent(hwnd, EN_UPDATE);
    if (IsWindow(hwnd)) NotifyParent(hwnd, EN_CHANGE);
  }
}

size_t SelMin(const EditState& s) { return std::min(s.anchor, s.caret); }
size_t SelMax(const EditState& s) { return std::max(s.anchor, s.caret); }

// Must run before the text changes. There is a single slot, so each undoable edit overwrites the
// one before; typed characters are therefore undone one at a time at most.
void SaveUndo(EditState& s) {
  s.undo_text = s.text;
  s.undo_anchor = s.anchor;
  s.undo_caret = s.caret;
  s.can_undo = true;
}

// Text as the control keeps it: one line for a single-line control, CR LF line breaks in a
// multi-line one; upper or lower case by style.
std::string Normalize(HWND hwnd, const std::string& in) {
  DWORD style = Style(hwnd);
  std::string out;
  if (!(style & ES_MULTILINE)) {
    size_t cut = in.find_first_of("\r\n");
    // With no line break, cut is npos and the whole text is kept.
    out = in.substr(0, cut);
  } else {
    for (size_t i = 0; i < in.size(); ++i) {
      char c = in[i];
      if (c == '\r') {
        out += "\r\n";
        // The LF of a pair is consumed along with its CR, so a lone CR, a lone LF and a CR LF pair
        // each become one break: "a\nb\rc\r\n" becomes "a\r\nb\r\nc\r\n".
        if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
      } else if (c == '\n') {
        out += "\r\n";
      } else {
        out += c;
      }
    }
  }
  for (char& c : out) {
    // Only the unaccented letters change case, whatever the code page holds above them.
    if ((style & ES_UPPERCASE) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((style & ES_LOWERCASE) && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Replaces the selection with `insert` within the limit; false (nothing changed, EN_MAXTEXT
// sent) when none of it fits.
bool ReplaceSel(HWND hwnd, EditState& s, const std::string& raw, bool undoable, bool notify) {
  // Normalized before measuring, because a lone LF grows to two bytes and must count as such
  // against the limit. ES_READONLY is not looked at here: callers acting for the user check it
  // themselves.
  std::string insert = Normalize(hwnd, raw);
  size_t a = SelMin(s), b = SelMax(s);
  // Room is what the limit leaves once the selection is gone: limit 10, 9 characters and 2
  // selected leave 7, so 3 may come in. The comparison first keeps the unsigned subtraction from
  // wrapping when the text is already longer than a limit lowered later.
  size_t room = s.limit > s.text.size() - (b - a) ? s.limit - (s.text.size() - (b - a)) : 0;
  bool cut = insert.size() > room;
  if (cut) {
    insert.resize(room);
    // Never leave half a line break.
    if (!insert.empty() && insert.back() == '\r') insert.pop_back();
  }
  // An empty insert over a selection passes on as a deletion; this is how Clear and Backspace
  // remove text.
  if (insert.empty() && a == b) {
    if (cut) NotifyParent(hwnd, EN_MAXTEXT);
    return false;
  }
  if (undoable) SaveUndo(s);
  s.text.replace(a, b - a, insert);
  s.anchor = s.caret = a + insert.size();
  s.modified = true;
  Changed(hwnd, s, notify);
  // The test reads only the local cut and the window, not s, which may have gone during the
  // notices in Changed.
  if (cut && IsWindow(hwnd)) NotifyParent(hwnd, EN_MAXTEXT);
  return true;
}

void SetSel(HWND hwnd, EditState& s, long start, long end) {
  size_t n = s.text.size();
  if (start < 0) {
    // A negative start drops the selection and leaves the caret where it is; end is not used then.
    s.anchor = s.caret;
  } else {
    size_t e = end < 0 ? n : std::min<size_t>(static_cast<size_t>(end), n);
    // Start goes to the anchor and end to the caret, without sorting, so a start greater than end
    // leaves the caret at the front of the selection.
    s.anchor = std::min<size_t>(static_cast<size_t>(start), n);
    s.caret = e;
  }
  // Never between the CR and LF of a line break.
  auto fix = [&](size_t& i) {
    // Moves back in front of the CR: in "a\r\nb" an index of 2 becomes 1.
    if (i > 0 && i < n && s.text[i - 1] == '\r' && s.text[i] == '\n') --i;
  };
  fix(s.anchor);
  fix(s.caret);
  ScrollToCaret(hwnd, s);
  InvalidateRect(hwnd, nullptr, TRUE);
  PlaceCaret(hwnd, s);
}

void Copy(HWND hwnd, EditState& s) {
  // Password fields give nothing to the clipboard, and without a selection its present contents
  // stay untouched.
  if (SelMin(s) == SelMax(s) || (Style(hwnd) & ES_PASSWORD)) return;
  std::string piece = s.text.substr(SelMin(s), SelMax(s) - SelMin(s));
  if (!OpenClipboard(hwnd)) return;
  EmptyClipboard();
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, piece.size() + 1);
  if (g) {
    if (auto* p = static_cast<char*>(GlobalLock(g))) {
      std::memcpy(p, piece.c_str(), piece.size() + 1);
      GlobalUnlock(g);
      // Once SetClipboardData succeeds the block belongs to the system and must not be freed; on
      // failure it is still ours.
      if (!SetClipboardData(CF_TEXT, g)) GlobalFree(g);
    } else {
      GlobalFree(g);
    }
  }
  CloseClipboard();
}

void Paste(HWND hwnd, EditState& s) {
  if (Style(hwnd) & ES_READONLY) return;
  if (!OpenClipboard(hwnd)) return;
  std::string text;
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    SIZE_T size = GlobalSize(h);
    if (auto* p = static_cast<const char*>(GlobalLock(h))) {
      // The length is bounded by the block's size, so data without a terminator is not read past
      // its end.
      text.assign(p, strnlen(p, size));
      GlobalUnlock(h);
    }
  }
  // Closed before the text goes in, since ReplaceSel notifies the parent, whose handler may want
  // the clipboard itself.
  CloseClipboard();
  if (!text.empty()) ReplaceSel(hwnd, s, text, true, true);
}

void Clear(HWND hwnd, EditState& s) {
  if ((Style(hwnd) & ES_READONLY) || SelMin(s) == SelMax(s)) return;
  ReplaceSel(hwnd, s, std::string(), true, true);
}

void Undo(HWND hwnd, EditState& s) {
  if (!s.can_undo) return;
  // Swapping instead of copying makes a second undo redo the change: "abc" goes to "ab", then back
  // to "abc". can_undo stays set for that reason.
  std::swap(s.text, s.undo_text);
  std::swap(s.anchor, s.undo_anchor);
  std::swap(s.caret, s.undo_caret);
  s.anchor = std::min(s.anchor, s.text.size());
  s.caret = std::min(s.caret, s.text.size());
  s.modified = true;
  Changed(hwnd, s, true);
}

// Words are separated by blanks and line breaks only, so punctuation belongs to the word: "a,b" is
// one.
bool IsWordChar(char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; }

// Skips blanks first, then the word: in "one  two" index 6 goes to 5, and 5 goes to 0. It stops at
// the start of a word or of the text, hence not inside a line break.
size_t WordLeft(const std::string& t, size_t i) {
  while (i > 0 && !IsWordChar(t[i - 1])) --i;
  while (i > 0 && IsWordChar(t[i - 1])) --i;
  return i;
}

// Skips the rest of the word, then the blanks, to reach the next word's start: in "one  two" index
// 1 goes to 5.
size_t WordRight(const std::string& t, size_t i) {
  while (i < t.size() && IsWordChar(t[i])) ++i;
  while (i < t.size() && !IsWordChar(t[i])) ++i;
  return i;
}

// Takes the index as it is apart from the upper bound; unlike SetSel it does not move off the
// middle of a line break, so callers must pass a proper position. With extend the anchor stays and
// the selection grows or shrinks.
void MoveCaret(HWND hwnd, EditState& s, size_t to, bool extend) {
  s.caret = std::min(to, s.text.size());
  if (!extend) s.anchor = s.caret;
  ScrollToCaret(hwnd, s);
  InvalidateRect(hwnd, nullptr, TRUE);
  PlaceCaret(hwnd, s);
}

void KeyDown(HWND hwnd, EditState& s, WPARAM vk) {
  bool shift = (KeyState(VK_SHIFT) & 0x8000) != 0;
  bool ctrl = (KeyState(VK_CONTROL) & 0x8000) != 0;
  Measure m(hwnd);
  std::vector<Line> lines = Lines(hwnd, s, m);
  size_t li = LineOf(lines, s.caret);
  const std::string& t = s.text;
  switch (vk) {
    case VK_LEFT: {
      size_t to = s.caret;
      if (!shift && SelMin(s) != SelMax(s)) {
        // Without Shift an arrow first collapses the selection to the end it points at and moves
        // no further, even with Ctrl.
        to = SelMin(s);
      } else if (ctrl) {
        to = WordLeft(t, s.caret);
      } else if (to > 0) {
        // A line break is crossed as one step, so the caret does not stop between CR and LF.
        to -= (to >= 2 && t[to - 1] == '\n' && t[to - 2] == '\r') ? 2 : 1;
      }
      MoveCaret(hwnd, s, to, shift);
      break;
    }
    case VK_RIGHT: {
      size_t to = s.caret;
      if (!shift && SelMin(s) != SelMax(s)) {
        to = SelMax(s);
      } else if (ctrl) {
        to = WordRight(t, s.caret);
      } else if (to < t.size()) {
        to += (t[to] == '\r' && to + 1 < t.size() && t[to + 1] == '\n') ? 2 : 1;
      }
      MoveCaret(hwnd, s, to, shift);
      break;
    }
    case VK_HOME:
      MoveCaret(hwnd, s, ctrl ? 0 : lines[li].start, shift);
      break;
    case VK_END:
      MoveCaret(hwnd, s, ctrl ? t.size() : lines[li].end, shift);
      break;
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT: {
      if (!Multi(hwnd)) {
        // In a single-line control up and down act as left and right, with the same Shift and Ctrl
        // handling; the page keys do nothing.
        if (vk == VK_UP) KeyDown(hwnd, s, VK_LEFT);
        if (vk == VK_DOWN) KeyDown(hwnd, s, VK_RIGHT);
        break;
      }
      long step = (vk == VK_UP || vk == VK_DOWN) ? 1 : VisibleLines(hwnd, s, m);
      long target = static_cast<long>(li) + ((vk == VK_UP || vk == VK_PRIOR) ? -step : step);
      // Moving past the first or last line stays on that line, where the column search below may
      // still find another index.
      target = std::clamp<long>(target, 0, static_cast<long>(lines.size()) - 1);
      POINT p = PosOf(hwnd, s, m, s.caret);
      RECT fr = FormatRect(hwnd, s);
      long row = target - static_cast<long>(s.first_line);
      // Keep the column: find the index under the same x on the target line.
      EditState probe = s;
      if (row < 0 || row >= VisibleLines(hwnd, s, m)) probe.first_line = static_cast<size_t>(target);
      row = target - static_cast<long>(probe.first_line);
      // The extra pixel puts the point inside the row instead of on its upper edge.
      size_t to = IndexAt(hwnd, probe, m, POINT{p.x, fr.top + static_cast<int>(row) * m.Height() + 1});
      MoveCaret(hwnd, s, to, shift);
      break;
    }
    case VK_DELETE:
      if (Style(hwnd) & ES_READONLY) break;
      if (shift) {
        // Sent as a message, like the clipboard keys in Char, so a subclassing window sees it.
        SendMessageA(hwnd, WM_CUT, 0, 0);
      } else if (SelMin(s) != SelMax(s)) {
        Clear(hwnd, s);
      } else if (s.caret < t.size()) {
        // Selects the next character, or a whole line break, and lets Clear remove it. The undo
        // slot is saved with this selection, so undoing brings the character back selected.
        s.anchor = s.caret + ((t[s.caret] == '\r' && s.caret + 1 < t.size() && t[s.caret + 1] == '\n') ? 2 : 1);
        Clear(hwnd, s);
      }
      break;
    case VK_INSERT:
      if (ctrl) SendMessageA(hwnd, WM_COPY, 0, 0);
      if (shift) SendMessageA(hwnd, WM_PASTE, 0, 0);
      break;
    default:
      break;
  }
}

// The clipboard keys reach the clipboard through the messages the control sends itself, so
// a window that subclasses the control can refuse them (a field that must not be copied
// drops WM_COPY and WM_CUT).
void Char(HWND hwnd, EditState& s, WPARAM ch) {
  // The control codes are handled before the read-only test, so copying and selecting all still
  // work in a read-only field; the messages that change text check the style in their own
  // handlers.
  DWORD style = Style(hwnd);
  switch (ch) {
    case 3:  // Ctrl+C
      SendMessageA(hwnd, WM_COPY, 0, 0);
      return;
    case 22:  // Ctrl+V
      SendMessageA(hwnd, WM_PASTE, 0, 0);
      return;
    case 24:  // Ctrl+X
      SendMessageA(hwnd, WM_CUT, 0, 0);
      return;
    case 26:  // Ctrl+Z
      SendMessageA(hwnd, WM_UNDO, 0, 0);
      return;
    case 1:  // Ctrl+A
      SetSel(hwnd, s, 0, -1);
      return;
    default:
      break;
  }
  if (style & ES_READONLY) {
    MessageBeep(0);
    return;
  }
  if (ch == 8) {
    if (SelMin(s) == SelMax(s)) {
      // At the start of the text there is nothing to delete, and the parent gets no notice.
      if (s.caret == 0) return;
      size_t back = (s.caret >= 2 && s.text[s.caret - 1] == '\n' && s.text[s.caret - 2] == '\r') ? 2 : 1;
      // Turns the deletion into replacing a selection that covers the previous character, or both
      // bytes of a line break.
      s.anchor = s.caret - back;
    }
    ReplaceSel(hwnd, s, std::string(), true, true);
    return;
  }
  if (ch == '\r' || ch == '\n') {
    // A single-line control swallows Enter here without a change or a beep.
    if (style & ES_MULTILINE) ReplaceSel(hwnd, s, "\r\n", true, true);
    return;
  }
  if (ch == '\t' && !(style & ES_MULTILINE)) return;
  if (ch < 32 && ch != '\t') return;
  // Filters typed characters only; pasted text goes directly to ReplaceSel and may hold other
  // characters.
  if ((style & ES_NUMBER) && (ch < '0' || ch > '9')) {
    MessageBeep(0);
    return;
  }
  ReplaceSel(hwnd, s, std::string(1, static_cast<char>(ch)), true, true);
}

void Paint(HWND hwnd, HDC dc, EditState& s) {
  DWORD style = Style(hwnd);
  bool disabled = !IsWindowEnabled(hwnd);
  // Disabled and read-only fields ask for the colours of static text, so they look different from
  // a field that accepts typing.
  UINT ctl = (disabled || (style & ES_READONLY)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
  HGDIOBJ old_font = SelectObject(dc, ControlFont(hwnd));
  HBRUSH bg = ControlColor(hwnd, dc, ctl);
  // Has to follow ControlColor, so that the grey wins over a text colour set there.
  if (disabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  RECT rc;
  GetClientRect(hwnd, &rc);
  // Covers the margins too, since WM_ERASEBKGND leaves the whole background to this function.
  FillRect(dc, &rc, bg);
  Measure m(hwnd);
  std::vector<Line> lines = Lines(hwnd, s, m);
  std::string shown = Shown(hwnd, s);
  RECT fr = FormatRect(hwnd, s);
  // Clips to the formatting rectangle sideways but to the client area below, so a last line that
  // fits only in part is still drawn.
  HRGN clip = CreateRectRgn(fr.left, fr.top, fr.right, rc.bottom);
  SelectClipRgn(dc, clip);
  SetBkMode(dc, TRANSPARENT);
  size_t sa = SelMin(s), sb = SelMax(s);
  bool show_sel = sa != sb && (s.focused || (style & ES_NOHIDESEL));
  int h = m.Height();
  COLORREF text_color = GetTextColor(dc);
  for (size_t li = s.first_line; li < lines.size(); ++li) {
    POINT p = PosOf(hwnd, s, m, lines[li].start);
    if (p.y >= rc.bottom) break;
    const Line& l = lines[li];
    m.Draw(dc, p.x, p.y, shown.data() + l.start, 0, l.end - l.start);
    if (show_sel) {
      size_t a = std::max(sa, l.start), b = std::min(sb, l.end);
      // True when the selection runs on past this line's end to a following line. A small strip is
      // then added after the text, so a selected empty line is visible as well: 4 pixels at an
      // average width of 8.
      bool through_break = sb > l.end && sa <= l.end && li + 1 < lines.size();
      if (a < b || through_break) {
        int x0 = p.x + m.Width(shown.data() + l.start, a - l.start);
        int x1 = p.x + m.Width(shown.data() + l.start, std::max(a, b) - l.start);
        if (through_break) x1 += m.AveWidth() / 2;
        RECT sr{x0, p.y, x1, p.y + h};
        FillRect(dc, &sr, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        // The selected part is drawn a second time over the highlight, at the same x as in the
        // full line.
        if (a < b) m.Draw(dc, p.x, p.y, shown.data() + l.start, a - l.start, b - l.start);
        SetTextColor(dc, text_color);
      }
    }
  }
  // The region is taken out of use before it is deleted, and the caller's font is put back before
  // the DC is returned.
  SelectClipRgn(dc, nullptr);
  DeleteObject(clip);
  SelectObject(dc, old_font);
}

void DefaultMargins(HWND hwnd, EditState& s) {
  Measure m(hwnd);
  // Half an average character, at least one pixel: a width of 7 gives 3 on each side.
  s.left_margin = s.right_margin = std::max(1, m.AveWidth() / 2);
}


// Creation, destruction, painting, sizing and the dialog code. Empty when the message is not one of them.
std::optional<LRESULT> OnLifecycle(HWND hwnd, UINT message, WPARAM /*wparam*/, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      EditState* s = StateOf<EditState>(hwnd);
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lparam);
      // The limit is raised before the initial text is cut to it, or a long multi-line text would
      // lose its end.
      if (cs && (cs->style & ES_MULTILINE)) s->limit = kMaxLimit;
      // The name may be a resource number instead of a pointer, and reading that as text would be
      // an invalid access.
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
        s->text = Normalize(hwnd, cs->lpszName);
        if (s->text.size() > s->limit) s->text.resize(s->limit);
      }
      return TRUE;
    }
    case WM_NCDESTROY:
      // The state is gone after this message, which is why handlers test IsWindow after anything
      // that can reach the parent.
      FreeState(hwnd);
      return 0;
    case WM_PAINT:
      return PaintControl(hwnd, [&](HDC dc) { Paint(hwnd, dc, *StateOf<EditState>(hwnd)); });
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (Multi(hwnd)) code |= DLGC_WANTALLKEYS;
      // Null when the dialog asks in general and not about a certain key; the full set of codes is
      // answered then.
      auto* msg = reinterpret_cast<MSG*>(lparam);
      // A multi-line field lets the dialog have Escape, and Enter unless ES_WANTRETURN.
      if (msg && Multi(hwnd) && msg->message == WM_KEYDOWN) {
        if (msg->wParam == VK_ESCAPE) code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
        if (msg->wParam == VK_RETURN && !(Style(hwnd) & ES_WANTRETURN)) code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
        // Tab is left to the dialog as well, so it can move the focus out of a multi-line field.
        if (msg->wParam == VK_TAB) code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
      }
      return code;
    }
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    default:
      return std::nullopt;
  }
}

// The font and the whole text. Empty when the message is not one of them.
std::optional<LRESULT> OnTextMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETFONT: {
      EditState* s = StateOf<EditState>(hwnd);
      s->font = reinterpret_cast<HFONT>(wparam);
      // A new font resets both margins, including any set earlier by EM_SETMARGINS, so a program
      // has to set its own after the font.
      DefaultMargins(hwnd, *s);
      if (s->focused) {
        Measure m(hwnd);
        // The caret's height comes from the font, so it must be made anew; a new caret starts
        // hidden and needs ShowCaret.
        CreateCaret(hwnd, nullptr, 1, m.Height());
        ShowCaret(hwnd);
        PlaceCaret(hwnd, *s);
      }
      if (lparam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(StateOf<EditState>(hwnd)->font);
    case WM_SETTEXT: {
      EditState* s = StateOf<EditState>(hwnd);
      const char* text = reinterpret_cast<const char*>(lparam);
      s->text = Normalize(hwnd, text ? text : "");
      bool cut = s->text.size() > s->limit;
      if (cut) s->text.resize(s->limit);
      // Set to zero before Changed runs, because the old caret may lie beyond the end of the new
      // text.
      s->anchor = s->caret = 0;
      s->scroll_x = 0;
      s->first_line = 0;
      s->modified = false;
      s->can_undo = false;
      // Only a single-line control tells its parent about text set by the program.
      Changed(hwnd, *s, !Multi(hwnd));
      if (cut && IsWindow(hwnd)) NotifyParent(hwnd, EN_MAXTEXT);
      return TRUE;
    }
    case WM_GETTEXT: {
      EditState* s = StateOf<EditState>(hwnd);
      auto* out = reinterpret_cast<char*>(lparam);
      if (!out || wparam == 0) return 0;
      // wparam counts the terminator: a buffer of 5 and a text of 8 give 4 characters and a zero,
      // and 4 is returned.
      size_t n = std::min<size_t>(s->text.size(), wparam - 1);
      std::memcpy(out, s->text.data(), n);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(StateOf<EditState>(hwnd)->text.size());
    default:
      return std::nullopt;
  }
}

// Gaining and losing the keyboard focus: the caret and the parent's notice. Empty when the message is not one of them.
std::optional<LRESULT> OnFocusMessage(HWND hwnd, UINT message, WPARAM /*wparam*/, LPARAM /*lparam*/) {
  switch (message) {
    case WM_SETFOCUS: {
      EditState* s = StateOf<EditState>(hwnd);
      // Must be set before PlaceCaret, which does nothing without the focus.
      s->focused = true;
      Measure m(hwnd);
      CreateCaret(hwnd, nullptr, 1, m.Height());
      PlaceCaret(hwnd, *s);
      ShowCaret(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      NotifyParent(hwnd, EN_SETFOCUS);
      return 0;
    }
    case WM_KILLFOCUS: {
      EditState* s = StateOf<EditState>(hwnd);
      s->focused = false;
      HideCaret(hwnd);
      DestroyCaret();
      // Repaints because the selection is hidden without the focus unless ES_NOHIDESEL is set.
      InvalidateRect(hwnd, nullptr, TRUE);
      NotifyParent(hwnd, EN_KILLFOCUS);
      return 0;
    }
    default:
      return std::nullopt;
  }
}

// Keys, characters and the mouse. Empty when the message is not one of them.
std::optional<LRESULT> OnInput(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_KEYDOWN:
      KeyDown(hwnd, *StateOf<EditState>(hwnd), wparam);
      return 0;
    case WM_CHAR:
      Char(hwnd, *StateOf<EditState>(hwnd), wparam);
      return 0;
    case WM_LBUTTONDOWN: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      // Taking the focus sends notices to the parent, which may destroy the control, so the state
      // is fetched only after this test.
      if (!IsWindow(hwnd)) return 0;
      EditState* s = StateOf<EditState>(hwnd);
      Measure m(hwnd);
      size_t at = IndexAt(hwnd, *s, m, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      MoveCaret(hwnd, *s, at, (wparam & MK_SHIFT) != 0);
      s->dragging = true;
      SetCapture(hwnd);
      return 0;
    }
    case WM_MOUSEMOVE: {
      EditState* s = StateOf<EditState>(hwnd);
      if (!s->dragging) return 0;
      Measure m(hwnd);
      MoveCaret(hwnd, *s, IndexAt(hwnd, *s, m, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}), true);
      return 0;
    }
    case WM_LBUTTONUP: {
      EditState* s = StateOf<EditState>(hwnd);
      if (s->dragging) {
        // Cleared first, so the capture message that the release brings finds the drag already
        // over.
        s->dragging = false;
        ReleaseCapture();
      }
      return 0;
    }
    case WM_CAPTURECHANGED:
      // If the capture goes elsewhere, the button-up may never arrive here, and later mouse moves
      // would go on extending the selection.
      StateOf<EditState>(hwnd)->dragging = false;
      return 0;
    case WM_LBUTTONDBLCLK: {
      EditState* s = StateOf<EditState>(hwnd);
      // Starts from the caret that the first click placed. In "one two" a caret at 5 selects 4 to
      // 7; between two blanks nothing is selected.
      size_t a = s->caret, b = s->caret;
      while (a > 0 && IsWordChar(s->text[a - 1])) --a;
      while (b < s->text.size() && IsWordChar(s->text[b])) ++b;
      SetSel(hwnd, *s, static_cast<long>(a), static_cast<long>(b));
      return 0;
    }
    default:
      return std::nullopt;
  }
}

// The selection, replacing it, the text limit, the modified flag, margins and the formatting rectangle. Empty when the message is not one of them.
std::optional<LRESULT> OnSelectionMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case EM_GETSEL: {
      EditState* s = StateOf<EditState>(hwnd);
      size_t a = SelMin(*s), b = SelMax(*s);
      if (wparam) *reinterpret_cast<DWORD*>(wparam) = static_cast<DWORD>(a);
      if (lparam) *reinterpret_cast<DWORD*>(lparam) = static_cast<DWORD>(b);
      // Each half of the result has only 16 bits, so larger positions read 65535; the two pointers
      // receive the positions in full.
      return MAKELRESULT(std::min<size_t>(a, 0xFFFF), std::min<size_t>(b, 0xFFFF));
    }
    case EM_SETSEL:
      // The casts through int bring back the sign, so -1 passed as 0xFFFFFFFF still means "none"
      // or "to the end" in SetSel.
      SetSel(hwnd, *StateOf<EditState>(hwnd), static_cast<long>(static_cast<int>(wparam)),
             static_cast<long>(static_cast<int>(lparam)));
      return 0;
    case EM_REPLACESEL: {
      const char* text = reinterpret_cast<const char*>(lparam);
      // Works on read-only fields too, as it is the program that asks. A null text deletes the
      // selection, and a nonzero wparam makes the change undoable.
      ReplaceSel(hwnd, *StateOf<EditState>(hwnd), text ? text : "", wparam != 0, true);
      return 0;
    }
    case EM_LIMITTEXT: {
      EditState* s = StateOf<EditState>(hwnd);
      // Zero means the largest limit. Text already longer is not cut; it just leaves no room for
      // more.
      s->limit = wparam == 0 ? kMaxLimit : std::min<size_t>(wparam, kMaxLimit);
      return 0;
    }
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(StateOf<EditState>(hwnd)->limit);
    case EM_GETMODIFY:
      return StateOf<EditState>(hwnd)->modified ? TRUE : FALSE;
    case EM_SETMODIFY:
      StateOf<EditState>(hwnd)->modified = wparam != 0;
      return 0;
    case EM_SETMARGINS: {
      EditState* s = StateOf<EditState>(hwnd);
      if (LOWORD(lparam) == EC_USEFONTINFO || HIWORD(lparam) == EC_USEFONTINFO) {
        int l = s->left_margin, r = s->right_margin;
        // Computes both margins from the font, then puts back the side that the flags did not ask
        // for.
        DefaultMargins(hwnd, *s);
        if (!(wparam & EC_LEFTMARGIN)) s->left_margin = l;
        if (!(wparam & EC_RIGHTMARGIN)) s->right_margin = r;
      } else {
        if (wparam & EC_LEFTMARGIN) s->left_margin = static_cast<short>(LOWORD(lparam));
        if (wparam & EC_RIGHTMARGIN) s->right_margin = static_cast<short>(HIWORD(lparam));
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case EM_GETMARGINS: {
      EditState* s = StateOf<EditState>(hwnd);
      return MAKELRESULT(s->left_margin, s->right_margin);
    }
    case EM_GETRECT: {
      if (lparam) *reinterpret_cast<RECT*>(lparam) = FormatRect(hwnd, *StateOf<EditState>(hwnd));
      return 0;
    }
    case EM_SETRECT:
    case EM_SETRECTNP: {
      EditState* s = StateOf<EditState>(hwnd);
      if (lparam) {
        s->format = *reinterpret_cast<const RECT*>(lparam);
        s->has_rect = true;
      } else {
        // A null rectangle returns to the client area less the margins.
        s->has_rect = false;
      }
      if (message == EM_SETRECT) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    default:
      return std::nullopt;
  }
}

// Lines, scrolling and the mapping between characters and positions. Empty when the message is not one of them.
std::optional<LRESULT> OnLineMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case EM_GETLINECOUNT: {
      EditState* s = StateOf<EditState>(hwnd);
      Measure m(hwnd);
      return static_cast<LRESULT>(Lines(hwnd, *s, m).size());
    }
    case EM_LINEINDEX:
    case EM_LINELENGTH:
    case EM_LINEFROMCHAR:
    case EM_GETLINE: {
      EditState* s = StateOf<EditState>(hwnd);
      Measure m(hwnd);
      std::vector<Line> lines = Lines(hwnd, *s, m);
      long arg = static_cast<long>(static_cast<int>(wparam));
      if (message == EM_LINEINDEX) {
        // A negative argument means the caret's line; a line past the last one answers -1.
        size_t li = arg < 0 ? LineOf(lines, s->caret) : static_cast<size_t>(arg);
        return li < lines.size() ? static_cast<LRESULT>(lines[li].start) : -1;
      }
      if (message == EM_LINEFROMCHAR) {
        size_t idx = arg < 0 ? SelMin(*s) : std::min<size_t>(static_cast<size_t>(arg), s->text.size());
        return static_cast<LRESULT>(LineOf(lines, idx));
      }
      if (message == EM_LINELENGTH) {
        // The argument is a character index, not a line number, and the answer is the length of
        // the line that holds it, without its break.
        size_t idx = arg < 0 ? s->caret : std::min<size_t>(static_cast<size_t>(arg), s->text.size());
        const Line& l = lines[LineOf(lines, idx)];
        return static_cast<LRESULT>(l.end - l.start);
      }
      // EM_GETLINE: the buffer's first word holds its size; no terminator is written.
      auto* buf = reinterpret_cast<char*>(lparam);
      size_t li = Multi(hwnd) ? static_cast<size_t>(std::max(arg, 0L)) : 0;
      if (!buf || li >= lines.size()) return 0;
      WORD room;
      // Read out before the copy below overwrites it, and by memcpy because the caller's buffer
      // need not be aligned.
      std::memcpy(&room, buf, sizeof room);
      const Line& l = lines[li];
      size_t n = std::min<size_t>(l.end - l.start, room);
      std::memcpy(buf, s->text.data() + l.start, n);
      return static_cast<LRESULT>(n);
    }
    case EM_GETFIRSTVISIBLELINE: {
      EditState* s = StateOf<EditState>(hwnd);
      if (Multi(hwnd)) return static_cast<LRESULT>(s->first_line);
      Measure m(hwnd);
      std::string shown = Shown(hwnd, *s);
      // For a single-line control the answer is the number of characters scrolled wholly off the
      // left: at 8 pixels each and a scroll_x of 20 it is 2.
      size_t i = 0;
      while (i < shown.size() && m.Width(shown.data(), i + 1) <= s->scroll_x) ++i;
      return static_cast<LRESULT>(i);
    }
    case EM_LINESCROLL: {
      EditState* s = StateOf<EditState>(hwnd);
      if (!Multi(hwnd)) return FALSE;
      Measure m(hwnd);
      long lines = static_cast<long>(Lines(hwnd, *s, m).size());
      // lparam is a signed count of lines, and the last line may become the top one. The caret
      // keeps its index and may end up out of view.
      long first = std::clamp<long>(static_cast<long>(s->first_line) + static_cast<int>(lparam), 0, lines - 1);
      s->first_line = static_cast<size_t>(first);
      s->scroll_x = std::max(0, s->scroll_x + static_cast<int>(wparam) * m.AveWidth());
      InvalidateRect(hwnd, nullptr, TRUE);
      PlaceCaret(hwnd, *s);
      return TRUE;
    }
    case EM_SCROLLCARET: {
      EditState* s = StateOf<EditState>(hwnd);
      ScrollToCaret(hwnd, *s);
      InvalidateRect(hwnd, nullptr, TRUE);
      PlaceCaret(hwnd, *s);
      return TRUE;
    }
    case EM_POSFROMCHAR: {
      EditState* s = StateOf<EditState>(hwnd);
      // An index equal to the length is valid and gives the position after the last character.
      if (wparam > s->text.size()) return -1;
      Measure m(hwnd);
      POINT p = PosOf(hwnd, *s, m, wparam);
      return MAKELRESULT(p.x, p.y);
    }
    case EM_CHARFROMPOS: {
      EditState* s = StateOf<EditState>(hwnd);
      Measure m(hwnd);
      POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      size_t idx = IndexAt(hwnd, *s, m, p);
      std::vector<Line> lines = Lines(hwnd, *s, m);
      return MAKELRESULT(std::min<size_t>(idx, 0xFFFF), LineOf(lines, idx));
    }
    default:
      return std::nullopt;
  }
}

// Read-only and password modes, undo and the clipboard. Empty when the message is not one of them.
std::optional<LRESULT> OnEditOperation(HWND hwnd, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
  switch (message) {
    case EM_SETREADONLY: {
      DWORD style = Style(hwnd);
      style = wparam ? (style | ES_READONLY) : (style & ~static_cast<DWORD>(ES_READONLY));
      // The window style is the only place this mode is kept, so every later Style check sees it
      // at once.
      SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(style));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case EM_SETPASSWORDCHAR: {
      EditState* s = StateOf<EditState>(hwnd);
      DWORD style = Style(hwnd);
      if (wparam) {
        s->password = static_cast<char>(wparam);
        style |= ES_PASSWORD;
      } else {
        // Clearing the style is what shows the text again; the mask character stays stored but
        // unused.
        style &= ~static_cast<DWORD>(ES_PASSWORD);
      }
      SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(style));
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case EM_GETPASSWORDCHAR:
      return (Style(hwnd) & ES_PASSWORD) ? static_cast<unsigned char>(StateOf<EditState>(hwnd)->password) : 0;
    case EM_CANUNDO:
      return StateOf<EditState>(hwnd)->can_undo ? TRUE : FALSE;
    case EM_UNDO:
    case WM_UNDO: {
      EditState* s = StateOf<EditState>(hwnd);
      // Undo itself does not look at the read-only style, so it has to be refused here.
      if (!s->can_undo || (Style(hwnd) & ES_READONLY)) return FALSE;
      Undo(hwnd, *s);
      return TRUE;
    }
    case EM_EMPTYUNDOBUFFER:
      StateOf<EditState>(hwnd)->can_undo = false;
      return 0;
    case WM_CUT: {
      EditState* s = StateOf<EditState>(hwnd);
      // Password fields are refused as a whole: Copy would do nothing there, and Clear would then
      // delete text that is not on the clipboard.
      if (Style(hwnd) & (ES_READONLY | ES_PASSWORD)) return 0;
      Copy(hwnd, *s);
      Clear(hwnd, *s);
      return 0;
    }
    case WM_COPY:
      Copy(hwnd, *StateOf<EditState>(hwnd));
      return 0;
    case WM_PASTE:
      Paste(hwnd, *StateOf<EditState>(hwnd));
      return 0;
    case WM_CLEAR:
      Clear(hwnd, *StateOf<EditState>(hwnd));
      return 0;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Offers the message to each group in turn and stops at the first that answers. An empty optional
// means "not mine", whereas 0 is a real answer, so a handler must not return 0 for a message it
// does not know. No message appears in two groups, so their order does not matter.
LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  using Step = std::optional<LRESULT> (*)(HWND, UINT, WPARAM, LPARAM);
  static constexpr Step kSteps[] = {OnLifecycle, OnTextMessage, OnFocusMessage, OnInput, OnSelectionMessage,
                                    OnLineMessage, OnEditOperation};
  for (Step step : kSteps) {
    if (std::optional<LRESULT> result = step(hwnd, message, wparam, lparam)) return *result;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

}  // namespace vell::user

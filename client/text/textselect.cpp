// The text pane's hit testing, selection and mouse: points to offsets and back, the
// selection and its caret moves, word and paragraph bounds, clicks with their counting,
// tracking while the button is held (with automatic scrolling past the view's edges) and
// the cursor shape.
#include <algorithm>
#include <cstdlib>

#include "client/graphics/dragdrop.h"
#include "client/objects/drawport.h"
#include "client/text/findreplace.h"
#include "client/text/textpane.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"

namespace {

// The same id starts the timer in Click and stops it in EndTracking; the two must stay equal or
// the timer keeps running after the release.
constexpr UINT_PTR kTrackTimer = 0x7E51;
constexpr UINT kTrackInterval = 50;  // milliseconds between automatic scroll steps
constexpr int32_t kDragDistance = 8;
// Slack in pixels when deciding whether a line reaches the side of the text rectangle, for hit
// testing and for the cursor.
constexpr int32_t kEdge = 2;

// Null gives -1, so callers can compare the result with a class constant without testing the
// pointer first.
int32_t ClassOf(CPropertyRoot* o) { return o != nullptr ? o->GetClassID() : -1; }

bool IsBreakLike(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == 0x0C; }

}  // namespace

int32_t CTextPane::LineIndexAt(int32_t offset) const {
  const std::vector<LineRecord>& lines = doc_.Lines();
  if (lines.empty()) return -1;
  auto at = std::upper_bound(lines.begin(), lines.end(), offset,
                             [](int32_t o, const LineRecord& l) { return o < l.Of; });
  if (at == lines.begin()) return 0;
  return int32_t(at - lines.begin()) - 1;
}

// A line of -1 marks a position as not valid. The offsets are left alone, so the selection itself
// survives while its line numbers and coordinates are worked out again on demand.
void CTextPane::ResetPositionCaches() {
  anchor_.line = -1;
  active_.line = -1;
  lastHit_.line = -1;
}

// Fails only for a null out or an empty line table. An offset where one line ends and the next
// starts names two places on screen; endOfLine chooses between them: nonzero is the end of the
// upper line, zero the start of the lower.
int32_t CTextPane::PositionAtOffset(int32_t offset, int32_t endOfLine, TextPosition* out) {
  if (out == nullptr) return 0;
  const int32_t length = doc_.TextLength();
  // A remembered position spares the layout work. These entries hold line numbers and coordinates,
  // so they must be reset with ResetPositionCaches when the line table is replaced.
  for (const TextPosition* cached : {&lastHit_, &anchor_, &active_}) {
    if (cached->line >= 0 && cached->offset == offset && cached->endOfLine == endOfLine && cached != out) {
      *out = *cached;
      return 1;
    }
  }
  const std::vector<LineRecord>& lines = doc_.Lines();
  if (lines.empty()) return 0;
  int32_t eol = endOfLine;
  // The end of the text counts as the end of the last line, unless the carriage return test below
  // takes that back.
  if (offset >= length) {
    offset = length;
    eol = 1;
  }
  if (offset < 0) offset = 0;
  // After a carriage return in text the caret belongs at the start of the next line, never at the
  // end of the line just closed. With "ab\r" and lines starting at 0 and 3, offset 3 gives the
  // second line even when the caller asks for the end of a line.
  if (offset > 0 && doc_.Text()[size_t(offset) - 1] == '\r') {
    const CStyle* before = doc_.Styles().GetStyleAt(offset - 1, true);
    if (before == nullptr || ClassOf(const_cast<CStyle*>(before)) == kClassTextStyle) eol = 0;
  }
  int32_t index = LineIndexAt(offset);
  if (eol && index > 0 && lines[size_t(index)].Of == offset) --index;
  const LineRecord& line = lines[size_t(index)];
  // A line stores no length here: it runs to the start of the next line, and the last one to the
  // end of the text.
  const int32_t next = size_t(index) + 1 < lines.size() ? lines[size_t(index) + 1].Of : length;
  InitPosition(out);
  out->offset = offset;
  out->line = index;
  out->paragraph = line.Idx;
  out->lineStart = line.Of;
  out->lineCount = next - line.Of;
  out->h = layout_->XOfOffset(size_t(index), offset);
  out->v = line.top;
  out->top = line.top;
  out->left = line.left;
  out->bottom = line.bottom;
  out->right = line.right;
  out->lineAscent = line.As;
  out->styleAscent = line.As;
  out->caretHeight = line.bottom - line.top;
  // The caret is as tall as the text at it, on the line's baseline.
  CStyle* style = layout_->StyleAt(offset > line.Of ? offset - 1 : offset, nullptr, nullptr, nullptr);
  if (ClassOf(style) == kClassTextStyle) {
    TextMetrics m{};
    if (static_cast<CTextStyle*>(style)->GetMetrics(&m) != 0) {
      // Both values are capped by those of the line, so a caret next to tall text cannot stick out
      // of its line.
      out->styleAscent = std::min<int32_t>(m.ascent, line.As);
      out->caretHeight = std::min(out->caretHeight, m.ascent + m.descent + m.leading);
    }
  }
  out->align = line.Sh;
  out->flags = line.Fg;
  out->distance = out->h - (line.left + line.Sh);
  // The flag is kept only at the end of a line that is not empty; anywhere else it is stored as 0,
  // since there is no second place to tell apart.
  out->endOfLine = offset != line.Of && offset == next ? eol : 0;
  lastHit_ = *out;
  return 1;
}

// The point is in document coordinates. The search takes the first line that ends below the point
// and accepts its x, asks the layout for the offset there, and lets PositionAtOffset fill in the
// rest.
int32_t CTextPane::PositionAtPoint(POINT doc, TextPosition* out) {
  if (out == nullptr) return 0;
  for (const TextPosition* cached : {&lastHit_, &anchor_, &active_}) {
    // PositionAtOffset stores the top of the line in v, so this matches only a point lying exactly
    // on that top and at the same x.
    if (cached->line >= 0 && cached->h == doc.x && cached->v == doc.y && cached != out) {
      *out = *cached;
      return 1;
    }
  }
  const std::vector<LineRecord>& lines = doc_.Lines();
  if (lines.empty()) return 0;
  size_t index = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const LineRecord& l = lines[i];
    if (doc.y >= l.bottom) continue;
    // A line that reaches the side of the text rectangle also takes points beyond that side, so a
    // click in the margin lands on it. A narrower line takes only points within its own sides, and
    // the search goes on to the lines after it.
    const bool rightOk = doc.x <= l.right || l.right >= textRect_.right - kEdge;
    const bool leftOk = doc.x >= l.left || l.left <= textRect_.left + kEdge;
    if (rightOk && leftOk) {
      index = i;
      break;
    }
  }
  // Below the last line, or when no line accepts the point, the last line is used, so a point
  // always gets an offset once there are lines.
  if (index == lines.size()) index = lines.size() - 1;
  const LineRecord& line = lines[index];
  const int32_t length = doc_.TextLength();
  const int32_t next = index + 1 < lines.size() ? lines[index + 1].Of : length;
  int32_t x = 0;
  int32_t offset = layout_->OffsetAtX(index, doc.x, &x);
  // A click right of a line's carriage return lands before it.
  if (offset > line.Of && offset == next && offset > 0 && doc_.Text()[size_t(offset) - 1] == '\r') {
    CStyle* before = layout_->StyleAt(offset - 1, nullptr, nullptr, nullptr);
    if (ClassOf(before) == kClassTextStyle) {
      --offset;
      x = layout_->XOfOffset(index, offset);
    }
  }
  // Past the start of the line the end-of-line side is asked for, so a click at the end of a
  // wrapped line stays on that line instead of jumping to the start of the next. PositionAtOffset
  // drops the flag when the offset is in the middle.
  const int32_t eol = offset != line.Of ? 1 : 0;
  if (PositionAtOffset(offset, eol, out) == 0) return 0;
  out->h = x;
  out->distance = x - (line.left + line.Sh);
  lastHit_ = *out;
  return 1;
}

// Takes a point relative to the pane and adds the scroll position to get document coordinates.
// Returns -1 when there are no lines.
int32_t CTextPane::OffsetAtPoint(POINT pane) {
  TextPosition p{};
  InitPosition(&p);
  if (PositionAtPoint(POINT{pane.x + viewRect.left, pane.y + viewRect.top}, &p) == 0) return -1;
  return p.offset;
}

// The reverse of OffsetAtPoint, giving the top of the line at the offset. A failure returns (0,
// 0), which a caller cannot tell from a real point.
POINT CTextPane::PointAtOffset(int32_t offset) {
  TextPosition p{};
  InitPosition(&p);
  if (PositionAtOffset(offset, 0, &p) == 0) return POINT{0, 0};
  return POINT{p.h - viewRect.left, p.v - viewRect.top};
}

// The anchor may lie after the active end when the selection was made backwards; callers get the
// two in order. Either pointer may be null.
void CTextPane::GetSelection(int32_t* start, int32_t* end) {
  const int32_t a = anchor_.offset, b = active_.offset;
  if (start != nullptr) *start = std::min(a, b);
  if (end != nullptr) *end = std::max(a, b);
}

void CTextPane::SetSelection(int32_t start, int32_t end) { SetSelectionFull(start, end, 0, 0, true); }

// The order matters here. The Caret(1) call and the saved offsets need the old selection, so they
// come before anchor_ and active_ are replaced, and UpdateCurrentObject comes last because it
// reads the new one.
void CTextPane::StoreSelection(const TextPosition& anchor, const TextPosition& focus, bool redraw) {
  const int32_t oldA = anchor_.offset, oldB = active_.offset;
  const bool wasCaret = oldA == oldB;
  const bool isCaret = anchor.offset == focus.offset;
  if (wasCaret && (!isCaret || focus.offset != active_.offset || focus.endOfLine != active_.endOfLine)) Caret(1);
  anchor_ = anchor;
  active_ = focus;
  // currentObject_ still belongs to the old selection at this point, so leaving a selected picture
  // is drawn even when the caller asked for no redraw.
  if (redraw || ClassOf(currentObject_) == kClassBodyPicture) DrawSelectionChange(oldA, oldB, anchor.offset, focus.offset);
  if (isCaret && redraw) Caret(0);
  UpdateCurrentObject();
  // Works as a one-time request: the next stored selection sets the goal column from its active
  // end and clears the flag. Vertical moves don't raise it, so they keep aiming at the old column
  // across short lines.
  if (keepGoal_) {
    goalColumn_ = active_.h;
    keepGoal_ = 0;
  }
}

// Both offsets are clamped to the text, so callers may pass values past the end. The focus may lie
// before the anchor.
void CTextPane::SetSelectionFull(int32_t anchor, int32_t focus, int32_t anchorEol, int32_t activeEol, bool redraw) {
  const int32_t length = doc_.TextLength();
  anchor = std::clamp(anchor, 0, length);
  focus = std::clamp(focus, 0, length);
  TextPosition a{}, b{};
  InitPosition(&a);
  InitPosition(&b);
  a.offset = anchor;
  b.offset = focus;
  // While a run of edits defers its layout the positions wait for it (line -1: not valid).
  if (!deferReflow_) {
    if (PositionAtOffset(anchor, anchorEol, &a) == 0) a.offset = anchor;
    if (PositionAtOffset(focus, activeEol, &b) == 0) b.offset = focus;
  }
  // The sides the caller asked for replace the ones PositionAtOffset worked out, so a later
  // extension passes on the same values.
  a.endOfLine = anchorEol;
  b.endOfLine = activeEol;
  StoreSelection(a, b, redraw);
}

void CTextPane::SelectAllText() {
  SetSelection(0, doc_.TextLength());
  RevealSelection();
}

void CTextPane::SelectAllNoReveal() { SetSelection(0, doc_.TextLength()); }

// An object is current only when a selection that is not empty lies within a single object run.
// With an object run from 5 to 6, selecting 5 to 6 makes it current and selecting 5 to 7 does not.
void CTextPane::UpdateCurrentObject() {
  int32_t start = 0, end = 0;
  GetSelection(&start, &end);
  currentObject_ = nullptr;
  if (start == end) return;
  int32_t runStart = 0;
  CStyleRun* run = doc_.Styles().FindRun(start, true, &runStart);
  if (run != nullptr && run->object_ != nullptr && runStart <= start && runStart + run->Length() >= end) {
    currentObject_ = run->object_;
  }
}

// An offset inside a run that is not text moves to the run's start (back) or end (forward).
int32_t CTextPane::SnapOutOfObject(int32_t offset, bool forward) {
  int32_t start = 0;
  CStyleRun* run = doc_.Styles().FindRun(offset, false, &start);
  // The edges of a run count as outside it. For an object run from 10 to 14, offset 12 moves to 10
  // or 14, while 10 and 14 stay as they are.
  if (run == nullptr || offset <= start || offset >= start + run->Length()) return offset;
  if (run->style_ == nullptr || ClassOf(run->style_) == kClassTextStyle) return offset;
  return forward ? start + run->Length() : start;
}

// ---- Words and paragraphs ----

bool CTextPane::IsSpellingWordChar(uint8_t c) {
  // NUL counts as a word character here but not in IsWordChar, and the plain apostrophe 0x27 the
  // other way round. NextCheckWord takes both into account with tests of its own.
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0x8A || c == 0x8C ||
         c == 0x92 || c == 0x9A || c == 0x9C || c == 0x9F || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
         c >= 0xF8 || c == 0;
}

// The apostrophe is included, so the whole word test in CanChangeText refuses "don" inside
// "don't".
bool CTextPane::IsWordChar(uint8_t c) {
  return c == 0x27 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0x8A ||
         c == 0x8C || c == 0x92 || c == 0x9A || c == 0x9C || c == 0x9F || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
}

// Steps over runs of spaces and runs of other characters. With skipSpaces a run of spaces is
// passed together with the run after it. In "ab  cd", going forward with skipSpaces, 0 gives 2 and
// 2 gives 6; without it 2 gives 4. The spelling flag makes punctuation end a word too; otherwise
// only control characters do.
int32_t CTextPane::WordBounds(int32_t offset, bool backward, bool skipSpaces, bool spelling) {
  const std::vector<uint8_t>& t = doc_.Text();
  const int32_t length = int32_t(t.size());
  offset = std::clamp(offset, 0, length);
  const auto isSpace = [](uint8_t c) { return c == ' '; };
  const auto ends = [&](uint8_t c) { return spelling ? (!IsSpellingWordChar(c) && c != ' ') : c < 0x20; };
  if (!backward) {
    if (offset >= length) return length;
    int32_t i = offset;
    for (;;) {
      const uint8_t first = t[size_t(i)];
      const bool cls = isSpace(first);
      ++i;
      // A character that ends words forms a step of its own, so two carriage returns in a row take
      // two steps.
      if (!ends(first)) {
        while (i < length && isSpace(t[size_t(i)]) == cls && !ends(t[size_t(i)])) ++i;
      }
      if (!skipSpaces || i >= length || !isSpace(t[size_t(i) - 1])) break;
    }
    return std::min(i, length);
  }
  if (offset == 0) return 0;
  // An offset already at the start of a word stays there, so a double click just before a word
  // selects that word and not the space in front of it.
  if (!skipSpaces && offset < length && IsBreakLike(t[size_t(offset) - 1]) && !IsBreakLike(t[size_t(offset)])) {
    return offset;
  }
  int32_t i = offset;
  for (;;) {
    const uint8_t last = t[size_t(i) - 1];
    const bool cls = isSpace(last);
    --i;
    if (!ends(last)) {
      while (i > 0 && isSpace(t[size_t(i) - 1]) == cls && !ends(t[size_t(i) - 1])) --i;
    }
    if (!skipSpaces || i <= 0 || !isSpace(t[size_t(i)])) break;
  }
  return std::max(i, 0);
}

// Widens the range in place to whole paragraphs; a line whose Idx is 0 begins one. Out of range
// input or an empty line table leaves both values untouched.
void CTextPane::ParagraphBounds(int32_t* start, int32_t* end) {
  const int32_t length = doc_.TextLength();
  if (start == nullptr || end == nullptr || *start < 0 || *end < 0 || *start > length || *end > length) return;
  const std::vector<LineRecord>& lines = doc_.Lines();
  if (lines.empty()) return;
  int32_t i = LineIndexAt(*start);
  while (i > 0 && lines[size_t(i)].Idx != 0) --i;
  *start = lines[size_t(i)].Of;
  // An end lying exactly on a paragraph start belongs to that paragraph. With paragraphs at 0, 10
  // and 20, the range 3 to 10 becomes 0 to 20.
  int32_t j = LineIndexAt(*end);
  int32_t e = length;
  for (size_t k = size_t(j) + 1; k < lines.size(); ++k) {
    if (lines[k].Idx == 0 && lines[k].Of > *end - (*end > *start ? 0 : -1)) {
      e = lines[k].Of;
      break;
    }
  }
  *end = e;
}

// ---- Caret moves ----

void CTextPane::MoveCaret(int32_t direction, bool extend) {
  const int32_t length = doc_.TextLength();
  // Directions 0 to 5 go back and 6 to 11 forward, in the same order: character, word, line edge,
  // line up or down, page, whole text.
  const bool forward = direction >= 6;
  // Without extending, the move starts from the end of the selection that lies in its direction.
  // With 3 to 7 selected, a step left starts from 3 and lands on 2, and a step right starts from 7
  // and lands on 8.
  if (!extend && HasSelection()) {
    const bool activeAfter = active_.offset > anchor_.offset;
    if (activeAfter != forward) std::swap(anchor_, active_);
  }
  TextPosition from = active_;
  // The stored position has no valid line after a reset of the caches or a deferred layout, and
  // the vertical moves need its top and bottom.
  if (from.line < 0) (void)PositionAtOffset(active_.offset, active_.endOfLine, &from);
  int32_t offset = from.offset;
  int32_t eol = 0;
  const int32_t goal = goalColumn_;
  const auto skipObjects = [&](int32_t v, int32_t step) {
    // Up and down step over rules and page breaks, 8 pixels at a time.
    TextPosition p{};
    InitPosition(&p);
    // The limit stops the search after 2000 pixels, so a long stack of rules or page breaks cannot
    // hold it forever; the last place tried is then used.
    for (int32_t moved = 0; moved <= 2000; moved += 8) {
      (void)PositionAtPoint(POINT{goal, v}, &p);
      CStyle* style = layout_->StyleAt(p.offset, nullptr, nullptr, nullptr);
      const int32_t kind = ClassOf(style);
      if ((kind != kClassRuleStyle && kind != kClassPageBreakStyle) || (p.flags & (kLineRule | kLineFF)) == 0) break;
      v += step;
    }
    return p;
  };
  switch (direction) {
    case 0: offset = SnapOutOfObject(std::max(0, offset - 1), false); break;
    case 1: offset = WordBounds(offset, true, true, false); break;
    case 2: offset = from.lineStart >= 0 ? from.lineStart : offset; break;
    case 3:
      if (from.line <= 0) {
        offset = 0;
      } else {
        offset = skipObjects(from.top - 1, -8).offset;
      }
      break;
    case 4: {
      // A page is the view height less 10 pixels, so a little of the old page stays visible. With
      // a view of 400 and a line top at 1000, the target is 610, and the view scrolls by the same
      // 390.
      const int32_t v = from.top - ViewHeight() + 10;
      if (v < 6) {
        offset = 0;
      } else {
        offset = skipObjects(v, -8).offset;
      }
      ScrollToDoc(viewRect.top - (ViewHeight() - 10), true);
      break;
    }
    case 5: offset = 0; break;
    case 6: offset = SnapOutOfObject(std::min(length, offset + 1), true); break;
    case 7: offset = WordBounds(offset, false, true, false); break;
    case 8: {
      const int32_t end = from.lineStart + std::max(from.lineCount, 0);
      offset = end;
      // The caret stops before the carriage return; after it, it would be on the next line. On a
      // wrapped line there is none, and eol keeps the caret at the end of this line.
      if (end > from.lineStart && end <= length && doc_.Text()[size_t(end) - 1] == '\r') --offset;
      eol = 1;
      break;
    }
    case 9: {
      const std::vector<LineRecord>& lines = doc_.Lines();
      if (from.line < 0 || size_t(from.line) + 1 >= lines.size()) {
        offset = length;
      } else {
        offset = skipObjects(from.bottom, 8).offset;
      }
      break;
    }
    case 10: {
      const int32_t v = from.bottom + ViewHeight() - 10;
      if (v >= DocumentHeight() - 6) {
        offset = length;
      } else {
        offset = skipObjects(v, 8).offset;
      }
      ScrollToDoc(viewRect.top + ViewHeight() - 10, true);
      break;
    }
    case 11: offset = length; break;
    default: return;
  }
  // Horizontal moves ask for a new goal column; line and page moves keep the one they are
  // following.
  if (direction != 3 && direction != 4 && direction != 9 && direction != 10) keepGoal_ = 1;
  runAffinity_ = (direction <= 2 && !extend) ? 1 : 0;
  // Word, line and page moves can land inside an object run as well, so the result is snapped once
  // more to the side the move is heading for.
  offset = SnapOutOfObject(offset, forward);
  if (extend) {
    SetSelectionFull(anchor_.offset, offset, anchor_.endOfLine, eol, true);
  } else {
    SetSelectionFull(offset, offset, eol, eol, true);
  }
  RevealSelection();
  Caret(0);
}

// ---- Mouse ----

void CTextPane::PrepareForInput() {
  if (compositionStart_ >= 0) EndComposition();
  CloseToolWindows();
  replaceEnabled_ = 0;
  // HasToolWindows asks whether the find window is aimed at this pane, so clicking or typing here
  // brings that to this pane.
  SetFindTarget(this);
  ClearLinkStatus();
  if (selectionOutlined_) {
    selectionOutlined_ = 0;
    OutlineSelection(false);
  }
}

// Takes document coordinates, unlike TrackMouse, which takes pane coordinates; click_ keeps both,
// downPoint in the document and mouse in the pane.
void CTextPane::Click(POINT local) {
  HideCaret();
  PrepareForInput();
  mouseTracking_ = 1;
  pendingFlag_ = false;
  click_ = ClickState{};
  click_.active = true;
  click_.extend = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  click_.rightButton = rightClick_;
  click_.downPoint = local;
  click_.mouse = POINT{local.x - viewRect.left, local.y - viewRect.top};
  runAffinity_ = 0;
  TextPosition p{};
  InitPosition(&p);
  // Without lines there is nothing to track, so the click is given up before the capture and the
  // timer are taken.
  if (PositionAtPoint(local, &p) == 0) {
    mouseTracking_ = 0;
    click_.active = false;
    return;
  }
  // Counting: quick clicks close together go word, paragraph, caret.
  const uint32_t now = KLTickCount();
  const POINT pane = click_.mouse;
  if (!click_.rightButton && !click_.extend) {
    // A sixteenth of the system's double-click time is what the difference of two KLTickCount
    // values is held against; 500 gives a limit of 31.
    const uint32_t limit = GetDoubleClickTime() / 16;
    const int32_t distance = std::abs(pane.x - lastClickPoint_.x) + std::abs(pane.y - lastClickPoint_.y);
    if (now - lastClickTick_ <= limit && distance <= 4) {
      // The count runs 0, 1, 2 and back to 0, so a fourth quick click sets the caret again.
      clickCount_ = clickCount_ == 2 ? 0 : clickCount_ + 1;
    } else {
      clickCount_ = 0;
    }
  } else {
    clickCount_ = 0;
  }
  lastClickTick_ = now;
  lastClickPoint_ = pane;
  if (debug_) {
    KLConsolePrintf("Click offset %ld EOL: %d line: %ld ", int32_t(p.offset), int(p.endOfLine), int32_t(p.line));
    KLConsolePrintf(" pane pt (h,v): (%d, %d)  doc pt (h,v): (%ld, %ld)\n", int(pane.x), int(pane.y), int32_t(local.x),
                    int32_t(local.y));
  }
  int32_t start = 0, end = 0;
  GetSelection(&start, &end);
  // The end offset is outside, so a click just behind the selection starts a new one. Inside, the
  // selection is left alone until TrackMouse knows whether this is a drag.
  if (start != end && p.offset >= start && p.offset < end && !click_.extend) {
    // Inside the selection: a move of more than 8 pixels drags it; a release without one
    // is an ordinary click.
    click_.maybeDrag = true;
  } else {
    ClickSelect(p, local);
  }
  if (trace_) {
    for (const LineRecord& l : doc_.Lines()) {
      KLConsolePrintf("%s TLBR:%ld %ld %ld %ld\n", "Line", int32_t(l.top), int32_t(l.left), int32_t(l.bottom), int32_t(l.right));
    }
  }
  if (hwnd != nullptr) {
    // The capture keeps mouse moves coming when the pointer leaves the window, and the timer gives
    // regular ticks while it is held still. EndTracking must undo both.
    SetCapture(hwnd);
    SetTimer(hwnd, kTrackTimer, kTrackInterval, nullptr);
  }
}

// Steps of a click after counting: a link in a read-only pane, an object, or the caret,
// word or paragraph by the click count (Shift extends from the anchor).
void CTextPane::ClickSelect(const TextPosition& p, POINT local) {
  keepGoal_ = 1;
  if (!editable_) {
    int32_t ls = 0, le = 0;
    TextRect r{};
    // Hit testing gives the last line for a point below the text, so the height is checked as
    // well; otherwise empty space under a link would open it.
    if (GetLinkAt(p.offset, nullptr, 0, &r, &ls, &le) != 0 && local.y < r.bottom) {
      click_.linkMode = true;
      click_.linkStart = ls;
      click_.linkEnd = le;
      // With the count at 0, a second quick click on the link does not select a word.
      clickCount_ = 0;
      SetSelectionFull(ls, le, 0, 1, true);
    }
  }
  if (!click_.linkMode) {
    // A click on a floating or inline object selects its run.
    int32_t runStart = 0, runEnd = 0;
    CBodyObject* object = nullptr;
    (void)layout_->StyleAt(p.offset, &object, &runStart, &runEnd);
    const BodyRect r = object != nullptr ? object->GetRect() : BodyRect{-1, -1, -1, -1};
    // The nearest offset can belong to an object even when the point lies beside it, so the
    // rectangle itself must contain the point.
    if (object != nullptr && local.x >= r.left && local.x < r.right && local.y >= r.top && local.y < r.bottom) {
      click_.objectMode = true;
      click_.object = object;
      // The count survives on a rule or when a picture was selected before this click. That is how
      // a second quick click on a picture reaches EndTracking with a count of 1.
      if (ClassOf(object) != kClassBodyRule && ClassOf(currentObject_) != kClassBodyPicture) clickCount_ = 0;
      SetSelectionFull(runStart, runEnd, 0, 1, true);
      click_.anchorStart = runStart;
      click_.anchorEnd = runEnd;
    }
  }
  if (click_.linkMode || click_.objectMode) return;
  int32_t a = p.offset, b = p.offset;
  if (clickCount_ == 1) {
    a = WordBounds(p.offset, true, false, true);
    b = WordBounds(p.offset, false, false, true);
  } else if (clickCount_ == 2) {
    ParagraphBounds(&a, &b);
  }
  click_.anchorStart = a;
  click_.anchorEnd = b;
  if (click_.extend) {
    SetSelectionFull(anchor_.offset, p.offset, anchor_.endOfLine, p.endOfLine, true);
    // With Shift the fixed part is the old anchor alone, so later mouse moves extend from there
    // and not from the clicked point.
    click_.anchorStart = click_.anchorEnd = anchor_.offset;
  } else if (a == b) {
    SetSelectionFull(a, a, p.endOfLine, p.endOfLine, true);
  } else {
    SetSelectionFull(a, b, 0, 1, true);
  }
}

// The mouse moved (or was released) while a click is tracked.
int32_t CTextPane::TrackMouse(POINT pane, bool final) {
  // The result is 1 only when a drag has started and the click is over; otherwise it is 0.
  if (!click_.active) return 0;
  click_.mouse = pane;
  const POINT doc{pane.x + viewRect.left, pane.y + viewRect.top};
  if (click_.maybeDrag) {
    if (!final && std::max(std::abs(doc.x - click_.downPoint.x), std::abs(doc.y - click_.downPoint.y)) > kDragDistance) {
      // Tracking ends first so that the capture and the timer are released before the drag takes
      // over the mouse.
      EndTracking();
      StartDrag();
      return 1;
    }
    if (!final) return 0;
    // Released without dragging: an ordinary click at the point (a right click ends here).
    click_.maybeDrag = false;
    if (click_.rightButton) return 0;
    TextPosition p{};
    InitPosition(&p);
    if (PositionAtPoint(click_.downPoint, &p) != 0) ClickSelect(p, click_.downPoint);
    return 0;
  }
  TextPosition p{};
  InitPosition(&p);
  if (PositionAtPoint(doc, &p) == 0) return 0;
  // Nothing turns link mode back on during the same click, so moving off the link and back does
  // not open it on release.
  if (click_.linkMode && (p.offset < click_.linkStart || p.offset > click_.linkEnd)) click_.linkMode = false;
  if (click_.linkMode) return 0;
  if (click_.objectMode) {
    int32_t rs = 0, re = 0;
    CBodyObject* object = nullptr;
    (void)layout_->StyleAt(p.offset, &object, &rs, &re);
    if (object == click_.object) return 0;
    click_.objectMode = false;
  }
  int32_t a = click_.anchorStart, b = click_.anchorEnd;
  // The word first clicked stays selected whichever way the mouse goes. With that word at 10 to
  // 15, a pointer in a word at 2 to 6 selects from 15 back to 2, and one in a word at 20 to 25
  // selects 10 to 25. Paragraphs work the same way.
  if (clickCount_ == 1) {
    if (p.offset < click_.anchorStart) {
      a = click_.anchorEnd;
      b = WordBounds(p.offset, true, false, true);
    } else {
      b = WordBounds(p.offset, false, false, true);
    }
  } else if (clickCount_ == 2) {
    int32_t ps = p.offset, pe = p.offset;
    ParagraphBounds(&ps, &pe);
    if (p.offset < click_.anchorStart) {
      a = click_.anchorEnd;
      b = ps;
    } else {
      b = pe;
    }
  } else {
    b = p.offset;
  }
  // An unchanged range is not set again, since timer ticks and small moves would otherwise redraw
  // it each time.
  if (a != anchor_.offset || b != active_.offset) SetSelectionFull(a, b, 0, p.endOfLine, true);
  return 0;
}

void CTextPane::EndTracking() {
  const ClickState state = click_;
  // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once, so code run by that
  // message finds no click being tracked.
  click_.active = false;
  mouseTracking_ = 0;
  if (hwnd != nullptr) {
    KillTimer(hwnd, kTrackTimer);
    if (GetCapture() == hwnd) ReleaseCapture();
  }
  if (!state.rightButton && state.linkMode) {
    char buffer[1024] = {};
    int32_t ls = 0, le = 0;
    const int32_t kind = GetLinkAt(state.linkStart, buffer, 1024, nullptr, &ls, &le);
    if (kind != 0) (void)OpenLink(buffer, kind);
  } else if (!state.rightButton && clickCount_ == 1 && ClassOf(currentObject_) == kClassBodyPicture) {
    (void)DoCommand(504);
  }
  Caret(0);
}

// Command 84 scrolls up, any other down. The step grows with the square of the distance past the
// edge: in plain tracking 16 pixels give 256 / 32 = 8, and 5 or fewer give no step. In the other
// mode the distance counts from 10 pixels inside the edge and is not divided.
void CTextPane::AutoScroll(int32_t command) {
  const int32_t v = click_.mouse.y;
  const int32_t top = 0, bottom = ViewHeight();
  TextRect target{};
  if (mouseTracking_ == 1) {
    const int32_t d = command == 84 ? v - top : v - bottom;
    const int32_t step = d * d / 32;
    if (step == 0) return;
    target = command == 84 ? TextRect{viewRect.top - step, 0, viewRect.top - step + 1, 1}
                           : TextRect{viewRect.bottom + step - 1, 0, viewRect.bottom + step, 1};
  } else {
    const int32_t d = command == 84 ? v - top - 10 : v - bottom + 10;
    const int32_t step = d * d;
    if (step == 0) return;
    target = command == 84 ? TextRect{viewRect.top - step, 0, viewRect.top - step + 1, 1}
                           : TextRect{viewRect.bottom + step - 1, 0, viewRect.bottom + step, 1};
  }
  // The drop caret is drawn straight onto the pane, so it is taken away before the contents move.
  SetActiveFrame(0);
  RevealSelection(&target);
  SetActiveFrame(1);
  // The pointer has not moved but other text now lies under it, so tracking runs again to extend
  // the selection.
  if (click_.active) (void)TrackMouse(click_.mouse, false);
}

// ---- Cursor ----

void CTextPane::AdjustCursor(POINT local) {
  TextPosition p{};
  InitPosition(&p);
  if (PositionAtPoint(local, &p) == 0) return;
  AdjustCursorAt(local, p);
}

void CTextPane::AdjustCursorAt(POINT doc, const TextPosition& p) {
  char link[1024] = {};
  int32_t ls = 0, le = 0;
  if (GetLinkAt(p.offset, link, sizeof link, nullptr, &ls, &le) != 0) {
    // Cuts the status text to 255 characters, whatever the length of the link.
    link[255] = 0;
    if (CWin* top = TopWindow()) (void)top->SetStatusText(2, link);
    linkStatusShown_ = 1;
    (void)KLSetCursor(132);
    return;
  }
  if (linkStatusShown_) ClearLinkStatus();
  if (p.line < 0 || size_t(p.line) >= doc_.Lines().size()) return;
  const LineRecord& line = doc_.Lines()[size_t(p.line)];
  CStyle* style = layout_->StyleAt(line.Of, nullptr, nullptr, nullptr);
  int32_t left = line.left, right = line.right;
  // Indents and margins count only on a side where the line reaches the text rectangle; a line
  // that is narrower there keeps its own edge.
  if (style != nullptr && line.left <= textRect_.left + kEdge) left += style->leftIndent_ + style->leftMargin_;
  if (style != nullptr && ClassOf(style) == kClassTextStyle && line.Idx == 0) left += style->firstIndent_;
  if (style != nullptr && line.right >= textRect_.right - kEdge) right -= style->rightIndent_ + style->rightMargin_;
  int32_t start = 0, end = 0;
  GetSelection(&start, &end);
  if (doc.x < left) {
    (void)KLSetCursor(143);
  } else if (doc.x > right) {
    (void)KLSetCursor(137);
  } else if (start != end && p.offset >= start && p.offset <= end) {
    // Points past the end of the text also give the last offset, so there the pointer must be left
    // of the caret position and above the bottom of the line to count as on the selection.
    const bool atEnd = p.offset == doc_.TextLength();
    (void)KLSetCursor(!atEnd || (doc.x <= p.h && doc.y < line.bottom) ? 137 : 1);
  } else {
    (void)KLSetCursor(1);
  }
}

// An offset of -1 removes the mark. The old bar is erased by repainting its area and the new one
// is painted directly, so the pair dropMark_ and markEol_ must match what is on screen.
void CTextPane::ShowDropCaret(int32_t offset, int32_t endOfLine) {
  if (offset == dropMark_ && endOfLine == markEol_) return;
  const auto bar = [&](int32_t at, int32_t eol) {
    TextPosition p{};
    InitPosition(&p);
    if (PositionAtOffset(at, eol, &p) == 0) return RECT{0, 0, 0, 0};
    return RECT{p.h - 1, p.top, p.h + 1, p.bottom};
  };
  if (dropMark_ >= 0 && hwnd != nullptr) {
    CWin::InvalRect(bar(dropMark_, markEol_));
    // Repaints at once; a later paint could wipe out the new bar where the two areas overlap.
    UpdateWindow(hwnd);
  }
  dropMark_ = offset;
  markEol_ = endOfLine;
  if (offset >= 0 && hwnd != nullptr) {
    const RECT r = bar(offset, endOfLine);
    FocusDraw();
    const COLORREF old = PortSetForeColor(RGB(0, 0, 0));
    PortPaintRect(&r);
    (void)PortSetForeColor(old);
    UnfocusDraw();
  }
}

void CTextPane::SetActiveFrame(int32_t on) {
  if (!on) ShowDropCaret(-1, 0);
}

// Climbs to the outermost view and returns null when that is not a window, so callers must test
// the result.
CWin* CTextPane::TopWindow() {
  CView* v = this;
  while (v->parent != nullptr) v = v->parent;
  return v->IsKindOf(kClassIdWin) ? static_cast<CWin*>(v) : nullptr;
}

// Line layout of a styled document: turns its text, runs and styles into the line table
// (StyledDoc::Lines) that a pane draws, hit-tests and scrolls by. Layout is incremental:
// edits mark a dirty byte range, and Reflow lays out only from the line holding its start
// until the new lines fall back into step with the old ones, then moves the rest of the
// table (and the objects it shows) by the height difference and invalidates exactly the
// parts of the pane that changed.
//
// Coordinates are the pane's. A line's Sh is where its content starts, measured from the
// line's left edge: the paragraph's margin and indents plus the alignment shift.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/text/document.h"
#include "client/text/textbreak.h"
#include "platform/win32/gdi.h"

// What layout needs of the pane that shows the document.
class LayoutPane {
 public:
  virtual ~LayoutPane() = default;
  virtual void InvalRect(const TextRect& rect) = 0;
  virtual void ValidRect(const TextRect& /*rect*/) {}
};

// What DrawLines draws: the lines that meet clip, [selStart, selEnd) selected.
struct LineDrawOptions {
  TextRect clip{0, 0, 0, 0};
  int32_t selStart = 0, selEnd = 0;
  // Printing: nothing is selected and the lines stop at the first one that ends with a
  // page break (the page ends there).
  bool printing = false;
  bool whitePage = false;
};

class TextLayout {
 public:
  static constexpr int32_t kNoDirty = 0x7FFFFFF0;
  // The style a run is measured and drawn with: its own, or one the pane derives from it
  // (overlays for links, quoted and literal text). Answers null to keep the run's own.
  using StyleFilter = CStyle* (*)(CStyle* own, void* context);

  // The document and pane are not owned and must outlive the layout. Text is measured in
  // dc when one is given (the pane's), else in a memory context of the layout's own. The
  // layout takes the document's reflow hook (giving back the one it found when it goes):
  // formatting applied with a redraw lays its range out again at once.
  TextLayout(StyledDoc* doc, LayoutPane* pane, HDC dc = nullptr);
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  // The pane's bounds (invalidation widens to its edges and reaches its bottom) and the
  // text area lines are laid out in. The next Reflow lays out everything.
  void SetFrame(const TextRect& pane, const TextRect& textArea);
  void SetZoom(int32_t percent) { zoom_ = percent > 0 ? percent : 100; }
  void SetWrap(bool wrap) { wrap_ = wrap; }
  // While printing nothing is invalidated and the caller's port (the printer) is used.
  void SetPrinting(bool printing) { printing_ = printing; }
  // Writes each invalidation and validation to the console.
  void SetTrace(bool on) { trace_ = on; }

  // Grows the ranges to include [start, end), clipped to the text.
  void MarkDirty(int32_t start, int32_t end);
  void MarkRelayout(int32_t start, int32_t end);
  void ResetDirty();
  // The document's text changed at offset by delta bytes (inserted > 0, deleted < 0):
  // line starts after it follow the text, and the changed range is marked dirty and for
  // relayout. Call Reflow afterwards.
  void TextChanged(int32_t offset, int32_t delta);
  // Lays out the dirty range; nothing while a reflow runs or when nothing is dirty.
  void Reflow();
  // Lays out the whole text and invalidates the whole pane.
  void ReflowAll();

  // Draws the lines that meet clip into the current port, [selStart, selEnd) selected.
  void Draw(const TextRect& clip, int32_t selStart, int32_t selEnd);
  // The same with options; gives the bottom of the last line drawn (the clip's top when
  // none was).
  int32_t DrawLines(const LineDrawOptions& options);
  void SetStyleFilter(StyleFilter filter, void* context) { filter_ = filter, filterContext_ = context; }

  // Positions within a line (index into the document's line table). XOfOffset: the
  // horizontal position of an offset of the line (clamped to it). OffsetAtX: the offset
  // whose boundary lies nearest to x, with that boundary's position in *boundary; a run
  // that is not text is taken whole (its start or end, whichever is nearer).
  int32_t XOfOffset(size_t line, int32_t offset);
  int32_t OffsetAtX(size_t line, int32_t x, int32_t* boundary);
  // The style and object of the run at an offset, as layout sees it (the default style for
  // text no run covers), and the run's extent.
  CStyle* StyleAt(int32_t offset, CBodyObject** object, int32_t* runStart, int32_t* runEnd);

  // Recomputes flag 0x10, the paragraph indexes and the widest line (largest right edge).
  static void MarkParagraphs(std::vector<LineRecord>* lines, int32_t* widest);
  // The free width for flush right, half of it centred, else 0 (never negative).
  static int32_t LineShift(const CStyle* style, int32_t freeWidth);

  // Lines the last Reflow laid out anew (lines moved in one piece do not count).
  int32_t LinesLaidOut() const { return linesLaidOut_; }
  int32_t WidestLine() const { return widest_; }
  CTextStyle* DefaultStyle() { return defaultStyle_.get(); }

 private:
  struct Disposer {
    void operator()(CPropertyRoot* o) const { CPropertyRoot::Dispose(o); }
  };
  // A position in the text with the run holding it (null past the runs).
  struct Cursor {
    CStyleRun* run;
    int32_t runStart;
    int32_t offset;
  };
  struct Piece {
    int32_t start, length, width, ascent, height;
    CStyle* style;
    CBodyObject* object;
  };
  struct Float {
    int32_t top, bottom, left, right;  // grown by the picture's space
    bool onRight;
  };
  struct Placement {
    BodyRect before, after;
    int32_t spacing;
  };

  static void MarkParagraphRange(std::vector<LineRecord>* lines, size_t from, size_t to);
  Cursor CursorAt(int32_t offset) const;
  void Advance(Cursor* c, int32_t count) const;
  // The style, object and length of the next piece at the cursor (the default style for
  // text no run covers); 0 at the end of the text.
  int32_t PieceAt(const Cursor& c, CStyle** style, CBodyObject** object) const;
  void Band(int32_t top, int32_t* left, int32_t* right) const;
  LineRecord BuildLine(Cursor* c, int32_t top, const LineRecord* prev, bool* floats);
  // A piece did not fit: ends the line at the last word break of the pieces before it.
  void BreakEarlier(Cursor* c, int32_t x0);
  void PlaceObjects(LineRecord* line, int32_t x0, int32_t bandLeft, int32_t bandRight, const CStyle* para,
                    bool* floats);
  LineRecord EmptyLine(int32_t offset, int32_t top);
  void CollectFloats(int32_t before);
  void MoveObjectsFrom(int32_t offset, int32_t dv);
  void Invalidate(const std::vector<LineRecord>& old, size_t first, size_t oldEnd, const std::vector<LineRecord>& fresh,
                  int32_t oldBottom, int32_t newBottom, size_t total);
  void Inval(const char* label, const TextRect& rect);
  // Walks the pieces of a line from its start: calls visit(start, length, style, object,
  // x) for each with its position, and stops when visit answers false.
  template <class Visit>
  void WalkLine(size_t line, Visit visit);
  int32_t PieceWidth(CStyle* style, CBodyObject* object, int32_t start, int32_t length, int32_t x, int32_t lineLeft);

  StyledDoc* doc_;
  StyledDoc::ReflowHook previousHook_ = nullptr;
  void* previousContext_ = nullptr;
  LayoutPane* pane_;
  HDC dc_;
  bool ownDC_ = false;
  std::unique_ptr<CTextStyle, Disposer> defaultStyle_;
  TextRect paneRect_{0, 0, 400, 400};
  TextRect area_{0, 0, 400, 400};
  int32_t zoom_ = 100;
  StyleFilter filter_ = nullptr;
  void* filterContext_ = nullptr;
  bool wrap_ = true;
  bool printing_ = false;
  bool trace_ = false;
  bool incremental_ = false;
  bool inReflow_ = false;
  int32_t dirtyStart_ = kNoDirty, dirtyEnd_ = 0;
  int32_t relayoutStart_ = kNoDirty, relayoutEnd_ = 0;
  int32_t widest_ = 0;
  int32_t linesLaidOut_ = 0;
  std::vector<Piece> pieces_;
  std::vector<Float> floats_;
  std::vector<Placement> placements_;
};

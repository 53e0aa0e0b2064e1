/*
 * Turns the document's styled text into a table of line records, places pictures, rules and page
 * breaks among the lines, and draws and hit-tests from that table. Edits and formatting mark byte
 * ranges, and Reflow rebuilds lines from just before the first marked one until it meets an old
 * line it can keep. It then swaps the new lines into the document's table and has the pane redraw
 * what changed. Layout, drawing and position lookups share one cursor over the style runs. The
 * floats, pieces and placements gathered on the way are scratch state of the reflow in progress.
 */
#include "client/text/layout.h"

#include <algorithm>
#include <climits>

#include "client/objects/drawport.h"
#include "client/text/piece.h"
#include "runtime/klconsole.h"

namespace {

constexpr int32_t kBlock = 5120;   // text is measured in pieces of at most this many bytes
constexpr int32_t kTopInset = 6;   // the first line's distance from the text area's top
constexpr int32_t kEdge = 2;       // lines keep this far from the text area's sides
constexpr int32_t kTextNeed = 30;  // the least width a text line takes beside floats

// A null style gives -1, so the helpers below take a null style without a check of their own.
int32_t KindOf(CStyle* style) { return style != nullptr ? style->GetClassID() : -1; }

bool IsText(CStyle* style) { return KindOf(style) == kClassTextStyle; }

CPictureStyle* AsPicture(CStyle* style) {
  return KindOf(style) == kClassPictureStyle ? static_cast<CPictureStyle*>(style) : nullptr;
}

// Rules, page breaks and block pictures stand on a line of their own.
bool IsBlock(CStyle* style) {
  const int32_t kind = KindOf(style);
  if (kind == kClassRuleStyle || kind == kClassPageBreakStyle) return true;
  const CPictureStyle* picture = AsPicture(style);
  return picture != nullptr && picture->IsBlock();
}

bool SameRect(const LineRecord& a, const LineRecord& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// These rectangles are filled in the order top, left, bottom, right, here and in the braced lists
// further down.
TextRect RectOf(const LineRecord& l) { return {l.top, l.left, l.bottom, l.right}; }

TextRect Grow(const BodyRect& r, int32_t by) { return {r.top - by, r.left - by, r.bottom + by, r.right + by}; }

bool SameBody(const BodyRect& a, const BodyRect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

}  // namespace

// With a null dc the layout makes a memory DC and owns it; a DC passed in stays the caller's, and
// the destructor leaves it alone.
TextLayout::TextLayout(StyledDoc* doc, LayoutPane* pane, HDC dc)
    : doc_(doc), pane_(pane), dc_(dc), defaultStyle_(new CTextStyle) {
  if (dc_ == nullptr) {
    dc_ = CreateCompatibleDC(nullptr);
    ownDC_ = true;
  }
  // Formatting that asks for a redraw lays its range out again (a hook already set comes
  // back when this layout goes).
  previousHook_ = doc_->GetReflowHook(&previousContext_);
  // Both ranges are marked because they do different work: the dirty range decides which lines are
  // rebuilt, the relayout range which ones are redrawn even when their rectangles come out the
  // same, as after a change of colour. The layout is up to date when the hook returns, unless a
  // reflow was already running.
  doc_->SetReflowHook(
      [](StyledDoc*, int32_t start, int32_t end, void* self) {
        auto* layout = static_cast<TextLayout*>(self);
        layout->MarkDirty(start, end);
        layout->MarkRelayout(start, end);
        layout->Reflow();
      },
      this);
}

TextLayout::~TextLayout() {
  void* context = nullptr;
  (void)doc_->GetReflowHook(&context);
  // The earlier hook comes back only while this layout's own is still installed; one set by
  // somebody else in the meantime stays.
  if (context == this) doc_->SetReflowHook(previousHook_, previousContext_);
  if (ownDC_) DeleteDC(dc_);
}

// Only marks the work; the lines change at the next Reflow. The flag must be cleared after
// MarkDirty, which sets it, or the next pass could keep old lines broken for the former width.
void TextLayout::SetFrame(const TextRect& pane, const TextRect& textArea) {
  paneRect_ = pane;
  area_ = textArea;
  MarkDirty(0, doc_->TextLength());
  incremental_ = false;
}

// Widens the one pending range to take in the new one: 10 to 20 followed by 5 to 12 leaves 5 to
// 20. Offsets are clamped to the text's present length, so call it after the text has changed. An
// empty range at 0 still counts as work, because the start no longer equals kNoDirty.
void TextLayout::MarkDirty(int32_t start, int32_t end) {
  const int32_t length = doc_->TextLength();
  dirtyStart_ = std::min(dirtyStart_, std::clamp(start, 0, length));
  dirtyEnd_ = std::max(dirtyEnd_, std::clamp(end, 0, length));
  incremental_ = true;
}

// Kept apart from the dirty range: Invalidate alone reads it, and Reflow clears it once the redraw
// requests are out.
void TextLayout::MarkRelayout(int32_t start, int32_t end) {
  const int32_t length = doc_->TextLength();
  relayoutStart_ = std::min(relayoutStart_, std::clamp(start, 0, length));
  relayoutEnd_ = std::max(relayoutEnd_, std::clamp(end, 0, length));
}

void TextLayout::ResetDirty() { dirtyStart_ = kNoDirty, dirtyEnd_ = 0; }

// Moves the line starts behind the edit so that Reflow can compare old lines with new offsets. A
// line starting exactly at offset stays. Inserting 3 bytes at 10 moves a start of 20 to 23;
// deleting 5 bytes at 10 moves 20 to 15 and pulls a start of 12, which lay in the deleted bytes,
// back to 10.
void TextLayout::TextChanged(int32_t offset, int32_t delta) {
  std::vector<LineRecord>& lines = doc_->Lines();
  auto at = std::upper_bound(lines.begin(), lines.end(), offset,
                             [](int32_t o, const LineRecord& l) { return o < l.Of; });
  for (; at != lines.end(); ++at) at->Of = delta >= 0 ? at->Of + delta : std::max(offset, at->Of + delta);
  const int32_t end = offset + std::max(delta, 0);
  MarkDirty(offset, end);
  MarkRelayout(offset, end);
}

void TextLayout::ReflowAll() {
  MarkDirty(0, doc_->TextLength());
  MarkRelayout(0, doc_->TextLength());
  // Must follow MarkDirty, which turns incremental layout on; cleared, it makes Reflow ignore the
  // old table and start at the top.
  incremental_ = false;
  Reflow();
  ResetDirty();
}

// A line that fills or overruns its band gets no shift, so an overlong centred or right-aligned
// line still starts at its left edge. A centred line with 101 units free moves by 50.
int32_t TextLayout::LineShift(const CStyle* style, int32_t freeWidth) {
  if (style == nullptr || freeWidth <= 0) return 0;
  if (style->justification_ == kJustRight) return freeWidth;
  if (style->justification_ == kJustCentre) return freeWidth / 2;
  return 0;
}

// Goes over the whole table, so it also finds the widest right edge afresh; Reflow uses it when
// the known widest line may be gone.
void TextLayout::MarkParagraphs(std::vector<LineRecord>* lines, int32_t* widest) {
  MarkParagraphRange(lines, 0, lines->size());
  int32_t wide = 0;
  for (const LineRecord& line : *lines) wide = std::max(wide, line.right);
  if (widest != nullptr) *widest = wide;
}

// Marks the paragraphs that hold lines [from, to): from the start of the one holding
// `from` to the end of the one holding to - 1.
void TextLayout::MarkParagraphRange(std::vector<LineRecord>* lines, size_t from, size_t to) {
  constexpr uint16_t kEnds = kLineCR | kLineFF | kLinePicture | kLineRule;
  while (from > 0 && ((*lines)[from - 1].Fg & kEnds) == 0) --from;
  // Counts lines within their paragraph from 0. The walk starts at a paragraph's first line, since
  // an edit can turn a former last line into a middle one whose flag must go.
  int32_t index = 0;
  for (size_t i = from; i < lines->size(); ++i) {
    LineRecord& line = (*lines)[i];
    line.Fg = uint16_t(line.Fg & ~kLineEndsParagraph);
    line.Idx = index++;
    if ((line.Fg & kEnds) == 0) continue;
    line.Fg |= kLineEndsParagraph;
    index = 0;
    // A picture, rule or page break is a paragraph by itself and also closes the text before it.
    // Two text lines followed by a picture get the indexes 0, 1, 0, and both the second and the
    // third are marked as ending a paragraph.
    if ((line.Fg & kLineCR) == 0) {
      line.Idx = 0;
      if (i > 0) (*lines)[i - 1].Fg |= kLineEndsParagraph;
    }
    // Tested only on a line that ends a paragraph, so the walk runs past `to` until the paragraph
    // holding the last requested line is complete.
    if (i + 1 >= to) break;
  }
}

TextLayout::Cursor TextLayout::CursorAt(int32_t offset) const {
  int32_t start = offset;
  CStyleRun* run = doc_->Styles().FindRun(offset, true, &start);
  Cursor c{run, run != nullptr ? start : offset, offset};
  Advance(&c, 0);  // past empty runs
  return c;
}

// Keeps runStart in step with run while crossing as many runs as count covers. With runs of 4, 0
// and 6 bytes, advancing 4 from the start lands in the third run at runStart 4. Past the last run,
// run becomes null and PieceAt falls back to the default style.
void TextLayout::Advance(Cursor* c, int32_t count) const {
  c->offset += count;
  while (c->run != nullptr && c->offset >= c->runStart + c->run->Length()) {
    c->runStart += c->run->Length();
    c->run = c->run->Next();
  }
}

// Gives the bytes from the cursor that share one style and object, at most kBlock: a run of 7000
// bytes comes as 5120 and then 1880. At the end of the text it returns 0 and leaves the out values
// untouched, so callers preset them. An empty run also gives 0.
int32_t TextLayout::PieceAt(const Cursor& c, CStyle** style, CBodyObject** object) const {
  const int32_t length = doc_->TextLength();
  if (c.offset >= length) return 0;
  if (c.run == nullptr) {
    *style = defaultStyle_.get();
    *object = nullptr;
    return std::min(kBlock, length - c.offset);
  }
  *style = c.run->style_ != nullptr ? c.run->style_ : defaultStyle_.get();
  if (filter_ != nullptr) {
    // The filter can put another style in place of the run's; when it returns null the run's own
    // style stands.
    if (CStyle* effective = filter_(*style, filterContext_)) *style = effective;
  }
  *object = c.run->object_;
  return std::min({kBlock, c.runStart + c.run->Length() - c.offset, length - c.offset});
}

// The band a line at top may use: the text area less the floating pictures beside it.
void TextLayout::Band(int32_t top, int32_t* left, int32_t* right) const {
  *left = area_.left + kEdge;
  *right = area_.right - kEdge;
  for (const Float& f : floats_) {
    // Only the line's top is tested, and a float's bottom is exclusive: one spanning 10 to 50
    // narrows a line at 49 but not a line at 50.
    if (f.bottom <= top || f.top > top) continue;
    if (f.onRight) {
      *right = std::min(*right, f.left);
    } else {
      *left = std::max(*left, f.right);
    }
  }
}

// Rebuilds the list of floats for a layout starting at offset before, from the rectangles that
// earlier layouts gave those pictures. Pictures from there on are left out, because PlaceObjects
// adds them again as their lines are built.
void TextLayout::CollectFloats(int32_t before) {
  floats_.clear();
  // Only pictures float: without any the runs need no walk.
  bool pictures = false;
  for (CEditProp* o = doc_->Styles().Objects().First(); o != nullptr && !pictures; o = o->next_) {
    pictures = o->GetClassID() == kClassBodyPicture;
  }
  if (!pictures) return;
  int32_t at = 0;
  for (CStyleRun* run = doc_->Styles().FirstRun(); run != nullptr && at < before; run = run->Next()) {
    at += run->Length();
    const CPictureStyle* picture = AsPicture(run->style_);
    if (picture == nullptr || !picture->IsFloat() || run->object_ == nullptr) continue;
    const BodyRect& r = run->object_->GetRect();
    const int32_t s = std::max<int32_t>(picture->space_, 0);
    // The stored edges include the picture's spacing, so Band can use them directly as limits for
    // text.
    floats_.push_back({r.top - s, r.bottom + s, r.left - s, r.right + s, picture->alignment_ == kAlignRight});
  }
}

// A line without bytes, for an empty document or for the place after a final carriage return. Its
// height comes from the default style, as there is no run to take one from.
LineRecord TextLayout::EmptyLine(int32_t offset, int32_t top) {
  defaultStyle_->PreparePort(zoom_);
  TextMetrics m{};
  (void)defaultStyle_->GetMetrics(&m);
  int32_t left = 0, right = 0;
  Band(top, &left, &right);
  LineRecord line{};
  line.Of = offset;
  line.top = top;
  line.left = left;
  line.right = right;
  line.bottom = top + m.ascent + m.descent + m.leading;
  line.As = int16_t(m.ascent);
  line.Sh = int16_t(defaultStyle_->leftMargin_);
  return line;
}

// Fills one line from the cursor and leaves the cursor at the next line's first byte. The line may
// end up lower than the top passed in when floats leave too little room there. A true *floats
// tells Reflow that the next line starts at this line's top, beside the picture, and not below it.
LineRecord TextLayout::BuildLine(Cursor* c, int32_t top, const LineRecord* prev, bool* floats) {
  *floats = false;
  CStyle* para = defaultStyle_.get();
  CBodyObject* firstObject = nullptr;
  (void)PieceAt(*c, &para, &firstObject);

  // Move below the floats until the band is wide enough for what starts the line.
  int32_t need = kTextNeed;
  if (CPictureStyle* picture = AsPicture(para); picture != nullptr && firstObject != nullptr) {
    int32_t w = 0, h = 0;
    firstObject->GetSize(&w, &h);
    // A picture needs its width plus spacing on both sides: 200 wide with a space_ of 5 asks for
    // 210. The cap on the width keeps the sum within range.
    need = std::min(std::max(w, 0), 10000) + 2 * std::max<int32_t>(picture->space_, 0);
  } else if (IsBlock(para)) {
    // A rule or page break asks for the full inner width, which takes it below floats that narrow
    // the band.
    need = area_.right - area_.left - 2 * kEdge;
  }
  int32_t left = 0, right = 0;
  // Each round moves top to the nearest bottom among the floats beside it. With floats ending at
  // 80 and 120, a line at 50 tries 80 and then 120. Since top grows every time, the loop ends, at
  // the latest when no float is left beside the line; the band is then taken however narrow it is.
  for (;;) {
    Band(top, &left, &right);
    const int32_t room = right - left - para->leftMargin_ - para->rightMargin_ - para->leftIndent_ - para->rightIndent_;
    int32_t below = INT32_MAX;
    for (const Float& f : floats_) {
      if (f.top <= top && f.bottom > top) below = std::min(below, f.bottom);
    }
    if (room >= need || below == INT32_MAX) break;
    top = below;
  }

  const bool atLeft = left <= area_.left + kEdge;
  const bool atRight = right >= area_.right - kEdge;
  // The left and right indents count only where the band reaches the text area's own edge; beside
  // a float just the margins apply.
  int32_t indent = para->leftMargin_ + (atLeft ? para->leftIndent_ : 0);
  if (IsText(para) && prev != nullptr && (prev->Fg & (kLineCR | kLineFF | kLinePicture | kLineRule)) != 0) {
    indent += para->firstIndent_;
  }
  const int32_t x0 = left + indent;
  const int32_t free = right - left - indent - para->rightMargin_ - (atRight ? para->rightIndent_ : 0);

  LineRecord line{};
  line.Of = c->offset;
  line.top = top;
  line.left = left;
  line.right = right;
  pieces_.clear();
  const std::vector<uint8_t>& text = doc_->Text();
  int32_t used = 0, ascent = 0, descent = 0, height = 0;
  for (;;) {
    CStyle* style = nullptr;
    CBodyObject* object = nullptr;
    const int32_t length = PieceAt(*c, &style, &object);
    if (length == 0) {
      // A length of 0 before the end of the text means an empty run, which has to be stepped over
      // or the loop would not move on.
      if (c->offset >= doc_->TextLength()) break;
      Advance(c, 0);  // steps over an empty run
      continue;
    }
    const bool block = IsBlock(style);
    if (block && !pieces_.empty()) break;  // it starts a line of its own
    MeasureRecord r;
    r.text = text.data() + c->offset;
    r.length = length;
    r.hStart = x0 + used;
    r.lineLeft = left;
    // MeasurePiece uses the record both ways: room goes in as the width still free and comes back
    // as the width taken, and length comes back as the number of bytes taken.
    r.room = free - used;
    r.lineWidth = right - left;
    r.lineAscent = ascent;
    r.lineHeight = height;
    r.object = object;
    // Set for the first piece only, since at that point there is nothing earlier on the line to
    // break at.
    r.force = pieces_.empty();
    r.wrap = wrap_;
    r.zoom = zoom_;
    const int32_t result = style->MeasurePiece(&r);
    if (result == kPieceNoFit) {
      // The piece that did not fit is not added. The break may also have to move back into a piece
      // already on the line, and this call then resets the cursor too.
      BreakEarlier(c, x0);
      break;
    }
    pieces_.push_back({c->offset, r.length, r.room, r.ascent, r.height, style, object});
    used += r.room;
    ascent = std::max(ascent, r.ascent);
    descent = std::max(descent, r.height - r.ascent);
    height = std::max({height, r.height, ascent + descent});
    Advance(c, r.length);
    if (block || result != kPieceFits || r.length < length) break;
  }
  // Metrics of what stayed on the line (a break may have moved pieces on).
  ascent = descent = height = used = 0;
  for (const Piece& p : pieces_) {
    ascent = std::max(ascent, p.ascent);
    descent = std::max(descent, p.height - p.ascent);
    height = std::max({height, p.height, ascent + descent});
    used += p.width;
  }
  line.As = int16_t(ascent);
  line.bottom = top + height;
  // Sh is the distance from the line's left edge to where its first piece starts; drawing and
  // hit-testing add the two. Blocks get no justification shift here because PlaceObjects positions
  // them.
  line.Sh = int16_t(indent + (IsBlock(para) ? 0 : LineShift(para, free - used)));
  if (!pieces_.empty()) {
    const int32_t kind = KindOf(pieces_.back().style);
    if (kind == kClassRuleStyle) {
      line.Fg |= kLineRule;
    } else if (kind == kClassPageBreakStyle) {
      line.Fg |= kLineFF;
    } else if (IsBlock(pieces_.back().style)) {
      // The cursor already stands at the next line's start, so the byte before it is this line's
      // last one.
      line.Fg |= kLinePicture;
    } else if (c->offset > 0 && text[size_t(c->offset) - 1] == '\r') {
      line.Fg |= kLineCR;
    }
  }
  PlaceObjects(&line, x0, left, right, para, floats);
  return line;
}

// Looks backwards for the last text piece with a break after a space, cuts it there and drops the
// pieces behind it. If "hello wor" in one style is on the line and "ld" in another does not fit,
// the line keeps "hello " and the cursor returns to the "w". Without such a break the pieces stay
// and the line ends between two styles.
void TextLayout::BreakEarlier(Cursor* c, int32_t x0) {
  const std::vector<uint8_t>& text = doc_->Text();
  for (size_t i = pieces_.size(); i-- > 0;) {
    Piece& p = pieces_[i];
    if (!IsText(p.style)) continue;
    int32_t position = p.length;
    auto* style = static_cast<CTextStyle*>(p.style);
    const int32_t fontNumber = style->GetFontNumber() < 0 ? 1 : style->GetFontNumber();
    if (FindWordBreak(text.data() + p.start, p.length, &position, false, FontNumToCodePage(fontNumber)) !=
        kBreakAfterSpace) {
      continue;
    }
    pieces_.resize(i + 1);
    int32_t before = 0;
    for (size_t k = 0; k < i; ++k) before += pieces_[k].width;
    MeasureRecord r;
    r.text = text.data() + p.start;
    r.length = position;
    r.hStart = x0 + before;
    r.lineLeft = x0;
    // The break is already chosen, so the room is made large enough that width does not limit the
    // cut piece's measurement.
    r.room = INT32_MAX / 2;
    r.zoom = zoom_;
    (void)p.style->MeasurePiece(&r);
    p.length = r.length;
    p.width = r.room;
    *c = CursorAt(p.start + p.length);
    return;
  }
  // No break before the piece: the line ends where it stands.
}

// Walks the finished pieces from x0 and gives pictures, rules and page breaks their rectangles;
// other objects are left as they are. Old and new rectangles go into placements_, from which
// Invalidate works out what moved. It needs the line's top, bottom and ascent to be final.
void TextLayout::PlaceObjects(LineRecord* line, int32_t x0, int32_t bandLeft, int32_t bandRight, const CStyle* para,
                              bool* floats) {
  int32_t x = x0;
  for (const Piece& p : pieces_) {
    const int32_t at = x;
    x += p.width;
    if (p.object == nullptr) continue;
    BodyRect rect = p.object->GetRect();
    const BodyRect before = rect;
    int32_t spacing = 0;
    if (CPictureStyle* picture = AsPicture(p.style)) {
      int32_t w = 0, h = 0;
      p.object->GetSize(&w, &h);
      const int32_t s = std::max<int32_t>(picture->space_, 0);
      spacing = s;
      rect.top = line->top + s;
      switch (picture->alignment_) {
        case kAlignRight: {
          const int32_t edge = bandRight - (bandRight >= area_.right - kEdge ? para->rightIndent_ : 0) - para->rightMargin_;
          // The line record shrinks to the picture and its spacing. With edge 500, width 100 and
          // spacing 5, the picture spans 395 to 495 and the line starts at 390. The left-aligned
          // case mirrors this.
          line->left = edge - 2 * s - w;
          rect.left = edge - w - s;
          break;
        }
        case kAlignLeft: {
          const int32_t edge = bandLeft + (bandLeft <= area_.left + kEdge ? para->leftIndent_ : 0) + para->leftMargin_;
          line->right = edge + 2 * s + w;
          rect.left = edge + s;
          break;
        }
        case kAlignCentre: {
          // A block of its own, centred between the paragraph's margins and indents.
          const int32_t from = bandLeft + para->leftMargin_ + (bandLeft <= area_.left + kEdge ? para->leftIndent_ : 0);
          const int32_t to = bandRight - para->rightMargin_ - (bandRight >= area_.right - kEdge ? para->rightIndent_ : 0);
          rect.left = from + (to - from - w) / 2;
          break;
        }
        case kAlignInlineBottom:
          rect.left = at + s;
          // The picture's bottom stands on the baseline, which lies As below the line's top; this
          // replaces the top set before the switch.
          rect.top = line->top + line->As - h;
          break;
        case kAlignInlineCentre:
          rect.left = at + s;
          rect.top = line->top + (line->bottom - line->top - h) / 2 + s;
          break;
        default:
          rect.left = at + s;
          break;
      }
      rect.right = rect.left + w;
      rect.bottom = rect.top + h;
      if (picture->IsFloat()) {
        *floats = true;
        // Added at once, so that the next line built already finds its band narrowed.
        floats_.push_back({rect.top - s, rect.bottom + s, rect.left - s, rect.right + s,
                           picture->alignment_ == kAlignRight});
      }
    } else if (KindOf(p.style) == kClassRuleStyle || KindOf(p.style) == kClassPageBreakStyle) {
      rect = {line->top, at, line->bottom, at + p.width};
    } else {
      continue;
    }
    p.object->SetRect(rect);
    placements_.push_back({before, p.object->GetRect(), spacing});
  }
}

// Carries the objects of the kept lines along when those lines move by dv; objects in runs
// starting before offset stay where they are.
void TextLayout::MoveObjectsFrom(int32_t offset, int32_t dv) {
  int32_t start = 0;
  for (CStyleRun* run = doc_->Styles().FirstRun(); run != nullptr; start += run->Length(), run = run->Next()) {
    if (start < offset || run->object_ == nullptr) continue;
    BodyRect r = run->object_->GetRect();
    if (r.top == -1 && r.bottom == -1) continue;  // never placed
    r.top += dv, r.bottom += dv;
    run->object_->SetRect(r);
  }
}

void TextLayout::Reflow() {
  // A layout already running is not entered again; the line table and the scratch lists are in use
  // until it is done.
  if (inReflow_) return;
  if (dirtyStart_ == kNoDirty && dirtyEnd_ == 0) return;
  inReflow_ = true;
  if (!printing_) PortFocus(dc_);
  std::vector<LineRecord>& old = doc_->Lines();
  const int32_t textLength = doc_->TextLength();
  const bool incremental = incremental_ && !old.empty();

  size_t first = 0;
  int32_t start = 0;
  int32_t top = area_.top + kTopInset;
  if (incremental) {
    // Starts one line before the first line that begins at or after the change. With lines at 0,
    // 40 and 80, a change at 50 starts from the line at 40, and a change at 40 from the line at 0.
    first = size_t(std::lower_bound(old.begin(), old.end(), dirtyStart_,
                                    [](const LineRecord& l, int32_t at) { return l.Of < at; }) -
                   old.begin());
    if (first > 0) --first;
    start = old[first].Of;
    top = old[first].top;
  }
  CollectFloats(start);
  bool prevFloats = false;
  LineRecord prev{};
  bool havePrev = false;
  if (incremental && first > 0) {
    prev = old[first - 1];
    havePrev = true;
    // The table does not store whether the line before shares its top with what follows, so this
    // is read again from the picture's style.
    if ((prev.Fg & kLinePicture) != 0) {
      const CPictureStyle* picture = AsPicture(doc_->Styles().GetStyleAt(prev.Of, true));
      prevFloats = picture != nullptr && picture->IsFloat();
    }
  }

  std::vector<LineRecord> fresh;
  placements_.clear();
  Cursor c = CursorAt(start);
  size_t oldAt = first;
  bool resynced = false;
  int32_t shift = 0;
  const auto fullWidth = [&](const LineRecord& l) {
    return l.left <= area_.left + kEdge && l.right >= area_.right - kEdge;
  };
  while (c.offset < textLength) {
    // Text after a floating picture starts level with it, not below it; Band then keeps the two
    // apart.
    const int32_t lineTop = havePrev ? (prevFloats ? prev.top : prev.bottom) : top;
    if (incremental) {
      // Past the dirty range, an old full-width line starting here is laid out as before:
      // keep it and the rest of the table, moved by the difference in height.
      while (oldAt < old.size() && old[oldAt].Of < c.offset) ++oldAt;
      // The old starts were already moved by TextChanged, so equal offsets mean the same text. The
      // old line and the present band must both be full width, as a float beside either could
      // break the line differently. If new lines reach offset 80 at height 120 where the old line
      // at 80 stood at 105, the rest is kept and moved down by 15.
      if (oldAt < old.size() && old[oldAt].Of == c.offset && c.offset > dirtyEnd_ && !prevFloats &&
          fullWidth(old[oldAt])) {
        int32_t left = 0, right = 0;
        Band(lineTop, &left, &right);
        if (left <= area_.left + kEdge && right >= area_.right - kEdge) {
          resynced = true;
          shift = lineTop - old[oldAt].top;
          break;
        }
      }
    }
    const int32_t before = c.offset;
    bool floats = false;
    LineRecord line = BuildLine(&c, lineTop, havePrev ? &prev : nullptr, &floats);
    if (c.offset == before) Advance(&c, 1);  // never stall on a piece nothing measures
    fresh.push_back(line);
    prev = line;
    havePrev = true;
    prevFloats = floats;
  }
  // When no old lines are kept, the text is closed off here. The table therefore has at least one
  // line after each layout, which the old.back() further down relies on.
  if (!resynced) {
    if (textLength == 0) {
      fresh.push_back(EmptyLine(0, area_.top + kTopInset));
    } else if (havePrev && (prev.Fg & kLineCR) != 0) {
      fresh.push_back(EmptyLine(textLength, prevFloats ? prev.top : prev.bottom));
    }
  }
  linesLaidOut_ = int32_t(fresh.size());

  // Commit: the new lines replace the changed stretch; the lines after it move as a block.
  const size_t oldEnd = incremental ? (resynced ? oldAt : old.size()) : old.size();
  const int32_t oldBottom = old.empty() ? 0 : old.back().bottom;
  std::vector<LineRecord> previous;
  // Copied before the table changes, because Invalidate compares the replaced lines with the new
  // ones; printing sends no redraws and needs no copy.
  if (!printing_) previous.assign(old.begin() + long(first), old.begin() + long(oldEnd));
  if (resynced && shift != 0) {
    // Done before the new lines go in, while oldEnd still indexes the old table. Only objects from
    // the kept lines on are moved; those in the rebuilt lines already got their final places from
    // PlaceObjects.
    for (size_t i = oldEnd; i < old.size(); ++i) old[i].top += shift, old[i].bottom += shift;
    MoveObjectsFrom(old[oldEnd].Of, shift);
  }
  if (incremental) {
    bool widestGone = false;
    // If a line as wide as widest_ is replaced by narrower ones, only a look at the whole table
    // tells the new maximum; otherwise comparing with the new lines is enough.
    for (size_t i = first; i < oldEnd; ++i) widestGone = widestGone || old[i].right >= widest_;
    if (fresh.size() == oldEnd - first) {
      std::copy(fresh.begin(), fresh.end(), old.begin() + long(first));
    } else {
      old.erase(old.begin() + long(first), old.begin() + long(oldEnd));
      old.insert(old.begin() + long(first), fresh.begin(), fresh.end());
    }
    MarkParagraphRange(&old, first, first + std::max<size_t>(fresh.size(), 1));
    int32_t wide = 0;
    for (const LineRecord& line : fresh) wide = std::max(wide, line.right);
    if (widestGone && wide < widest_) {
      MarkParagraphs(&old, &widest_);  // the widest line went: look at them all
    } else {
      widest_ = std::max(widest_, wide);
    }
  } else {
    old = fresh;
    MarkParagraphs(&old, &widest_);
  }
  if (!printing_) {
    if (incremental) {
      Invalidate(previous, first, oldEnd, fresh, oldBottom, old.back().bottom, old.size());
    } else if (pane_ != nullptr) {
      pane_->InvalRect(paneRect_);
    }
  }
  // Cleared only now, because Invalidate has just used this range to tell which lines to redraw.
  relayoutStart_ = kNoDirty, relayoutEnd_ = 0;

  if (!printing_) PortUnfocus(true);
  pieces_.clear();
  ResetDirty();
  incremental_ = true;
  inReflow_ = false;
}

void TextLayout::Inval(const char* label, const TextRect& rect) {
  if (trace_) KLConsolePrintf("%s TLBR:%ld %ld %ld %ld\n", label, int32_t(rect.top), int32_t(rect.left), int32_t(rect.bottom),
                              int32_t(rect.right));
  if (pane_ != nullptr) pane_->InvalRect(rect);
}

// previous: the replaced old lines; fresh: the lines that replaced them at index first of a
// table now `total` lines long.
void TextLayout::Invalidate(const std::vector<LineRecord>& previous, size_t first, size_t oldEnd,
                            const std::vector<LineRecord>& fresh, int32_t oldBottom, int32_t newBottom,
                            size_t total) {
  const std::vector<LineRecord>& lines = doc_->Lines();
  const int32_t textLength = doc_->TextLength();
  const auto endOf = [&](size_t i) { return i + 1 < total ? lines[i + 1].Of : textLength; };
  // Unchanged lines at the top (wholly before the changed bytes) and at the bottom.
  size_t a = 0;
  // An equal rectangle alone does not spare a line, as its text or formatting may differ at the
  // same size. It must also end before the relayout range or, in the loop from the bottom, start
  // behind it.
  while (a < fresh.size() && a < previous.size() && fresh[a].Of == previous[a].Of && SameRect(fresh[a], previous[a]) &&
         endOf(first + a) <= relayoutStart_) {
    ++a;
  }
  size_t b = fresh.size(), ob = previous.size();
  while (b > a && ob > a && fresh[b - 1].Of == previous[ob - 1].Of && SameRect(fresh[b - 1], previous[ob - 1]) &&
         fresh[b - 1].Of >= relayoutEnd_ && fresh[b - 1].Of > relayoutStart_) {
    --b, --ob;
  }
  int32_t lowest = a < fresh.size() ? fresh[a].top : newBottom;
  for (size_t i = a; i < b; ++i) {
    const size_t at = first + i;
    const LineRecord& line = lines[at];
    const int32_t above = at > 0 ? lines[at - 1].bottom : line.top;
    // A line pushed down past a float leaves a gap under the line above; nothing else redraws that
    // strip.
    if (line.top > above) Inval("Inval Dead Space", {above, paneRect_.left, line.top, paneRect_.right});
    TextRect r = RectOf(line);
    if (at + 1 >= total || lines[at + 1].right > line.right) r.right = paneRect_.right;
    Inval("Inval a line", r);
    lowest = std::max(lowest, line.bottom);
  }
  if (ob > a) lowest = std::min(lowest, previous[ob - 1].bottom);
  const bool countChanged = fresh.size() != previous.size();
  (void)oldEnd;
  // Kept lines that moved get no rectangles of their own; this one covers them. It reaches down to
  // the lower of the old and new bottoms, so the space left by shortened text is redrawn as well.
  if (countChanged || oldBottom != newBottom || relayoutEnd_ >= textLength) {
    Inval("Inval to bottom", {lowest, paneRect_.left, std::max(paneRect_.bottom, std::max(oldBottom, newBottom)),
                              paneRect_.right});
  }
  for (const Placement& p : placements_) {
    if (SameBody(p.before, p.after)) continue;
    // A moved object is redrawn at both its old and its new place, each widened by its spacing;
    // one with top and bottom at -1 had no old place.
    if (p.before.top != -1 || p.before.bottom != -1) Inval("Invaling moved object @", Grow(p.before, p.spacing));
    Inval("Invaling moved object @", Grow(p.after, p.spacing));
  }
}

void TextLayout::Draw(const TextRect& clip, int32_t selStart, int32_t selEnd) {
  LineDrawOptions options;
  options.clip = clip;
  options.selStart = selStart;
  options.selEnd = selEnd;
  (void)DrawLines(options);
}

// Returns the bottom of the last line drawn, or the clip's top when none was.
int32_t TextLayout::DrawLines(const LineDrawOptions& options) {
  const std::vector<LineRecord>& lines = doc_->Lines();
  const std::vector<uint8_t>& text = doc_->Text();
  const int32_t textLength = doc_->TextLength();
  const TextRect& clip = options.clip;
  const int32_t selStart = options.printing ? 0 : options.selStart;
  const int32_t selEnd = options.printing ? 0 : options.selEnd;
  int32_t bottom = clip.top;
  size_t i = 0;
  while (i < lines.size() && lines[i].bottom <= clip.top) ++i;
  if (i == lines.size()) return bottom;
  Cursor c = CursorAt(lines[i].Of);
  for (; i < lines.size() && lines[i].top < clip.bottom; ++i) {
    const LineRecord& line = lines[i];
    // A printed page ends at a page break.
    if (options.printing && (line.Fg & kLineFF) != 0) break;
    const int32_t end = i + 1 < lines.size() ? lines[i + 1].Of : textLength;
    if (c.offset != line.Of) c = CursorAt(line.Of);
    // The line is gone through twice from the same cursor, first for the backgrounds and then for
    // the contents, so that a piece's background cannot cover its neighbour's contents. Only the
    // second pass moves the cursor on to the next line.
    for (int pass = 0; pass < 2; ++pass) {
      Cursor at = c;
      int32_t pen = line.left + line.Sh;
      while (at.offset < end) {
        CStyle* style = nullptr;
        CBodyObject* object = nullptr;
        int32_t length = std::min(PieceAt(at, &style, &object), end - at.offset);
        if (length <= 0) break;
        // Pieces split at the selection's ends so each is wholly in or out of it.
        if (selStart > at.offset && selStart < at.offset + length) length = selStart - at.offset;
        if (selEnd > at.offset && selEnd < at.offset + length) length = selEnd - at.offset;
        DrawRecord r;
        r.text = text.data() + at.offset;
        r.length = length;
        r.rect = {line.top, pen, line.bottom, line.right};
        r.lineLeft = line.left;
        r.ascent = line.As;
        r.object = object;
        const bool inside = at.offset >= selStart && at.offset + length <= selEnd && selStart < selEnd;
        // 2 marks a piece that holds all of this line's selected bytes, 1 a piece that is one of
        // several, and 0 one outside the selection.
        r.selected = inside ? (at.offset == std::max(selStart, line.Of) && at.offset + length == std::min(selEnd, end) ? 2 : 1) : 0;
        // Only the last piece of a line is flagged, and not on a line that ends its paragraph or
        // on the last line of the table.
        r.justify = at.offset + length == end && (line.Fg & kLineEndsParagraph) == 0 && i + 1 < lines.size();
        r.background = pass == 0;
        r.whitePage = options.whitePage;
        r.zoom = zoom_;
        style->DrawPiece(&r);
        // DrawPiece hands back the next pen position in rect.left, so the widths need no measuring
        // here.
        pen = r.rect.left;
        Advance(&at, length);
      }
      if (pass == 1) c = at;
    }
    bottom = line.bottom;
  }
  return bottom;
}

// The result is not null: without a run the default style stands in, and the range then covers the
// piece from offset. The out pointers may each be null.
CStyle* TextLayout::StyleAt(int32_t offset, CBodyObject** object, int32_t* runStart, int32_t* runEnd) {
  Cursor c = CursorAt(offset);
  CStyle* style = defaultStyle_.get();
  CBodyObject* o = nullptr;
  const int32_t length = PieceAt(c, &style, &o);
  if (object != nullptr) *object = o;
  if (runStart != nullptr) *runStart = c.run != nullptr ? c.runStart : offset;
  if (runEnd != nullptr) *runEnd = c.run != nullptr ? c.runStart + c.run->Length() : offset + length;
  return style;
}

// Measures exactly the bytes asked for, with wrapping off and practically unlimited room. It is
// called within WalkLine, which has the port in focus for it.
int32_t TextLayout::PieceWidth(CStyle* style, CBodyObject* object, int32_t start, int32_t length, int32_t x,
                               int32_t lineLeft) {
  if (length <= 0) return 0;
  MeasureRecord r;
  r.text = doc_->Text().data() + start;
  r.length = length;
  r.hStart = x;
  r.lineLeft = lineLeft;
  r.room = INT32_MAX / 2;
  r.lineWidth = area_.right - area_.left;
  r.object = object;
  r.force = true;
  r.wrap = false;
  r.zoom = zoom_;
  (void)style->MeasurePiece(&r);
  return r.room;
}

// Calls visit for each piece of the line with its left x until visit returns false. The widths are
// measured again because layout does not keep its pieces. While printing, the port is taken to be
// in focus already, as in Reflow.
template <class Visit>
void TextLayout::WalkLine(size_t index, Visit visit) {
  const std::vector<LineRecord>& lines = doc_->Lines();
  if (index >= lines.size()) return;
  const LineRecord& line = lines[index];
  const int32_t end = index + 1 < lines.size() ? lines[index + 1].Of : doc_->TextLength();
  Cursor at = CursorAt(line.Of);
  int32_t x = line.left + line.Sh;
  const bool focused = !printing_;
  if (focused) PortFocus(dc_);
  while (at.offset < end) {
    CStyle* style = nullptr;
    CBodyObject* object = nullptr;
    const int32_t length = std::min(PieceAt(at, &style, &object), end - at.offset);
    if (length <= 0) break;
    if (!visit(at.offset, length, style, object, x)) break;
    x += PieceWidth(style, object, at.offset, length, x, line.left);
    Advance(&at, length);
  }
  if (focused) PortUnfocus(true);
}

// Gives the left edge of the byte at offset, or the line's right end when offset lies behind its
// last piece. An offset inside an object gives the object's left edge, since it has no inner
// positions. An index past the table gives 0.
int32_t TextLayout::XOfOffset(size_t index, int32_t offset) {
  const std::vector<LineRecord>& lines = doc_->Lines();
  if (index >= lines.size()) return 0;
  const LineRecord& line = lines[index];
  int32_t result = line.left + line.Sh;
  bool found = false;
  WalkLine(index, [&](int32_t start, int32_t length, CStyle* style, CBodyObject* object, int32_t x) {
    result = x;
    if (offset <= start) {
      found = true;
      return false;
    }
    if (offset < start + length) {
      result = x + (KindOf(style) == kClassTextStyle ? PieceWidth(style, object, start, offset - start, x, line.left)
                                                     : 0);
      found = true;
      return false;
    }
    result = x + PieceWidth(style, object, start, length, x, line.left);
    return true;
  });
  (void)found;
  return result;
}

// The reverse of XOfOffset: finds the offset whose edge lies nearest to wanted and, if asked, the
// x of that edge. A point left of the line gives its start, one to the right its end; an index
// past the table gives the text's length and a boundary of 0.
int32_t TextLayout::OffsetAtX(size_t index, int32_t wanted, int32_t* boundary) {
  const std::vector<LineRecord>& lines = doc_->Lines();
  if (index >= lines.size()) {
    if (boundary != nullptr) *boundary = 0;
    return doc_->TextLength();
  }
  const LineRecord& line = lines[index];
  const int32_t end = index + 1 < lines.size() ? lines[index + 1].Of : doc_->TextLength();
  int32_t offset = line.Of;
  int32_t at = line.left + line.Sh;
  bool done = false;
  WalkLine(index, [&](int32_t start, int32_t length, CStyle* style, CBodyObject* object, int32_t x) {
    const int32_t width = PieceWidth(style, object, start, length, x, line.left);
    if (wanted >= x + width) {
      offset = start + length;
      at = x + width;
      return true;
    }
    if (KindOf(style) != kClassTextStyle) {
      // An object is taken before or after as a whole: for one at 100 that is 40 wide, 119 gives
      // its start and 120 its end.
      const bool nearStart = wanted < x + width / 2;
      offset = nearStart ? start : start + length;
      at = nearStart ? x : x + width;
      done = true;
      return false;
    }
    // Binary search for the last boundary at or before the point, then take the nearer.
    int32_t lo = 0, hi = length;
    while (lo < hi) {
      // Rounding up makes mid greater than lo, so the search also ends when only two candidates
      // are left. It relies on the width not shrinking as bytes are added.
      const int32_t mid = (lo + hi + 1) / 2;
      if (x + PieceWidth(style, object, start, mid, x, line.left) <= wanted) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    const int32_t left = x + PieceWidth(style, object, start, lo, x, line.left);
    const int32_t right = lo < length ? x + PieceWidth(style, object, start, lo + 1, x, line.left) : left;
    // With edges at 8 and 16 and a point at 13, the distances are 5 and 3, so the right edge wins;
    // a tie goes to the left one.
    if (lo < length && wanted - left > right - wanted) {
      offset = start + lo + 1;
      at = right;
    } else {
      offset = start + lo;
      at = left;
    }
    done = true;
    return false;
  });
  (void)done;
  if (offset > end) offset = end;
  if (boundary != nullptr) *boundary = at;
  return offset;
}

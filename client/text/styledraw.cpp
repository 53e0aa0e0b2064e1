// How each style draws the pieces of its runs into the current port. A line is drawn in
// two passes: backgrounds, rules and page breaks first, then text and pictures.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "client/objects/drawport.h"
#include "client/text/docimage.h"
#include "client/text/piece.h"

namespace {

// Packs the colour as 0xRRGGBB00, the layout that Channel and ToColorRef read at shifts 24, 16 and
// 8.
uint32_t SysRGBA(int32_t index) {
  uint8_t rgb[3] = {0, 0, 0};
  (void)GetSysColorRGB(index, rgb);
  return uint32_t(rgb[0]) << 24 | uint32_t(rgb[1]) << 16 | uint32_t(rgb[2]) << 8;
}

int32_t Channel(uint32_t c, int shift) { return int32_t((c >> shift) & 0xFF); }

COLORREF ToColorRef(uint32_t rgba) { return RGB(Channel(rgba, 24), Channel(rgba, 16), Channel(rgba, 8)); }

void Fill(int32_t top, int32_t left, int32_t bottom, int32_t right, uint32_t rgba) {
  // Callers may pass edges that have crossed, as when a picture is clipped against a line it
  // misses; nothing is painted then.
  if (right <= left || bottom <= top) return;
  // Painting borrows the port's foreground colour, which text uses too, so the old one is put back
  // afterwards.
  const COLORREF old = PortSetForeColor(ToColorRef(rgba));
  const RECT r{left, top, right, bottom};
  PortPaintRect(&r);
  (void)PortSetForeColor(old);
}

// The low byte is masked off, so 0xFFFFFF00 and 0xFFFFFFFF both count as white.
bool SkipBackground(const DrawRecord* r, uint32_t back) { return r->whitePage && (back & 0xFFFFFF00u) == 0xFFFFFF00u; }

// The style a piece draws with: its own, or a working copy with the overlay applied.
struct Working {
  // The overlay goes onto a clone because other runs may share the style itself. When the array,
  // overlay or change is missing, or the clone is null, the piece draws with its own style.
  explicit Working(CStyle* own, const DrawRecord* r) : style(own) {
    if (r->array == nullptr || r->overlay == nullptr || r->change == nullptr) return;
    copy.reset(CloneStyle(own));
    if (copy == nullptr) return;
    r->array->ApplyChangeToStyle(copy.get(), *r->change, r->overlay, true);
    style = copy.get();
  }
  struct Disposer {
    void operator()(CStyle* s) const { CPropertyRoot::Dispose(s); }
  };
  CStyle* style;
  std::unique_ptr<CStyle, Disposer> copy;
};

// The first pass fills the piece's part of the line with the background.
void FillPieceBackground(const DrawRecord* r, uint32_t back) {
  if (r->background && !SkipBackground(r, back)) Fill(r->rect.top, r->rect.left, r->rect.bottom, r->rect.right, back);
}

}  // namespace

void PieceColours(const CStyle* style, bool selected, uint32_t* fore, uint32_t* back) {
  *fore = style->foreColour_;
  *back = style->backColour_;
  if (selected) {
    uint32_t highlight = SysRGBA(13);
    if ((style->attrs_ & kAttrQuoted) != 0 && highlight != *back) {
      uint32_t darker = 0;
      for (int shift = 24; shift >= 8; shift -= 8) {
        // Each channel loses a quarter: 200 becomes 200 - 50 = 150.
        const int32_t c = Channel(highlight, shift);
        darker |= uint32_t(c - c / 4) << shift;
      }
      highlight = darker;
    }
    *back = highlight;
  }
  // Tested after the selection has set the background, so the text is judged against what is
  // really painted. The channel differences are summed: 0xA0A0A0 on white gives 3 * 95 = 285,
  // below 300, and is replaced by system colour 31 (background sum 765); 0x808080 gives 381 and
  // stays.
  int32_t distance = 0, backSum = 0;
  for (int shift = 24; shift >= 8; shift -= 8) {
    distance += std::abs(Channel(*fore, shift) - Channel(*back, shift));
    backSum += Channel(*back, shift);
  }
  if (distance < 300) *fore = SysRGBA(backSum < 542 ? 30 : 31);
}

void CStyle::DrawPiece(DrawRecord* r) {
  uint32_t fore = 0, back = 0;
  PieceColours(this, r->selected != 0, &fore, &back);
  FillPieceBackground(r, back);
}

void CTextStyle::DrawPiece(DrawRecord* r) {
  if (r->length < 1) return;
  Working w(this, r);
  auto* style = static_cast<CTextStyle*>(w.style);
  // Text with both the underline and the composition attribute takes the selection colours even
  // when it is not selected.
  const bool selected = r->selected != 0 || (style->attrs_ & (kAttrUnderline | kAttrComposition)) ==
                                               (kAttrUnderline | kAttrComposition);
  uint32_t fore = 0, back = 0;
  PieceColours(style, selected, &fore, &back);
  // Must come before the loop: PortTextWidth measures in the port's current font.
  style->PreparePort(r->zoom);
  const COLORREF oldFore = PortSetForeColor(ToColorRef(fore));
  const int32_t baseline = r->rect.top + r->ascent;
  const bool fill = r->background && !SkipBackground(r, back);
  int32_t pen = r->rect.left;
  // Both passes walk the same tokens and advance pen alike, so the text of the second pass lands
  // on the backgrounds of the first.
  for (int32_t at = 0; at < r->length;) {
    int32_t n = r->length - at;
    const int32_t kind = NextBreakToken(r->text + at, &n);
    if (kind == kTokenLineEnd) {
      // A line end shows as a strip of at most 10 pixels, cut at the line's right edge; pen does
      // not move.
      if (fill) Fill(r->rect.top, pen, r->rect.bottom, std::min(pen + 10, r->rect.right), back);
      at += 1;
    } else if (kind == kTokenTab) {
      // NextTabStop gives -1 when there is no stop; the maximum then leaves pen in place and the
      // tab has no width.
      int32_t end = std::max(pen, style->NextTabStop(pen, r->lineLeft));
      // A tab that ends a justified piece stretches to the right edge instead of its stop.
      if (at + 1 == r->length && r->justify) end = r->rect.right;
      if (fill) Fill(r->rect.top, pen, r->rect.bottom, end, back);
      pen = end;
      at += 1;
    } else {
      const char* bytes = reinterpret_cast<const char*>(r->text + at);
      int32_t end = pen + PortTextWidth(bytes, n);
      if (kind == kTokenTextToEnd && r->justify) end = std::max(end, r->rect.right);
      if (fill) {
        Fill(r->rect.top, pen, r->rect.bottom, end, back);
      } else if (!r->background) {
        PortMoveTo(pen, baseline);
        PortDrawText(bytes, n);
      }
      pen = end;
      at += n;
    }
  }
  (void)PortSetForeColor(oldFore);
  // The record's left edge moves to the end of this piece, where a following piece drawn with the
  // same record begins.
  r->rect.left = pen;
}

void CPictureStyle::DrawPiece(DrawRecord* r) {
  if (r->object == nullptr) return;
  auto* picture = static_cast<CBodyPicture*>(r->object);
  BodyRect at = picture->GetRect();
  // The position comes from the object, less the scroll offsets, not from the record's rectangle.
  at.top -= r->scrollV, at.bottom -= r->scrollV, at.left -= r->scrollH, at.right -= r->scrollH;
  const int32_t s = std::max<int32_t>(space_, 0);
  uint32_t fore = 0, back = 0;
  PieceColours(this, r->selected != 0, &fore, &back);
  if (r->background) {
    if (!SkipBackground(r, back)) {
      // The border of s pixels is painted too, but clipped to the piece's part of the line.
      Fill(std::max(at.top - s, r->rect.top), std::max(at.left - s, r->rect.left),
           std::min(at.bottom + s, r->rect.bottom), std::min(at.right + s, r->rect.right), back);
    }
    r->rect.left = std::max(r->rect.left, at.right + s);
    return;
  }
  // Only a body picture is asked for its image; without one, a default CDocImage is drawn in the
  // same area.
  CDocImage* image = picture->IsKindOf(kClassBodyPicture) != 0 ? picture->GetImage() : nullptr;
  const TextRect area{at.top, at.left, at.bottom, at.right};
  if (image != nullptr) {
    image->DrawImage(area, r->selected != 0);
  } else {
    CDocImage placeholder;
    placeholder.DrawImage(area, r->selected != 0);
  }
  r->rect.left = std::max(r->rect.left, at.right + s);
}

void CRuleStyle::DrawPiece(DrawRecord* r) {
  // The rule is drawn whole in the background pass; the text pass adds nothing.
  if (!r->background) return;
  uint32_t fore = 0, back = 0;
  PieceColours(this, r->selected != 0, &fore, &back);
  FillPieceBackground(r, back);
  const int32_t span = r->rect.right - r->rect.left;
  // width_ counts thousandths of the line: with a span of 600 and width_ 500 the bar is 300 wide
  // and starts 150 from the left.
  const int32_t bar = span * width_ / 1000;
  const int32_t left = r->rect.left + (span - bar) / 2;
  // The 4 pixels left free above and below match the 8 that CRuleStyle::MeasurePiece adds to
  // height_.
  Fill(r->rect.top + 4, left, r->rect.bottom - 4, left + bar, fore);
}

void CPageBreakStyle::DrawPiece(DrawRecord* r) {
  if (!r->background) return;
  uint32_t fore = 0, back = 0;
  PieceColours(this, r->selected != 0, &fore, &back);
  FillPieceBackground(r, back);
  // One pixel high, halfway down the 12 that CPageBreakStyle::MeasurePiece asks for.
  const int32_t y = r->rect.top + 6;
  Fill(y, r->rect.left + 2, y + 1, r->rect.right - 2, fore);
}

// How each style measures the pieces of its runs for line layout: text through the drawing
// port's widths and the word-break search, pictures, rules and page breaks by their size.
#include <algorithm>
#include <climits>

#include "client/objects/drawport.h"
#include "client/text/piece.h"

namespace {

int32_t TabWidth(const CStyle* style, int32_t x, int32_t lineLeft) {
  const int32_t stop = style->NextTabStop(x, lineLeft);
  return stop > x ? stop - x : 0;
}

// Width of the first count bytes of a piece that starts at hStart, in the port's current
// font: text tokens by the port, tabs up to their stops, line ends at no width.
int32_t PieceWidth(const CStyle* style, const uint8_t* text, int32_t count, int32_t hStart, int32_t lineLeft) {
  int32_t width = 0;
  for (int32_t at = 0; at < count;) {
    int32_t n = count - at;
    const int32_t kind = NextBreakToken(text + at, &n);
    if (kind == kTokenLineEnd) {
      ++at;
    } else if (kind == kTokenTab) {
      width += TabWidth(style, hStart + width, lineLeft);
      ++at;
    } else {
      width += PortTextWidth(reinterpret_cast<const char*>(text + at), n);
      at += n;
    }
  }
  return width;
}

// Rules and page breaks: a line of their own, as wide as the line less the paragraph's
// margins and indents, fitting when the line wraps or at least half of it is free.
int32_t MeasureBlock(const CStyle* style, MeasureRecord* r, int32_t height, int32_t halfOf) {
  r->ownLine = true;
  r->height = std::max(r->lineHeight, height);
  r->ascent = std::max(r->lineAscent, height);
  if (!r->wrap && !r->force && r->room < halfOf / 2) {
    r->length = 0;
    r->room = 0;
    return kPieceNoFit;
  }
  const int32_t taken = r->lineWidth - style->leftMargin_ - style->rightMargin_ - style->leftIndent_ -
                        style->rightIndent_ - style->firstIndent_;
  r->room = std::max(0, taken);
  return kPieceLineEnds;
}

}  // namespace

int32_t CStyle::MeasurePiece(MeasureRecord* r) {
  r->room = 0;
  r->height = 0;
  r->ascent = 0;
  return kPieceFits;
}

int32_t CTextStyle::MeasurePiece(MeasureRecord* r) {
  PreparePort(r->zoom);
  r->ascent = metrics_.ascent;
  r->height = metrics_.ascent + metrics_.descent + metrics_.leading;
  const uint8_t* text = r->text;
  const int32_t length = r->length;
  int32_t used = 0;
  int32_t at = 0;
  int32_t result = kPieceFits;
  while (at < length) {
    int32_t n = length - at;
    const int32_t kind = NextBreakToken(text + at, &n);
    if (kind == kTokenLineEnd) {
      ++at;
      result = kPieceLineEnds;
      break;
    }
    const int32_t left = r->wrap ? r->room - used : INT32_MAX / 2;
    if (kind == kTokenTab) {
      const int32_t w = TabWidth(this, r->hStart + used, r->lineLeft);
      if (w >= (r->wrap ? left : 32000) && !(r->force && at == 0)) {
        result = kPieceLineEnds;
        break;
      }
      used += w;
      ++at;
      continue;
    }
    const int32_t w = PortTextWidth(reinterpret_cast<const char*>(text + at), n);
    if (w <= left) {
      used += w;
      at += n;
      continue;
    }
    // The token overflows: break after the last blank before the overflow, or cut a word
    // that alone is wider than the line when it starts the line.
    int32_t avail = left;
    const int32_t fit = left > 0 ? PortPixelToChar(reinterpret_cast<const char*>(text + at), n, 1, &avail) : 0;
    int32_t position = at + fit;
    const int32_t fontNumber = GetFontNumber() < 0 ? 1 : GetFontNumber();
    const int32_t b = FindWordBreak(text, at + n, &position, r->force && at == 0, FontNumToCodePage(fontNumber));
    if (b == kBreakAfterSpace) {
      at = position;
      result = kPieceLineEnds;
    } else if (b == kBreakForced) {
      at = position;
      result = kPieceForced;
    } else {
      at = 0;
      result = kPieceNoFit;
    }
    used = PieceWidth(this, text, at, r->hStart, r->lineLeft);
    break;
  }
  r->length = at;
  r->room = used;
  return result;
}

int32_t CPictureStyle::MeasurePiece(MeasureRecord* r) {
  int32_t w = 0, h = 0;
  if (r->object != nullptr) r->object->GetSize(&w, &h);
  w = std::max(w, 0);
  h = std::max(h, 0);
  const int32_t s = std::max<int32_t>(space_, 0);
  int32_t ascent = 0;
  r->ownLine = IsBlock();
  if (IsBlock()) {
    ascent = h / 2 + s;
  } else if (alignment_ == kAlignInlineTop) {
    ascent = r->lineAscent + s;
  } else if (alignment_ == kAlignInlineBottom) {
    ascent = h + s;
  } else {
    ascent = h > r->lineHeight ? (r->lineAscent + h) / 2 + s : s;
  }
  r->ascent = std::min(ascent, h + 2 * s);
  r->height = h + 2 * s;
  const int32_t need = w + 2 * s;
  const bool fits = r->force || (r->wrap ? r->room >= need : r->room >= need / 2);
  if (!fits) {
    r->length = 0;
    r->room = 0;
    return kPieceNoFit;
  }
  r->room = need;
  return r->ownLine ? kPieceLineEnds : kPieceFits;
}

int32_t CRuleStyle::MeasurePiece(MeasureRecord* r) { return MeasureBlock(this, r, height_ + 8, r->lineWidth); }

int32_t CPageBreakStyle::MeasurePiece(MeasureRecord* r) {
  int32_t w = 0, h = 0;
  if (r->object != nullptr) r->object->GetSize(&w, &h);
  return MeasureBlock(this, r, 12, w > 0 ? w : r->lineWidth);
}

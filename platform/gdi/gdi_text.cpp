// Fonts and text: metrics, extents, ExtTextOut, DrawText, font enumeration.
#include <algorithm>
#include <cstring>

#include "platform/gdi/dc.h"
#include "platform/gdi/textlayout.h"

using namespace vell::gdi;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The three vectors run in parallel: index i is one decoded character, its first byte in the
// source text, and its step to the next character. A character's bytes end where the next one
// starts, or at the text length for the last, which is how callers map per-byte arrays onto
// characters.
struct Run {
  std::vector<char32_t> chars;
  std::vector<uint32_t> starts;  // byte offset of each character
  std::vector<int32_t> advances; // device pixels, character extra included
  int32_t width = 0;
};

// Decodes `length` bytes (never more) and measures them with the DC's font.
bool MakeRun(DeviceContext& dc, RealizedFont& font, const char* text, size_t length, Run* run) {
  run->chars = DecodeText(text, length, font.code_page(), &run->starts);
  // The sign is taken off before scaling and put back after, so an extra of -2 becomes minus the
  // scaled width of 2. Negative extra tightens the text.
  const int32_t extra = dc.a.char_extra >= 0 ? ScaleWidth(dc, dc.a.char_extra) : -ScaleWidth(dc, -dc.a.char_extra);
  run->advances.resize(run->chars.size());
  run->width = 0;
  for (size_t i = 0; i < run->chars.size(); ++i) {
    run->advances[i] = font.Advance(run->chars[i]) + extra;
    run->width += run->advances[i];
  }
  return true;
}

// The characters of a run on a printed page that the clip lets show, for the page's text.
void RecordText(DeviceContext& dc, const Region& clip, int32_t left, int32_t baseline, const FontMetrics& m,
                const char32_t* chars, const int32_t* advances, size_t n) {
  // Characters are kept or dropped whole, each judged by one test point, so the recorded text
  // follows the clip without splitting a glyph.
  PdfTextRun kept;
  kept.baseline = baseline;
  kept.height = m.ascent + m.descent;
  // The test height lies a third of the ascent above the baseline: with baseline 100 and ascent 12
  // it is 96, inside the body of the letters.
  const int32_t middle = baseline - m.ascent / 3;
  int32_t pen = left;
  for (size_t i = 0; i < n; ++i) {
    if (clip.Contains(pen + advances[i] / 2, middle)) {
      if (kept.text.empty()) kept.x = pen;
      kept.text.push_back(chars[i]);
      // The width reaches from the first kept character to the end of the latest one. If three
      // characters advance 10 each and the clip hides the middle one, two are recorded with a
      // width of 30.
      kept.width = pen + advances[i] - kept.x;
    }
    pen += advances[i];
  }
  RecordPrintedText(dc, std::move(kept));
}

// Draws glyphs from surface point (x, baseline); `underlined` lists characters that get a
// one-pixel mnemonic underline.
void DrawGlyphs(DeviceContext& dc, RealizedFont& font, const Target& t, int32_t x, int32_t baseline,
                const char32_t* chars, const int32_t* advances, size_t n, const std::vector<size_t>& underlined) {
  // The colour is converted for the target surface once, and all glyphs, underlines and strikes
  // share it.
  const Paint ink = Paint::Solid(PixelFor(dc, *t.surface, dc.a.text_color));
  const FontMetrics& m = font.metrics();
  int32_t pen = x;
  const int32_t start = x;
  for (size_t i = 0; i < n; ++i) {
    const Glyph& g = font.GlyphFor(chars[i]);
    for (int32_t r = 0; r < g.rows; ++r) {
      const uint8_t* row = g.bits.data() + static_cast<size_t>(r) * g.pitch;
      // The glyph's top is measured upwards from the baseline, so row 0 lands at baseline - top
      // and later rows go down.
      const int32_t y = baseline - g.top + r;
      int32_t c = 0;
      while (c < g.width) {
        // Glyph rows hold one bit per pixel, leftmost pixel in the highest bit. Column 10 is byte
        // 1, shifted right by 5.
        if (!((row[c >> 3] >> (7 - (c & 7))) & 1)) {
          ++c;
          continue;
        }
        // Neighbouring set pixels are joined into one span, which saves a fill per pixel. With
        // columns 3 to 5 set, the span goes from 3 to 6, the first clear column.
        const int32_t run_start = c;
        while (c < g.width && ((row[c >> 3] >> (7 - (c & 7))) & 1)) ++c;
        FillSpan(t, y, pen + g.left + run_start, pen + g.left + c, ink, 0xF0);
      }
    }
    // Indexes here count from the start of the passed slice, not of the whole text, so a caller
    // drawing one line of many must rebase them first.
    if (std::find(underlined.begin(), underlined.end(), i) != underlined.end())
      FillSpan(t, baseline + m.underline_offset, pen, pen + advances[i], ink, 0xF0);
    pen += advances[i];
  }
  // The font's own underline and strike-out are drawn once over the full run, from its start to
  // the final pen position, so they also cross spaces and gaps between glyphs.
  for (int32_t k = 0; m.underlined && k < m.underline_thickness; ++k)
    FillSpan(t, baseline + m.underline_offset + k, start, pen, ink, 0xF0);
  for (int32_t k = 0; m.struck_out && k < m.strike_thickness; ++k)
    FillSpan(t, baseline + m.strike_offset + k, start, pen, ink, 0xF0);
  // The clip passed on is the target's current one, including any narrowing by the caller, so the
  // recorded text matches what was drawn.
  if (dc.type == DCType::kPrinter && t.clip != nullptr) RecordText(dc, *t.clip, x, baseline, m, chars, advances, n);
}

// The mask isolates the vertical alignment bits, as TA_BASELINE contains the TA_BOTTOM bit. With y
// 100, ascent 12 and descent 3, the baseline is 100 for TA_BASELINE, 97 for TA_BOTTOM and 112 for
// the default top alignment.
int32_t BaselineFor(UINT align, int32_t y, const FontMetrics& m) {
  switch (align & TA_BASELINE) {
    case TA_BASELINE: return y;
    case TA_BOTTOM: return y - m.descent;
    default: return y + m.ascent;
  }
}

// TA_CENTER contains the TA_RIGHT bit, so the masked field must be compared as a whole; testing
// TA_RIGHT alone would match centred text too. With x 100 and width 50, the left edge is 75
// centred, 50 right-aligned and 100 otherwise.
int32_t LeftFor(UINT align, int32_t x, int32_t width) {
  switch (align & TA_CENTER) {
    case TA_CENTER: return x - width / 2;
    case TA_RIGHT: return x - width;
    default: return x;
  }
}

// Sizes are converted from device pixels to the DC's logical units, while weight, character codes
// and resolution are copied unconverted.
void FillMetrics(const DeviceContext& dc, const RealizedFont& font, TEXTMETRICA* tm) {
  const FontMetrics& m = font.metrics();
  *tm = TEXTMETRICA{};
  tm->tmHeight = UnscaleHeight(dc, m.height);
  tm->tmAscent = UnscaleHeight(dc, m.ascent);
  tm->tmDescent = UnscaleHeight(dc, m.descent);
  tm->tmInternalLeading = UnscaleHeight(dc, m.internal_leading);
  tm->tmExternalLeading = UnscaleHeight(dc, m.external_leading);
  tm->tmAveCharWidth = UnscaleWidth(dc, m.ave_char_width);
  tm->tmMaxCharWidth = UnscaleWidth(dc, m.max_char_width);
  tm->tmWeight = m.weight;
  tm->tmOverhang = 0;
  tm->tmDigitizedAspectX = dc.device.dpi_x;
  tm->tmDigitizedAspectY = dc.device.dpi_y;
  tm->tmFirstChar = m.first_char;
  tm->tmLastChar = m.last_char;
  tm->tmDefaultChar = m.default_char;
  tm->tmBreakChar = m.break_char;
  tm->tmItalic = m.italic ? 255 : 0;
  tm->tmUnderlined = m.underlined ? 255 : 0;
  tm->tmStruckOut = m.struck_out ? 255 : 0;
  tm->tmPitchAndFamily = m.pitch_and_family;
  tm->tmCharSet = m.char_set;
}

// Sets the error code when the DC has no font, so callers only need to return their own failure
// value. The callers hold the GDI lock while they use the returned pointer.
RealizedFont* FontOf(DeviceContext& dc) {
  RealizedFont* f = DCFont(dc);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

}  // namespace

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA metrics) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc || !metrics) return FALSE;
  RealizedFont* font = FontOf(*dc);
  if (!font) return FALSE;
  FillMetrics(*dc, *font, metrics);
  return TRUE;
}

// Returned counts include the terminator, and a null name asks for the size needed. For the face
// "Arial" that is 6; a buffer of 4 receives "Ari" and the result is 4.
int GetTextFaceA(HDC hdc, int size, LPSTR name) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return 0;
  RealizedFont* font = FontOf(*dc);
  if (!font) return 0;
  const std::string& face = font->face_name();
  if (!name) return static_cast<int>(face.size()) + 1;
  // This check must come before the cast below, where a zero or negative size would wrap to a huge
  // count.
  if (size <= 0) return 0;
  const size_t n = std::min(face.size(), static_cast<size_t>(size) - 1);
  std::memcpy(name, face.data(), n);
  name[n] = 0;
  return static_cast<int>(n) + 1;
}

int GetTextCharset(HDC hdc) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return DEFAULT_CHARSET;
  RealizedFont* font = FontOf(*dc);
  return font ? font->metrics().char_set : DEFAULT_CHARSET;
}

// The zero limit affects only the fitted count, which is not requested here; the size covers the
// whole text.
BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, LPSIZE size) {
  return GetTextExtentExPointA(hdc, text, length, 0, nullptr, nullptr, size);
}

BOOL GetTextExtentPointA(HDC hdc, LPCSTR text, int length, LPSIZE size) {
  return GetTextExtentPoint32A(hdc, text, length, size);
}

// Works in bytes on the outside and characters inside: the fitted count is a byte count, and dx
// needs room for one entry per byte of the text, as it is filled past the fitted part too.
BOOL GetTextExtentExPointA(HDC hdc, LPCSTR text, int length, int max_extent, int* fit, int* dx, LPSIZE size) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc || !size || length < 0 || (length && !text)) {
    if (dc) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RealizedFont* font = FontOf(*dc);
  if (!font) return FALSE;
  Run run;
  MakeRun(*dc, *font, text, static_cast<size_t>(length), &run);
  int32_t x = 0;
  int fitted = 0;
  // Once one character passes the limit, counting stops for good, even if a later negative advance
  // brings the total back under it.
  bool fitting = true;
  for (size_t i = 0; i < run.chars.size(); ++i) {
    x += run.advances[i];
    // The running device total is converted, not each advance, so rounding errors do not add up
    // along the text.
    const int32_t logical = UnscaleWidth(*dc, x);
    const size_t end = i + 1 < run.starts.size() ? run.starts[i + 1] : static_cast<size_t>(length);
    if (fitting && logical <= max_extent) fitted = static_cast<int>(end);
    else fitting = false;
    // Both bytes of a two-byte character get the same value, the right edge of that character
    // measured from the start of the text.
    if (dx)
      for (size_t b = run.starts[i]; b < end; ++b) dx[b] = logical;
  }
  if (fit) *fit = fitted;
  size->cx = UnscaleWidth(*dc, run.width);
  size->cy = UnscaleHeight(*dc, font->metrics().height);
  return TRUE;
}

BOOL GetCharWidth32A(HDC hdc, UINT first, UINT last, int* widths) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  // The range is limited to 65536 characters, and widths must hold last - first + 1 entries.
  if (!dc || !widths || last < first || last - first > 0xFFFF) return FALSE;
  RealizedFont* font = FontOf(*dc);
  if (!font) return FALSE;
  for (UINT c = first; c <= last; ++c) {
    char32_t ch = c;
    // Values below 256 are bytes in the font's code page and must be decoded; larger ones are used
    // as character codes directly. A byte that decodes to nothing is measured as 0xFFFF.
    if (c < 256) {
      const char byte = static_cast<char>(c);
      const std::vector<char32_t> decoded = DecodeText(&byte, 1, font->code_page());
      ch = decoded.empty() ? 0xFFFF : decoded[0];
    }
    widths[c - first] = UnscaleWidth(*dc, font->Advance(ch));
  }
  return TRUE;
}

BOOL GetCharWidthA(HDC hdc, UINT first, UINT last, int* widths) { return GetCharWidth32A(hdc, first, last, widths); }

BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length, const INT* dx) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return FALSE;
  if (length && !text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RealizedFont* font = FontOf(*dc);
  if (!font) return FALSE;
  Run run;
  MakeRun(*dc, *font, text, length, &run);
  // Caller spacing replaces the measured advances entirely, including the character extra that
  // MakeRun added.
  if (dx) {
    run.width = 0;
    for (size_t i = 0; i < run.chars.size(); ++i) {
      const size_t end = i + 1 < run.starts.size() ? run.starts[i + 1] : length;
      int32_t sum = 0;
      // Spacing is given per byte, so a two-byte character with entries 6 and 6 advances by 12
      // logical units.
      for (size_t b = run.starts[i]; b < end; ++b) sum += dx[b];
      run.advances[i] = sum >= 0 ? ScaleWidth(*dc, sum) : -ScaleWidth(*dc, -sum);
      run.width += run.advances[i];
    }
  }
  const FontMetrics& m = font->metrics();
  const UINT align = dc->a.text_align;
  // With TA_UPDATECP the x and y arguments are ignored and the DC's current position is the
  // reference point.
  const POINT origin = ToSurface(*dc, ToDevice(*dc, (align & TA_UPDATECP) ? dc->a.current : POINT{x, y}));
  const int32_t left = LeftFor(align, origin.x, run.width);
  const int32_t baseline = BaselineFor(align, origin.y, m);

  RECT damage{0, 0, 0, 0};
  Target t = BeginDrawing(*dc, &damage);
  // Without a surface nothing is drawn, yet the current position below still moves and the call
  // succeeds.
  if (t.surface) {
    const RECT box = rect ? ToSurfaceRect(*dc, *rect) : RECT{0, 0, 0, 0};
    // The rectangle is filled even when there is no text and whatever the background mode, and
    // before the glyphs so that they stay on top.
    if ((options & ETO_OPAQUE) && rect)
      FillRect(t, box, Paint::Solid(PixelFor(*dc, *t.surface, dc->a.bk_color)), 0xF0);
    // Declared outside the block below because the target keeps a pointer to it until the glyphs
    // are drawn. Narrowing a copy leaves the original clip region untouched.
    Region clipped;
    if ((options & ETO_CLIPPED) && rect) {
      clipped = *t.clip;
      clipped.Intersect(box);
      t.clip = &clipped;
    }
    if (dc->a.bk_mode == OPAQUE && !run.chars.empty())
      FillRect(t, RECT{left, baseline - m.ascent, left + run.width, baseline + m.descent},
               Paint::Solid(PixelFor(*dc, *t.surface, dc->a.bk_color)), 0xF0);
    DrawGlyphs(*dc, *font, t, left, baseline, run.chars.data(), run.advances.data(), run.chars.size(), {});
    FinishDrawing(*dc, damage);
  }
  if (align & TA_UPDATECP) {
    // Only x moves: to the right end for left-aligned text, to the left end for right-aligned
    // text, and not at all for centred text.
    int32_t end = origin.x;
    if ((align & TA_CENTER) == TA_LEFT) end = left + run.width;
    else if ((align & TA_CENTER) == TA_RIGHT) end = left;
    // The DC origin is taken off because ToLogical expects device coordinates, not surface ones.
    // An end at 150 with an origin of 20 gives 130.
    const POINT device{end - dc->origin.x, origin.y - dc->origin.y};
    dc->a.current.x = ToLogical(*dc, device).x;
  }
  return TRUE;
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
  // Rejected before the cast, since -1 would become a length of over four billion. DrawTextA, by
  // contrast, accepts -1 for terminated text.
  if (length < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutA(hdc, x, y, 0, nullptr, text, static_cast<UINT>(length), nullptr);
}

// Decodes and measures the text, strips the prefixes, breaks it into lines, then either reports
// the rectangle or draws line by line. Layout is done in device pixels; only the results go back
// to logical units.
int DrawTextA(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return 0;
  if (!rect || (length != 0 && !text) || length < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t n = length == -1 ? std::strlen(text) : static_cast<size_t>(length);
  RealizedFont* font = FontOf(*dc);
  if (!font) return 0;
  const FontMetrics& m = font->metrics();

  int tab_chars = 8;
  // The tab size shares bits 8 to 15 with other flags. A format of 0x0480 means a tab of 4
  // characters, and if the bits stayed set, 0x0400 would be read as DT_CALCRECT.
  if (format & DT_TABSTOP) {
    tab_chars = static_cast<int>((format >> 8) & 0xFF);
    format &= ~static_cast<UINT>(0xFF00);  // those bits are the tab size, not flags
  }
  Run decoded;
  MakeRun(*dc, *font, text, n, &decoded);
  const PrefixedText shown = StripPrefixes(decoded.chars, (format & DT_NOPREFIX) != 0);
  // Each shown character looks up its advance through its index in the decoded text, which keeps
  // this array parallel to the shown characters after prefixes are removed.
  std::vector<int32_t> advances;
  advances.reserve(shown.chars.size());
  for (size_t src : shown.source) advances.push_back(decoded.advances[src]);

  const RECT box = ToSurfaceRect(*dc, *rect);
  LayoutOptions options;
  options.single_line = (format & DT_SINGLELINE) != 0;
  options.word_break = (format & DT_WORDBREAK) != 0;
  options.edit_control = (format & DT_EDITCONTROL) != 0;
  options.expand_tabs = (format & DT_EXPANDTABS) != 0;
  // At least one pixel, so that a tab size of 0 cannot give a zero tab width.
  options.tab_width = std::max(1, tab_chars * m.ave_char_width);
  options.max_width = box.right - box.left;
  const std::vector<TextLine> lines = LayoutText(shown.chars, advances, options);

  const int32_t line_height = m.height + ((format & DT_EXTERNALLEADING) ? m.external_leading : 0);
  const int32_t total = line_height * static_cast<int32_t>(lines.size());
  int32_t top = box.top;
  // Vertical placement applies to single-line text only. In a box from 10 to 50 with line height
  // 16, the top is 22 when centred and 34 at the bottom.
  if (options.single_line && (format & DT_VCENTER)) top = box.top + (box.bottom - box.top - line_height) / 2;
  else if (options.single_line && (format & DT_BOTTOM)) top = box.bottom - line_height;
  const bool offset_result = options.single_line && (format & (DT_VCENTER | DT_BOTTOM));
  // For centred or bottom text the result runs from the box top to the bottom of the text, 22 + 16
  // - 10 = 28 in that example; otherwise it is the height of all lines.
  const int32_t device_result = offset_result ? top + line_height - box.top : total;
  const int result = UnscaleHeight(*dc, device_result);

  // Only right and bottom are rewritten, from the widest line and the total height. Returning here
  // means nothing is drawn and the current position stays.
  if (format & DT_CALCRECT) {
    int32_t widest = 0;
    for (const TextLine& l : lines) widest = std::max(widest, l.width);
    const POINT o = ToDevice(*dc, POINT{rect->left, rect->top});
    const POINT far = ToLogical(*dc, POINT{o.x + widest, o.y + total});
    rect->right = far.x;
    rect->bottom = far.y;
    return result;
  }

  const UINT align = dc->a.text_align;
  const bool update_cp = (align & TA_UPDATECP) != 0;
  POINT cp_surface = ToSurface(*dc, ToDevice(*dc, dc->a.current));
  RECT damage{0, 0, 0, 0};
  Target t = BeginDrawing(*dc, &damage);
  // Starts at the current position, so that it stays put if there is no surface to draw on.
  int32_t last_end = cp_surface.x;
  if (t.surface) {
    Region clipped;
    if (!(format & DT_NOCLIP)) {
      clipped = *t.clip;
      clipped.Intersect(box);
      t.clip = &clipped;
    }
    const Paint background = Paint::Solid(PixelFor(*dc, *t.surface, dc->a.bk_color));
    for (size_t i = 0; i < lines.size(); ++i) {
      const TextLine& l = lines[i];
      // The first line is exempt from the rule below, so a box shorter than one line still shows
      // text. With top 0, line height 16 and box bottom 40, two lines are drawn, as the third
      // would end at 48.
      const int32_t line_top = top + line_height * static_cast<int32_t>(i);
      // The edit-control rule: a line that does not fit wholly is not drawn.
      if (options.edit_control && line_top + line_height > box.bottom && i > 0) break;
      int32_t x = box.left;
      if (format & DT_CENTER) x = box.left + (box.right - box.left - l.width) / 2;
      else if (format & DT_RIGHT) x = box.right - l.width;
      int32_t baseline = line_top + m.ascent;
      // Under TA_UPDATECP, lines that are neither centred nor right-aligned start at the current
      // position instead of the box. Each line uses the same x and goes one line height further
      // down.
      if (update_cp && !(format & (DT_CENTER | DT_RIGHT))) {
        x = cp_surface.x;
        if (i == 0) baseline = BaselineFor(align, cp_surface.y, m);
        else baseline = BaselineFor(align, cp_surface.y, m) + line_height * static_cast<int32_t>(i);
      }
      // Summed from the same advances that DrawGlyphs steps by, so the background matches the
      // drawn cells.
      int32_t width = 0;
      for (size_t k = l.first; k < l.end; ++k) width += advances[k];
      if (dc->a.bk_mode == OPAQUE && width > 0)
        FillRect(t, RECT{x, baseline - m.ascent, x + width, baseline + m.descent}, background, 0xF0);
      // Underline positions refer to the whole shown text and are rebased to the line: position 12
      // in a line starting at 10 becomes 2.
      std::vector<size_t> marks;
      if (!(format & DT_NOPREFIX))
        for (size_t u : shown.underlined)
          if (u >= l.first && u < l.end) marks.push_back(u - l.first);
      DrawGlyphs(*dc, *font, t, x, baseline, shown.chars.data() + l.first, advances.data() + l.first, l.end - l.first,
                 marks);
      last_end = x + width;
    }
    FinishDrawing(*dc, damage);
  }
  // Only x is updated, to the right end of the last line drawn; y is kept even after several
  // lines.
  if (update_cp && !lines.empty()) dc->a.current.x = ToLogical(*dc, POINT{last_end - dc->origin.x, 0}).x;
  return result;
}

// Without a family name, each family is reported once, with its first style; with a name, every
// style of the matching family is reported. The result is the procedure's last return value, or 0
// if it was never called or stopped the enumeration.
int EnumFontFamiliesA(HDC hdc, LPCSTR family, FONTENUMPROCA proc, LPARAM data) {
  std::vector<FamilyInfo> families;
  DeviceInfo device;
  {
    Lock lock(GdiMutex());
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    if (!dc || !proc) return 0;
    // Copied while the lock is held, so the loop below does not depend on the DC still existing.
    device = dc->device;
    families = InstalledFamilies();
  }
  // The procedure runs without the lock: it may draw or create fonts itself.
  std::string wanted;
  if (family && *family) wanted = SubstituteFace(family, 0);
  int last = 0;
  for (const FamilyInfo& fi : families) {
    if (!wanted.empty() && fi.name != wanted) continue;
    // Character set 0 is preferred, otherwise the first listed is used, so a family must list at
    // least one.
    const int char_set = std::find(fi.char_sets.begin(), fi.char_sets.end(), 0) != fi.char_sets.end() ? 0 : fi.char_sets.front();
    std::vector<FaceStyle> styles = fi.styles;
    if (wanted.empty()) styles.resize(std::min<size_t>(styles.size(), 1));  // one call per family
    for (const FaceStyle& style : styles) {
      ENUMLOGFONTA elf{};
      LOGFONTA& lf = elf.elfLogFont;
      FontRequest req;
      req.face = fi.name;
      req.height = -12;
      req.weight = style.weight;
      req.italic = style.italic;
      req.char_set = static_cast<uint8_t>(char_set);
      std::shared_ptr<RealizedFont> font = RealizeFont(req);
      NEWTEXTMETRICA ntm{};
      // If the font cannot be realized, the procedure is still called, with zero metrics and zero
      // height and width.
      if (font) {
        const FontMetrics& m = font->metrics();
        ntm.tmHeight = m.height;
        ntm.tmAscent = m.ascent;
        ntm.tmDescent = m.descent;
        ntm.tmInternalLeading = m.internal_leading;
        ntm.tmExternalLeading = m.external_leading;
        ntm.tmAveCharWidth = m.ave_char_width;
        ntm.tmMaxCharWidth = m.max_char_width;
        ntm.tmWeight = m.weight;
        ntm.tmDigitizedAspectX = device.dpi_x;
        ntm.tmDigitizedAspectY = device.dpi_y;
        ntm.tmFirstChar = m.first_char;
        ntm.tmLastChar = m.last_char;
        ntm.tmDefaultChar = m.default_char;
        ntm.tmBreakChar = m.break_char;
        ntm.tmItalic = m.italic ? 255 : 0;
        ntm.tmPitchAndFamily = m.pitch_and_family;
        ntm.tmCharSet = static_cast<BYTE>(char_set);
        ntm.ntmSizeEM = 12;
        ntm.ntmCellHeight = static_cast<UINT>(m.height);
        ntm.ntmAvgWidth = static_cast<UINT>(m.ave_char_width);
        lf.lfHeight = m.height;
        lf.lfWidth = m.ave_char_width;
      }
      lf.lfWeight = style.weight;
      lf.lfItalic = style.italic ? 1 : 0;
      lf.lfCharSet = static_cast<BYTE>(char_set);
      lf.lfOutPrecision = OUT_STROKE_PRECIS;
      lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
      lf.lfQuality = DRAFT_QUALITY;
      lf.lfPitchAndFamily = fi.pitch_and_family;
      // The structure was zeroed and at most size - 1 bytes are copied, so a long name is cut but
      // stays terminated. The same holds for the two copies below.
      std::strncpy(lf.lfFaceName, fi.name.c_str(), LF_FACESIZE - 1);
      std::string full = fi.name;
      // The style is added to the full name unless it is empty or Regular, giving for example
      // "Arial Bold" but plain "Arial".
      if (style.style != "Regular" && !style.style.empty()) full += " " + style.style;
      std::strncpy(reinterpret_cast<char*>(elf.elfFullName), full.c_str(), LF_FULLFACESIZE - 1);
      std::strncpy(reinterpret_cast<char*>(elf.elfStyle), style.style.c_str(), LF_FACESIZE - 1);
      // The log font is the first member of elf, so the procedure can cast the pointer to reach
      // the full name and style. Both structures live only for this pass of the loop, so it must
      // copy what it wants to keep.
      last = proc(&elf.elfLogFont, &ntm, TRUETYPE_FONTTYPE, data);
      if (!last) return 0;
    }
  }
  return last;
}

/*
 * Holds the program's single drawing state and wraps GDI calls that act on whichever device
 * context is current. PortFocus pushes the previous context and font description on a stack and
 * prepares the new context; PortUnfocus pops them, so the two calls must pair. Font setters only
 * edit a LOGFONTA and raise a changed flag, and text calls create the GDI font when they find that
 * flag set. Text and lines share the context's current position, because the port keeps
 * TA_UPDATECP on. PortReadSettings has to run first, since scaling, palette and font lookups rest
 * on what it sets up.
 */
#include "client/objects/drawport.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/objects/fonttable.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user.h"
#include "runtime/klcodepage.h"
#include "runtime/klini.h"
#include "runtime/klstartup.h"

namespace {

// 16 greys, 214 colours of a 6x6x6 cube (216 without black and white) and 8 system colours make
// 238. FillPaletteEntries must write exactly this many.
constexpr int32_t kPaletteSize = 238;
constexpr int32_t kCacheEntries = 4096;

// Sets the high byte to 2, as PALETTERGB does, so GDI matches the colour against the palette
// selected in the context.
COLORREF PaletteRelative(COLORREF rgb) { return 0x02000000u | (rgb & 0x00FFFFFFu); }

// What nests with the focus. Colours, pen and the created font handle are not in here; they stay
// in gPort and carry over from one port to the next.
struct SavedPortState {
  HDC dc;
  LOGFONTA font;
  int32_t fontNumber;
};

struct PortState {
  HDC dc = nullptr;
  LOGFONTA font{};
  // Set whenever the description no longer matches the font selected in dc; EnsureFont acts on it
  // and PortSelectFont clears it.
  bool fontChanged = true;
  HFONT realised = nullptr;  // the font the port created and selected
  // -1 until the first PortTextFont, so that call cannot be skipped as a repeat.
  int32_t fontNumber = -1;
  int16_t fontSize = 0;
  int32_t faceBits = 0;
  COLORREF fore = 0;
  // The start value has a non-zero high byte, which no RGB() value has; the first PortSetBackColor
  // returns it as the previous colour.
  COLORREF back = 0xFFFFFFFFu;
  HPEN pen = nullptr;
  HPALETTE palette = nullptr;
  // Nearest palette index plus one for each reduced colour, 0 for a slot not looked up yet. See
  // PortPaletteIndex.
  uint16_t* cache = nullptr;
  int32_t resH = 72;
  int32_t resV = 72;
  PortSettings settings;
  bool printing = false;
  PortTileProc tile = nullptr;
  RECT tileBounds{};
  std::vector<SavedPortState> saved;
};

PortState gPort;

// The eight system colours at the palette's end.
constexpr int32_t kPaletteSysColors[8] = {kPortColorTeal, COLOR_BTNHIGHLIGHT, COLOR_BTNFACE, COLOR_BTNSHADOW,
                                          COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT, COLOR_WINDOW, COLOR_WINDOWTEXT};

// Fills entries 0-15 with greys in steps of 17, 16-229 with the cube in steps of 51 and 230-237
// with the current system colours. The caller's array must hold kPaletteSize entries.
void FillPaletteEntries(PALETTEENTRY* e) {
  int32_t n = 0;
  for (int32_t i = 0; i < 16; ++i, ++n) {
    const BYTE g = static_cast<BYTE>(i * 17);
    e[n] = PALETTEENTRY{g, g, g, 0};
  }
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t g = 0; g < 6; ++g) {
      for (int32_t b = 0; b < 6; ++b) {
        // Black and white are already grey entries 0 and 15.
        if ((r == 0 && g == 0 && b == 0) || (r == 5 && g == 5 && b == 5)) continue;
        e[n++] = PALETTEENTRY{static_cast<BYTE>(r * 51), static_cast<BYTE>(g * 51), static_cast<BYTE>(b * 51), 0};
      }
    }
  }
  for (int32_t i = 0; i < 8; ++i, ++n) {
    const COLORREF c = PortGetSysColor(kPaletteSysColors[i]);
    e[n] = PALETTEENTRY{GetRValue(c), GetGValue(c), GetBValue(c), 0};
  }
}

// Builds the palette from a variable-length LOGPALETTE and starts an empty colour cache. Both old
// objects are released first, so it may run again.
void PortCreatePalette() {
  std::vector<uint8_t> block(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * kPaletteSize);
  auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = kPaletteSize;
  FillPaletteEntries(lp->palPalEntry);
  if (gPort.palette != nullptr) DeleteObject(gPort.palette);
  gPort.palette = CreatePalette(lp);
  std::free(gPort.cache);
  gPort.cache = static_cast<uint16_t*>(std::calloc(kCacheEntries, sizeof(uint16_t)));
}

// Takes ownership of the pen. The new pen is selected before the old one is deleted, because GDI
// does not delete a pen that is still selected in a context. Null just drops the port's pen.
void ReplacePen(HPEN pen) {
  if (gPort.dc != nullptr && pen != nullptr) SelectObject(gPort.dc, pen);
  if (gPort.pen != nullptr) DeleteObject(gPort.pen);
  gPort.pen = pen;
}

// Copies face name, pitch and character set of the numbered font into the description, falling
// back to font 1 and then to an empty name with zeros. It does not raise fontChanged; callers do.
void SetFaceFromNumber(int32_t number) {
  CFontTable* table = PortFontTable();
  char name[32] = {};
  uint8_t pitch = 0;
  uint8_t charSet = 0;
  if (table == nullptr || (!table->GetFontByNum(CFontTable::kSideFirst, number, name, &pitch, &charSet) &&
                           !table->GetFontByNum(CFontTable::kSideFirst, 1, name, &pitch, &charSet))) {
    name[0] = 0;
    pitch = 0;
    charSet = 0;
  }
  std::memset(gPort.font.lfFaceName, 0, sizeof gPort.font.lfFaceName);
  // At most 31 bytes are copied over the cleared field, so the name stays terminated.
  std::memcpy(gPort.font.lfFaceName, name, strnlen(name, sizeof gPort.font.lfFaceName - 1));
  gPort.font.lfPitchAndFamily = pitch;
  gPort.font.lfCharSet = charSet;
}

void EnsureFont() {
  if (gPort.fontChanged) PortSelectFont();
}

}  // namespace

// Normalises the settings before deriving the resolution: family keeps its low six bits, and a
// negative editor size takes the general font size. With a 96-dpi screen, magnification 125 gives
// a logical resolution of 120.
void PortApplySettings(const PortSettings& settings, int32_t screenDpiX, int32_t screenDpiY) {
  gPort.settings = settings;
  if (gPort.settings.magnification < 1) gPort.settings.magnification = 0;
  gPort.settings.family &= 0x3F;
  if (gPort.settings.textEditorFontSize < 0) gPort.settings.textEditorFontSize = gPort.settings.fontSize;
  if (gPort.settings.magnification == 0) {
    gPort.resH = gPort.resV = 72;
  } else {
    gPort.resH = MulDiv(screenDpiX, gPort.settings.magnification, 100);
    gPort.resV = MulDiv(screenDpiY, gPort.settings.magnification, 100);
  }
}

// The members' initial values equal the defaults passed for each key, so without an INI file the
// settings come out the same as with an empty section.
void PortReadSettings() {
  PortSettings s;
  CIniFile ini;
  const char* name = KLGetIniFileName();
  if (name != nullptr && name[0] != 0 && ini.Open(name) == kNoErr) {
    s.magnification = ini.GetIniKWInt("ZUDarid", "Magnification", 0);
    s.family = ini.GetIniKWInt("ZUDarid", "Family", 0);
    s.charSet = ini.GetIniKWInt("ZUDarid", "Charset", 1);
    s.outPrecision = ini.GetIniKWInt("ZUDarid", "OUTPRECISION", 4);
    s.fontSize = ini.GetIniKWInt("ZUDarid", "FONTSIZE", 10);
    s.textEditorFontSize = ini.GetIniKWInt("ZUDarid", "TEXTEDITORFONTSIZE", -1);
    (void)ini.Close(0);
  }
  HDC screen = GetDC(nullptr);
  const int dpiX = GetDeviceCaps(screen, LOGPIXELSX);
  const int dpiY = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  PortApplySettings(s, dpiX, dpiY);
  PortCreatePalette();
  PortInitFontTable();
  // The default description: font 1's face at the default size.
  std::memset(&gPort.font, 0, sizeof gPort.font);
  // Needs the font table made just before. It also writes pitch and character set, so the
  // configured values below must be assigned after it.
  SetFaceFromNumber(1);
  gPort.font.lfHeight = -gPort.settings.fontSize;
  gPort.font.lfWeight = FW_NORMAL;
  gPort.font.lfPitchAndFamily = static_cast<BYTE>(gPort.settings.family);
  gPort.font.lfCharSet = static_cast<BYTE>(gPort.settings.charSet);
  gPort.font.lfOutPrecision = static_cast<BYTE>(gPort.settings.outPrecision);
  gPort.fontChanged = true;
}

const PortSettings& PortGetSettings() { return gPort.settings; }
int32_t PortResolutionH() { return gPort.resH; }
int32_t PortResolutionV() { return gPort.resV; }

// The negative sign asks GDI for a character height rather than a cell height. At resolution 96,
// 10 points give 13 + 1, so -14; at 72 they give -11.
int32_t PortFontHeight(int32_t points) {
  const int16_t magnitude = static_cast<int16_t>(MulDiv(points, gPort.resV, 72) + 1);
  return -magnitude;
}

void PortShutdown() {
  ReplacePen(nullptr);
  if (gPort.palette != nullptr) DeleteObject(gPort.palette);
  gPort.palette = nullptr;
  std::free(gPort.cache);
  gPort.cache = nullptr;
}

// Rewrites just entries 230-237, the ones that follow the system colours. The whole cache goes,
// since any colour's nearest entry may now be a different one.
void PortSysColorsChanged() {
  if (gPort.palette == nullptr) return;
  PALETTEENTRY all[kPaletteSize];
  FillPaletteEntries(all);
  SetPaletteEntries(gPort.palette, kPaletteSize - 8, 8, all + kPaletteSize - 8);
  if (gPort.cache != nullptr) std::memset(gPort.cache, 0, kCacheEntries * sizeof(uint16_t));
}

// Saves the outgoing state before touching anything, then sets the new context to the port's
// defaults. The text colours go straight to the context; gPort.fore, which PortPaintRect fills
// with, keeps its earlier value.
void PortFocus(HDC dc) {
  gPort.saved.push_back({gPort.dc, gPort.font, gPort.fontNumber});
  gPort.dc = dc;
  if (gPort.palette != nullptr) {
    SelectPalette(dc, gPort.palette, FALSE);
    RealizePalette(dc);
  }
  // Text is placed by its baseline at the current position and advances it. PortDrawText depends
  // on this mode, so code that changes the alignment must put it back.
  SetTextAlign(dc, TA_BASELINE | TA_UPDATECP);
  PortTextFont(1);
  PortTextSize(gPort.settings.fontSize);
  PortTextFace(0);
  SetBkMode(dc, TRANSPARENT);
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  if (gPort.pen != nullptr) SelectObject(dc, gPort.pen);
  // The new context has not had the font selected, even when the description itself did not
  // change.
  gPort.fontChanged = true;
}

// Does nothing when no focus is outstanding. Without releaseFont the created font stays in
// gPort.realised and is deleted when the next one replaces it.
void PortUnfocus(bool releaseFont) {
  if (gPort.saved.empty()) return;
  if (releaseFont && gPort.dc != nullptr) {
    // The port's font must be out of the context before it can be deleted.
    SelectObject(gPort.dc, GetStockObject(SYSTEM_FONT));
    if (gPort.realised != nullptr) DeleteObject(gPort.realised);
    gPort.realised = nullptr;
  }
  const SavedPortState s = gPort.saved.back();
  gPort.saved.pop_back();
  gPort.dc = s.dc;
  gPort.font = s.font;
  gPort.fontNumber = s.fontNumber;
  // The restored context may hold another font than its description asks for, so the next text
  // call selects one anew.
  gPort.fontChanged = true;
}

HDC PortGetDC() { return gPort.dc; }
int32_t PortFocusDepth() { return static_cast<int32_t>(gPort.saved.size()); }
void PortSetPrinting(bool printing) { gPort.printing = printing; }
bool PortIsPrinting() { return gPort.printing; }

void PortTextFont(int32_t number) {
  if (number == gPort.fontNumber) return;
  gPort.fontNumber = number;
  gPort.fontChanged = true;
  SetFaceFromNumber(number);
}

// 0 means the default size from the settings. Heights are compared instead of points, so sizes
// that scale to the same height do not cost a new font.
void PortTextSize(int32_t points) {
  gPort.fontSize = static_cast<int16_t>(points);
  if (points == 0) points = gPort.settings.fontSize;
  const int32_t height = PortFontHeight(points);
  if (height != gPort.font.lfHeight) {
    gPort.font.lfHeight = height;
    gPort.fontChanged = true;
  }
}

// Bit 1 is bold, 2 italic, 4 underline and 8 thin, with bold winning over thin. For example, 5
// gives bold underlined text.
void PortTextFace(int32_t bits) {
  const LONG weight = (bits & 1) ? FW_BOLD : (bits & 8) ? FW_THIN : FW_NORMAL;
  const BYTE italic = (bits & 2) ? 1 : 0;
  const BYTE underline = (bits & 4) ? 1 : 0;
  if (weight != gPort.font.lfWeight || italic != gPort.font.lfItalic || underline != gPort.font.lfUnderline)
    gPort.fontChanged = true;
  gPort.font.lfWeight = weight;
  gPort.font.lfItalic = italic;
  gPort.font.lfUnderline = underline;
  gPort.faceBits = bits;
}

// Creates the described font and swaps it in, selecting the new one before deleting the old. The
// flag is cleared even without a context; PortFocus raises it again for the next one.
void PortSelectFont() {
  gPort.fontChanged = false;
  if (gPort.dc == nullptr) return;
  HFONT font = CreateFontIndirectA(&gPort.font);
  if (font == nullptr) return;
  SelectObject(gPort.dc, font);
  if (gPort.realised != nullptr) DeleteObject(gPort.realised);
  gPort.realised = font;
}

bool PortFontChanged() { return gPort.fontChanged; }
const LOGFONTA& PortFontDescription() { return gPort.font; }

int32_t PortSetCharsetFromCodePage(uint16_t codePage) {
  const BYTE charSet = static_cast<BYTE>(KLCodePageToCharSet(codePage));
  if (charSet != gPort.font.lfCharSet) {
    gPort.font.lfCharSet = charSet;
    gPort.fontChanged = true;
  }
  gPort.settings.charSet = charSet;
  return charSet;
}

// Treats code page 20000 as no usable answer: it then tries font 1, and after that settles on
// 1252.
uint16_t FontNumToCodePage(int32_t number) {
  CFontTable* table = PortFontTable();
  if (table == nullptr) return 1252;
  uint16_t cp = KLCharSetToCodePage(table->GetCharsetByNum(CFontTable::kSideFirst, number));
  if (cp == 20000) cp = KLCharSetToCodePage(table->GetCharsetByNum(CFontTable::kSideFirst, 1));
  return cp == 20000 ? 1252 : cp;
}

// Makes sure the described font is selected first, so the metrics belong to it. Leading is the
// internal part already inside the ascent, so height does not add it. Without a context all fields
// are 0.
void PortGetFontInfo(PortFontInfo* info) {
  EnsureFont();
  TEXTMETRICA tm{};
  if (gPort.dc == nullptr || !GetTextMetricsA(gPort.dc, &tm)) {
    *info = PortFontInfo{};
    return;
  }
  info->ascent = static_cast<int16_t>(tm.tmAscent);
  info->descent = static_cast<int16_t>(tm.tmDescent);
  info->widMax = static_cast<int16_t>(tm.tmMaxCharWidth);
  info->leading = static_cast<int16_t>(tm.tmInternalLeading);
  info->height = static_cast<int16_t>(tm.tmAscent + tm.tmDescent);
}

void PortDrawText(const char* text, int32_t length) {
  if (gPort.dc == nullptr || length <= 0) return;
  EnsureFont();
  // With TA_UPDATECP in force GDI ignores the 0, 0 and draws at the current position, which
  // PortMoveTo sets; the position ends up after the text.
  TextOutA(gPort.dc, 0, 0, text, length);
}

// The first byte is the length, so the text holds at most 255 bytes and needs no terminator.
void PortDrawString(const unsigned char* pstring) {
  PortDrawText(reinterpret_cast<const char*>(pstring + 1), pstring[0]);
}

int32_t PortTextWidth(const char* text, int32_t length) {
  if (gPort.dc == nullptr || length <= 0) return 0;
  EnsureFont();
  SIZE size{};
  GetTextExtentPoint32A(gPort.dc, text, length, &size);
  return size.cx;
}

int32_t PortStringWidth(const unsigned char* pstring) {
  return PortTextWidth(reinterpret_cast<const char*>(pstring + 1), pstring[0]);
}

// Draws one line. Justification 0 starts at the rectangle's left edge with its baseline `baseline`
// below the top; other values ignore `baseline` and draw from the top, -1 at the right, 1 centred.
void PortTextBox(const RECT* rect, int32_t baseline, const char* text, int32_t length, int32_t justification) {
  if (gPort.dc == nullptr) return;
  EnsureFont();
  MoveToEx(gPort.dc, rect->left, rect->top + baseline, nullptr);
  UINT format = DT_SINGLELINE | DT_NOPREFIX;
  if (justification == -1) format |= DT_RIGHT;
  if (justification == 1) format |= DT_CENTER;
  const bool aligned = justification != 0;
  // DrawText can align within the rectangle only when the current position is not in charge.
  if (aligned) SetTextAlign(gPort.dc, TA_TOP | TA_LEFT);
  // Text at least 2 pixels wider than the rectangle is drawn with one pixel less between
  // characters. In a width of 50, text of 52 is tightened and text of 51 is not.
  const bool tight = PortTextWidth(text, length) - 2 >= rect->right - rect->left;
  int previousExtra = 0;
  if (tight) previousExtra = SetTextCharacterExtra(gPort.dc, GetTextCharacterExtra(gPort.dc) - 1);
  RECT r = *rect;
  DrawTextA(gPort.dc, text, length, &r, format);
  // The spacing belongs to the context and would otherwise affect later text and measurements.
  if (tight) SetTextCharacterExtra(gPort.dc, previousExtra);
  if (aligned) SetTextAlign(gPort.dc, TA_BASELINE | TA_UPDATECP);
}

void PortDrawTextInRect(const char* text, int32_t length, const RECT* rect, int32_t justification) {
  if (gPort.dc == nullptr || length <= 0) return;
  EnsureFont();
  UINT format = DT_WORDBREAK | DT_NOPREFIX;
  if (justification == -1) format |= DT_RIGHT;
  if (justification == 1) format |= DT_CENTER;
  // Wrapped lines are laid out from the rectangle, so the port's current-position mode is switched
  // off for this call and restored below.
  SetTextAlign(gPort.dc, TA_TOP | TA_LEFT);
  RECT r = *rect;
  DrawTextA(gPort.dc, text, length, &r, format);
  SetTextAlign(gPort.dc, TA_BASELINE | TA_UPDATECP);
}

void PortMeasureTextRect(const char* text, int32_t length, RECT* rect) {
  if (gPort.dc == nullptr || length <= 0) return;
  EnsureFont();
  DrawTextA(gPort.dc, text, length, rect, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
}

// Finds how many bytes of text lie left of pixel *width and subtracts their width from it. With
// ten characters of 8 pixels and *width 45, n settles at 5; the midpoint of the sixth is 44, so 6
// is returned and *width becomes -3. With wholeCharacters set the result is 5 and *width 5. When
// text or width is below 1 pixel it returns 0 and leaves *width alone.
int32_t PortPixelToChar(const char* text, int32_t length, int32_t wholeCharacters, int32_t* width) {
  const int32_t total = PortTextWidth(text, length);
  const int32_t available = *width;
  if (total < 1 || available < 1) return 0;
  if (available >= total) {
    *width -= total;
    return length;
  }
  const uint16_t cp = KLGetCodePage();
  auto next = [&](int32_t at) {
    return static_cast<int32_t>(KLCharNext(text, text + at, cp) - text);
  };
  auto prev = [&](int32_t at) {
    return static_cast<int32_t>(KLCharPrev(text, text + at, cp) - text);
  };
  // A proportional first guess spares measuring from the start; the product is 64-bit so it cannot
  // overflow. The guess may be off either way, so the steps below go back until it fits, back once
  // more, then forward.
  int32_t n = static_cast<int32_t>(static_cast<int64_t>(available) * length / total);
  if (n > length) n = length;
  while (n > 0 && PortTextWidth(text, n) > available) n = prev(n);
  if (n > 0) n = prev(n);
  while (n < length && PortTextWidth(text, next(n)) < available) n = next(n);
  const int32_t after = n < length ? next(n) : n;
  const int32_t wn = PortTextWidth(text, n);
  const int32_t wa = PortTextWidth(text, after);
  // Past the middle of the next character the position counts as after it, as when placing a caret
  // by a click.
  if ((wn + wa) / 2 < available && wholeCharacters == 0) {
    *width -= wa;
    return after;
  }
  *width -= wn;
  return n;
}

// Remembers the colour even without a context and returns the previous one for restoring. The pen
// is left alone: frames and lines keep the colour PortSysColor last gave them.
COLORREF PortSetForeColor(COLORREF rgb) {
  const COLORREF previous = gPort.fore;
  if (gPort.dc != nullptr) SetTextColor(gPort.dc, PaletteRelative(rgb));
  gPort.fore = rgb & 0x00FFFFFFu;
  return previous;
}

COLORREF PortSetBackColor(COLORREF rgb) {
  const COLORREF previous = gPort.back;
  if (gPort.dc != nullptr) SetBkColor(gPort.dc, PaletteRelative(rgb));
  gPort.back = rgb;
  return previous;
}

// The port's own indexes are tested before asking Windows, whose numbering also uses 30, for
// COLOR_MENUBAR.
COLORREF PortGetSysColor(int32_t index) {
  if (index == kPortColorWindow) return GetSysColor(COLOR_WINDOW);
  if (index == kPortColorWindowText) return GetSysColor(COLOR_WINDOWTEXT);
  if (index == kPortColorTeal) return RGB(0, 160, 160);
  return GetSysColor(index);
}

int32_t GetSysColorRGB(int32_t index, uint8_t rgb[3]) {
  const COLORREF c = PortGetSysColor(index);
  rgb[0] = GetRValue(c);
  rgb[1] = GetGValue(c);
  rgb[2] = GetBValue(c);
  return 1;
}

// A foreground index sets text colour, fill colour and a new one-pixel pen together. A background
// index changes just the context and leaves gPort.back as it was.
void PortSysColor(int32_t index, int32_t background) {
  const COLORREF c = PortGetSysColor(index);
  if (background != 0) {
    if (gPort.dc != nullptr) SetBkColor(gPort.dc, c);
    return;
  }
  if (gPort.dc != nullptr) SetTextColor(gPort.dc, c);
  gPort.fore = c;
  ReplacePen(CreatePen(PS_INSIDEFRAME, 1, c));
}

void PortSetBackMode(int32_t mode) {
  if ((mode == TRANSPARENT || mode == OPAQUE) && gPort.dc != nullptr) SetBkMode(gPort.dc, mode);
}

// Changes the context's text colour without recording it in gPort.fore, so later fills keep their
// colour.
void PortTextGray() {
  if (gPort.dc != nullptr) SetTextColor(gPort.dc, PaletteRelative(RGB(127, 127, 127)));
}
void PortTextBlack() {
  if (gPort.dc != nullptr) SetTextColor(gPort.dc, PaletteRelative(RGB(0, 0, 0)));
}

COLORREF PortNearestColor(COLORREF rgb) { return gPort.dc != nullptr ? GetNearestColor(gPort.dc, rgb) : rgb; }

// Caches by the top four bits of each component, so 4096 slots cover all colours. RGB(255, 128, 0)
// goes to 15 * 256 + 0 * 16 + 8 = 3848. Colours sharing a slot get the answer found for the first
// of them. Returns 0 without a palette.
int32_t PortPaletteIndex(COLORREF rgb) {
  if (gPort.palette == nullptr) return 0;
  const int32_t slot = (GetRValue(rgb) >> 4) * 256 + (GetBValue(rgb) >> 4) * 16 + (GetGValue(rgb) >> 4);
  if (gPort.cache == nullptr) return static_cast<int32_t>(GetNearestPaletteIndex(gPort.palette, rgb));
  if (gPort.cache[slot] == 0)
    gPort.cache[slot] = static_cast<uint16_t>(1 + GetNearestPaletteIndex(gPort.palette, rgb & 0x00FFFFFFu));
  return gPort.cache[slot] - 1;
}

HPALETTE PortPalette() { return gPort.palette; }

// Recomputes the colours instead of reading the palette object, so it works before one exists. The
// order changes to blue, green, red.
void PortPaletteColors(RGBQUAD out[238]) {
  PALETTEENTRY e[kPaletteSize];
  FillPaletteEntries(e);
  for (int32_t i = 0; i < kPaletteSize; ++i) out[i] = RGBQUAD{e[i].peBlue, e[i].peGreen, e[i].peRed, 0};
}

void PortFrameRect(const RECT* rect) {
  if (gPort.dc == nullptr) return;
  // The null brush leaves the interior untouched.
  HGDIOBJ oldBrush = SelectObject(gPort.dc, GetStockObject(NULL_BRUSH));
  if (gPort.pen != nullptr) SelectObject(gPort.dc, gPort.pen);
  Rectangle(gPort.dc, rect->left, rect->top, rect->right, rect->bottom);
  SelectObject(gPort.dc, oldBrush);
}

// On screen a fill is an opaque text-out of nothing in the foreground, so no brush is
// made per fill; a printer gets a brush of the plain colour.
void PortPaintRect(const RECT* rect) {
  if (gPort.dc == nullptr) return;
  if (gPort.printing) {
    HBRUSH brush = CreateSolidBrush(gPort.fore);
    if (brush == nullptr) return;
    FillRect(gPort.dc, rect, brush);
    DeleteObject(brush);
    return;
  }
  // ETO_OPAQUE fills the rectangle with the background colour, so the foreground stands in for it
  // during the call.
  const COLORREF oldBack = SetBkColor(gPort.dc, PaletteRelative(gPort.fore));
  // Turning TA_UPDATECP off keeps the empty text-out away from the current position.
  const UINT oldAlign = SetTextAlign(gPort.dc, 0);
  ExtTextOutA(gPort.dc, 0, 0, ETO_OPAQUE, rect, "", 0, nullptr);
  SetTextAlign(gPort.dc, oldAlign);
  SetBkColor(gPort.dc, oldBack);
}

void PortPaintRectXYWH(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return;
  const RECT r{x, y, x + w, y + h};
  PortPaintRect(&r);
}

// Fills with the context's present background colour, whether PortFocus, PortSetBackColor or
// PortSysColor set it. On screen no brush is needed, as in PortPaintRect.
void PortEraseRect(const RECT* rect) {
  if (gPort.dc == nullptr) return;
  if (gPort.printing) {
    HBRUSH brush = CreateSolidBrush(GetBkColor(gPort.dc));
    if (brush == nullptr) return;
    FillRect(gPort.dc, rect, brush);
    DeleteObject(brush);
    return;
  }
  const UINT oldAlign = SetTextAlign(gPort.dc, 0);
  ExtTextOutA(gPort.dc, 0, 0, ETO_OPAQUE, rect, "", 0, nullptr);
  SetTextAlign(gPort.dc, oldAlign);
}

// Inverting the same rectangle a second time restores the pixels.
void PortInvertRect(const RECT* rect) {
  if (gPort.dc != nullptr) InvertRect(gPort.dc, rect);
}

// Draws a one-pixel patterned frame; a rectangle under 3 pixels in either direction gets none.
void PortFrameRectGray(const RECT* rect) {
  if (gPort.dc == nullptr || rect->right - rect->left < 3 || rect->bottom - rect->top < 3) return;
  // CreateBitmap expects each one-bit row padded to 16 bits, hence one WORD per row.
  static const WORD kChecker[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
  HBITMAP pattern = CreateBitmap(8, 8, 1, 1, kChecker);
  if (pattern == nullptr) return;
  HBRUSH brush = CreatePatternBrush(pattern);
  if (brush != nullptr) {
    // A one-bit pattern brush takes its two colours from the context's text and background
    // colours, so they are set to black and white and restored afterwards.
    const COLORREF oldText = SetTextColor(gPort.dc, RGB(0, 0, 0));
    const COLORREF oldBack = SetBkColor(gPort.dc, RGB(255, 255, 255));
    FrameRect(gPort.dc, rect, brush);
    SetTextColor(gPort.dc, oldText);
    SetBkColor(gPort.dc, oldBack);
    DeleteObject(brush);
  }
  DeleteObject(pattern);
}

// Draws from the current position and leaves it at the end point, so successive calls form a
// connected line. GDI does not draw the end point itself.
void PortLineTo(int32_t h, int32_t v) {
  if (gPort.dc == nullptr) return;
  if (gPort.pen != nullptr) SelectObject(gPort.dc, gPort.pen);
  LineTo(gPort.dc, h, v);
}

void PortGetPen(POINT* point) {
  *point = POINT{0, 0};
  if (gPort.dc != nullptr) GetCurrentPositionEx(gPort.dc, point);
}

void PortLine(int32_t dh, int32_t dv) {
  POINT p;
  PortGetPen(&p);
  PortLineTo(p.x + dh, p.y + dv);
}

void PortMove(int32_t dh, int32_t dv) {
  POINT p;
  PortGetPen(&p);
  PortMoveTo(p.x + dh, p.y + dv);
}

void PortMoveTo(int32_t h, int32_t v) {
  if (gPort.dc != nullptr) MoveToEx(gPort.dc, h, v, nullptr);
}

// Red is in the top byte here, unlike COLORREF: 0xFF800000 means red 255, green 128, blue 0. It
// uses its own pen and leaves the current position at the end point.
void PortDrawLineRGB(int32_t fromH, int32_t fromV, int32_t toH, int32_t toV, uint32_t rrggbb00, int32_t width) {
  if (gPort.dc == nullptr) return;
  const COLORREF c = RGB((rrggbb00 >> 24) & 0xFF, (rrggbb00 >> 16) & 0xFF, (rrggbb00 >> 8) & 0xFF);
  HPEN pen = CreatePen(PS_SOLID, width, c);
  if (pen == nullptr) return;
  HGDIOBJ old = SelectObject(gPort.dc, pen);
  MoveToEx(gPort.dc, fromH, fromV, nullptr);
  LineTo(gPort.dc, toH, toV);
  // The temporary pen has to leave the context before it is deleted.
  SelectObject(gPort.dc, old);
  DeleteObject(pen);
}

// Accepts two opposite corners in either order, such as the start and end of a drag, and gives
// left <= right and top <= bottom.
void RectFromPoints(int32_t firstH, int32_t firstV, int32_t secondH, int32_t secondV, RECT* out) {
  out->left = firstH < secondH ? firstH : secondH;
  out->right = firstH < secondH ? secondH : firstH;
  out->top = firstV < secondV ? firstV : secondV;
  out->bottom = firstV < secondV ? secondV : firstV;
}

bool RectIsEmpty(const RECT* rect) { return rect->bottom <= rect->top || rect->right <= rect->left; }

void PortGetClipBox(RECT* out) {
  *out = RECT{};
  if (gPort.dc != nullptr) GetClipBox(gPort.dc, out);
}

bool PortRectVisible(const RECT* rect) { return gPort.dc != nullptr && RectVisible(gPort.dc, rect); }

// Returns bits per pixel, 0 without a context and a fixed 4 for raster printers. Where a pixel has
// one bit per plane the plane count is the depth, so 1 bit in 4 planes gives 4.
int32_t PortGetDepth() {
  if (gPort.dc == nullptr) return 0;
  if (GetDeviceCaps(gPort.dc, TECHNOLOGY) == DT_RASPRINTER) return 4;
  // A memory context draws into its bitmap: its depth is the bitmap's, not the screen's.
  if (GetObjectType(gPort.dc) == OBJ_MEMDC) {
    BITMAP bm{};
    HGDIOBJ selected = GetCurrentObject(gPort.dc, OBJ_BITMAP);
    if (selected != nullptr && GetObjectA(selected, sizeof bm, &bm) == static_cast<int>(sizeof bm))
      return bm.bmBitsPixel == 1 ? bm.bmPlanes : bm.bmBitsPixel;
  }
  const int bits = GetDeviceCaps(gPort.dc, BITSPIXEL);
  return bits == 1 ? GetDeviceCaps(gPort.dc, PLANES) : bits;
}

void MacRectToRect(const MacRect* mac, RECT* out) { *out = RECT{mac->left, mac->top, mac->right, mac->bottom}; }

// Each edge keeps only its low 16 bits, so coordinates outside -32768 to 32767 do not survive:
// 40000 becomes -25536.
void RectToMacRect(const RECT* rect, MacRect* out) {
  *out = MacRect{static_cast<int16_t>(rect->top), static_cast<int16_t>(rect->left), static_cast<int16_t>(rect->bottom),
                 static_cast<int16_t>(rect->right)};
}

namespace {

// Within 0 to 1000, position 900 with size 200 moves to 800, while position 150 with size 900
// moves to 0. A position below low that does not pass high is returned unchanged.
int32_t FitSpan(int32_t at, int32_t size, int32_t low, int32_t high) {
  if (at + size <= high) return at;
  return at < size ? low : high - size;
}

}  // namespace

void FitRectInBounds(RECT* out, int32_t left, int32_t top, int32_t width, int32_t height, const RECT* bounds) {
  RECT area{};
  if (bounds != nullptr) {
    area = *bounds;
  } else {
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  }
  out->left = FitSpan(left, width, area.left, area.right);
  out->top = FitSpan(top, height, area.top, area.bottom);
  // The far edges follow from the placed corner, so the size is kept even when it exceeds the
  // bounds.
  out->right = out->left + width;
  out->bottom = out->top + height;
}

// Each edge is rounded by itself, so widths can differ by a pixel: at 96, left 1 and right 2
// become 1 and 3.
void ScaleRectToDevice(RECT* rect) {
  rect->left = MulDiv(rect->left, gPort.resH, 72);
  rect->right = MulDiv(rect->right, gPort.resH, 72);
  rect->top = MulDiv(rect->top, gPort.resV, 72);
  rect->bottom = MulDiv(rect->bottom, gPort.resV, 72);
}

// The reverse of ScaleRectToDevice, again rounded per edge. At 96, device positions 2 and 3 both
// become 2.
void ScaleRectFromDevice(RECT* rect) {
  rect->left = MulDiv(rect->left, 72, gPort.resH);
  rect->right = MulDiv(rect->right, 72, gPort.resH);
  rect->top = MulDiv(rect->top, 72, gPort.resV);
  rect->bottom = MulDiv(rect->bottom, 72, gPort.resV);
}

// Null bounds store an empty rectangle. This setting is program-wide and does not change with the
// focus.
void PortSetBackgroundPicture(PortTileProc tile, const RECT* bounds) {
  gPort.tile = tile;
  gPort.tileBounds = bounds != nullptr ? *bounds : RECT{};
}

PortTileProc PortBackgroundTiler(RECT* bounds) {
  *bounds = gPort.tileBounds;
  return gPort.tile;
}

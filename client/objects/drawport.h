// The drawing port: one program-wide drawing state (device context, font description,
// colours, pen, palette, logical resolution) and the QuickDraw-like primitives that draw
// into it. A window makes itself the current port before it draws (PortFocus) and gives
// it back afterwards (PortUnfocus); printing installs the printer's context the same way.
// Sizes stored in 72-dpi points are scaled to the port's logical resolution here.
//
// Colours passed by value hold red in the lowest byte (RGB()).
#pragma once

#include <cstdint>

#include "platform/win32/gdi.h"

struct PortSettings {
  int32_t magnification = 0;  // percent; 0 off
  int32_t family = 0;         // pitch-and-family byte of every font description
  int32_t charSet = 1;
  int32_t outPrecision = 4;
  int32_t fontSize = 10;  // points
  int32_t textEditorFontSize = -1;
};

// Start-up: reads section "ZUDarid" of the program's INI file and applies it against the
// screen's resolution, then makes the palette and the global font table.
void PortReadSettings();
// The same from given values and screen resolution (start-up and tests). Magnification
// below 1 leaves both logical resolutions at 72.
void PortApplySettings(const PortSettings& settings, int32_t screenDpiX, int32_t screenDpiY);
const PortSettings& PortGetSettings();
int32_t PortResolutionH();
int32_t PortResolutionV();
// The logical height of a font of `points` points: -(MulDiv(points, vertical resolution,
// 72) + 1), the magnitude cut to 16 bits.
int32_t PortFontHeight(int32_t points);
// Deletes the port pen, the palette and the colour cache.
void PortShutdown();
// Writes the eight system-colour entries of the palette anew and clears the colour cache.
void PortSysColorsChanged();

// Makes dc the current port, saving the previous one (the stack grows as deep as focus
// nests). Sets palette, text alignment, font 1 at the default size, plain face,
// transparent mode and the window colours.
void PortFocus(HDC dc);
// Gives the port back: with releaseFont the stock font is selected back into the current
// context (deleting the port's font) before the previous port is restored.
void PortUnfocus(bool releaseFont);
HDC PortGetDC();
int32_t PortFocusDepth();
// Printing mode: fills use brushes of the plain colour.
void PortSetPrinting(bool printing);
bool PortIsPrinting();

// Text attributes (applied lazily by the next text operation).
void PortTextFont(int32_t number);
void PortTextSize(int32_t points);
void PortTextFace(int32_t bits);
void PortSelectFont();
bool PortFontChanged();
const LOGFONTA& PortFontDescription();
int32_t PortSetCharsetFromCodePage(uint16_t codePage);
uint16_t FontNumToCodePage(int32_t number);
struct PortFontInfo {
  int16_t ascent, descent, widMax, leading, height;
};
void PortGetFontInfo(PortFontInfo* info);

// Text.
void PortDrawText(const char* text, int32_t length);
void PortDrawString(const unsigned char* pstring);
int32_t PortTextWidth(const char* text, int32_t length);
int32_t PortStringWidth(const unsigned char* pstring);
void PortTextBox(const RECT* rect, int32_t baseline, const char* text, int32_t length, int32_t justification);
// Text word-wrapped in the rectangle: justification 0 and 2 left, -1 right, 1 centred.
void PortDrawTextInRect(const char* text, int32_t length, const RECT* rect, int32_t justification);
// The rectangle the text takes word-wrapped within the rectangle's width: its right and
// bottom edges are brought in to the text (unchanged without a port or text).
void PortMeasureTextRect(const char* text, int32_t length, RECT* rect);
int32_t PortPixelToChar(const char* text, int32_t length, int32_t wholeCharacters, int32_t* width);

// Colour indexes of PortSysColor besides the system's own: 30 the window colour, 31 the
// window text colour, 32 a fixed teal.
inline constexpr int32_t kPortColorFace = 15;
inline constexpr int32_t kPortColorShadow = 16;
inline constexpr int32_t kPortColorHighlight = 20;
inline constexpr int32_t kPortColorWindow = 30;
inline constexpr int32_t kPortColorWindowText = 31;
inline constexpr int32_t kPortColorTeal = 32;

// Colours.
COLORREF PortSetForeColor(COLORREF rgb);
COLORREF PortSetBackColor(COLORREF rgb);
void PortSysColor(int32_t index, int32_t background);
COLORREF PortGetSysColor(int32_t index);
int32_t GetSysColorRGB(int32_t index, uint8_t rgb[3]);
void PortSetBackMode(int32_t mode);
void PortTextGray();
void PortTextBlack();
COLORREF PortNearestColor(COLORREF rgb);
int32_t PortPaletteIndex(COLORREF rgb);
HPALETTE PortPalette();
// The palette's 238 colours (tests and offscreen bitmaps).
void PortPaletteColors(RGBQUAD out[238]);

// Shapes.
void PortFrameRect(const RECT* rect);
void PortPaintRect(const RECT* rect);
void PortPaintRectXYWH(int32_t x, int32_t y, int32_t w, int32_t h);
void PortEraseRect(const RECT* rect);
void PortInvertRect(const RECT* rect);
void PortFrameRectGray(const RECT* rect);
void PortLineTo(int32_t h, int32_t v);
void PortLine(int32_t dh, int32_t dv);
void PortMove(int32_t dh, int32_t dv);
void PortMoveTo(int32_t h, int32_t v);
void PortGetPen(POINT* point);
void PortDrawLineRGB(int32_t fromH, int32_t fromV, int32_t toH, int32_t toV, uint32_t rrggbb00, int32_t width);
void RectFromPoints(int32_t firstH, int32_t firstV, int32_t secondH, int32_t secondV, RECT* out);
bool RectIsEmpty(const RECT* rect);
void PortGetClipBox(RECT* out);
bool PortRectVisible(const RECT* rect);
int32_t PortGetDepth();

// Stored rectangles are top, left, bottom, right in 16 bits.
struct MacRect {
  int16_t top, left, bottom, right;
};
void MacRectToRect(const MacRect* mac, RECT* out);
void RectToMacRect(const RECT* rect, MacRect* out);
// Places a width x height rectangle at (left, top) inside the bounds (the desktop work
// area when bounds is null): an edge that would pass the far bound moves to the near bound
// when the position is smaller than the size, else back by the size from the far bound.
void FitRectInBounds(RECT* out, int32_t left, int32_t top, int32_t width, int32_t height, const RECT* bounds);
void ScaleRectToDevice(RECT* rect);
void ScaleRectFromDevice(RECT* rect);

// 3-D frames. The background picture behind frames is tiled by a hook that the graphics
// layer installs (none: frames fill with the button face).
typedef void (*PortTileProc)(HDC dc, const RECT* rect, const RECT* bounds);
void PortSetBackgroundPicture(PortTileProc tile, const RECT* bounds);
// The installed tiler (null when none) and its picture bounds.
PortTileProc PortBackgroundTiler(RECT* bounds);
void DrawBevelFrame(const RECT* rect, int32_t style, int32_t erase, int32_t threeD, int32_t keepInterior);
// The 3-D look: the program-wide flag (the client's "3D look" preference, on by default)
// that callers pass as the threeD argument of DrawBevelFrame.
int32_t Port3DLook();
void PortSet3DLook(int32_t on);
void DrawBevelFrameRGB(const RECT* rect, int32_t style, COLORREF rgb, int32_t outline);

// The system colour dialog, owned by the active window and preset to *rgb: 1 with the chosen
// colour in *rgb, 0 when cancelled (*rgb unchanged). Its 16 custom colours start white and
// last for the program's run.
int32_t PortChooseColor(COLORREF* rgb);

// Colour icons by resource id. The image layer installs the drawer of 'cicn' resources;
// without one no icon is drawn.
typedef int32_t (*PortColourIconDrawer)(HDC dc, const RECT* rect, uint32_t icon, int32_t flags);
void PortSetColourIconDrawer(PortColourIconDrawer drawer);
// Colour icon |id| as a colour bitmap and a mask (set bits outside the icon) made on `dc`,
// by the maker the image layer installs: 1 with both bitmaps (the caller deletes them), 0
// when there is no such icon, no maker or the icon cannot be converted.
typedef int32_t (*PortColourIconBitmapsMaker)(HDC dc, uint32_t icon, HBITMAP* colour, HBITMAP* mask);
void PortSetColourIconBitmapsMaker(PortColourIconBitmapsMaker maker);
int32_t PortMakeColourIconBitmaps(HDC dc, int32_t id, HBITMAP* colour, HBITMAP* mask);
// Draws colour icon |id| into the rectangle with the flags (0x80 selected, 0x400 pressed,
// 0x200 the small variant preferred, 4 disabled); a rectangle of 24 pixels or less tries the
// small variant (resource -id) first. Non-zero when drawn.
int32_t PortPlotIconID(const RECT* rect, int32_t id, int32_t flags);
// (0, 0, width, height) of colour icon |id|: 1; without one (0, 0, 32, 32) and 0.
int32_t GetIconBounds(RECT* out, int32_t id);

// QuickDraw picture data: 1 when the bytes are a plausible picture (see the .cpp).
int32_t IsValidPictData(const uint8_t* data, uint32_t length);
// 1 with the frame as a GDI rectangle, else 0 (out unchanged).
int32_t GetPictFrame(const uint8_t* data, uint32_t length, RECT* out);
// The picture inside data of a type: a 'PICT' file carries a 512-byte header first. 0 with
// *picture and *pictureLength set; -1 when the data is shorter than its header or what
// follows is not a valid picture.
int32_t PictureFromData(const uint8_t* data, uint32_t length, uint32_t type, const uint8_t** picture,
                        uint32_t* pictureLength);

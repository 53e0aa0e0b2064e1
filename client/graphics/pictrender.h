// Drawing QuickDraw pictures straight onto a device context: only the bitmap opcodes are
// drawn, one source row at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/gdi.h"
#include "runtime/klmemory.h"

// Walks the picture (without a 512-byte file header) and draws its bitmap opcodes placed by
// mapping the frame onto `dest`, rows unscaled, only rows inside `clip`. With replace_white,
// white colours of pixel maps and direct images take the button-face colour. 0 when the
// picture was walked to its end; -1 when it is not a picture or an image cannot be drawn
// (rows drawn so far stay).
int DrawPicture(HDC dc, const uint8_t* data, size_t length, const RECT& dest, const RECT& clip, bool replace_white);

// The frame of a picture (without a file header) moved to 0, 0; false for short data or an
// empty frame.
bool GetPictFrame(const uint8_t* data, size_t length, RECT* frame);

// Every pixel (red, green, blue triples) that is exactly white takes the colour.
void ReplaceWhitePixels(uint8_t* rgb, size_t pixels, COLORREF colour);

// A picture rendered into a GDI bitmap compatible with the current port.
class COffscreenPicture {
 public:
  COffscreenPicture();
  ~COffscreenPicture();
  COffscreenPicture(const COffscreenPicture&) = delete;
  COffscreenPicture& operator=(const COffscreenPicture&) = delete;

  // 0, a DrawPicture error, or 6001 when no device context can be made.
  int LoadFromHandle(KLHandle picture);
  // The same for the 'PICT' resource; -1 when there is none.
  int LoadFromResource(int32_t id);
  int LoadFromNamedResource(const unsigned char* name);
  // The frame, origin 0, 0; 1.
  int GetFrame(RECT* frame) const;
  // Copies the bitmap unscaled to the current port at the point.
  void DrawAt(POINT at) const;
  HBITMAP bitmap() const { return bitmap_; }

  static int LiveCount();

 private:
  RECT frame_{};
  HBITMAP bitmap_ = nullptr;
};

// 1 when the program's resources hold a 'PICT' with that id.
int HasPictResource(int32_t id);
// A new bitmap of the frame's size holding the picture, or 0.
HBITMAP PictToHBITMAP(KLHandle picture);

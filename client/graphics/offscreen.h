// COffscreenBitmap: one GDI bitmap with its bounds, for flicker-free drawing, tiled
// backgrounds, and the images that content objects and the clipboard hold.
#pragma once

#include <cstdint>

#include "client/graphics/dibitmap.h"
#include "platform/win32/gdi.h"
#include "runtime/klmemory.h"

// A metafile picture record: mapping mode, extents (hundredths of a millimetre for the
// isotropic and anisotropic modes) and the metafile.
struct MetafilePict {
  int32_t mapping_mode = 0;
  int32_t x_extent = 0;
  int32_t y_extent = 0;
  void* metafile = nullptr;
};

class COffscreenBitmap {
 public:
  COffscreenBitmap() = default;
  virtual ~COffscreenBitmap();
  COffscreenBitmap(const COffscreenBitmap&) = delete;
  COffscreenBitmap& operator=(const COffscreenBitmap&) = delete;

  // Metafiles cannot be played here (no metafile ever reaches this program): -1, no
  // bitmap. The size rule is MetafileSize below.
  virtual int LoadFromMetafile(const MetafilePict& picture);
  // Takes ownership; bounds 0, 0, width, height. 0, or -1 for a handle that is no bitmap.
  virtual int AttachBitmap(HBITMAP bitmap);
  // A bitmap of the rectangle's size compatible with the current port (the screen when
  // there is none). 0, or -1 when none could be made.
  virtual int Create(const RECT& rect);
  virtual int LoadPictResource(int32_t id);
  virtual int LoadNamedPictResource(const unsigned char* name);
  // The image as a QuickDraw picture: an existing handle receives a copy, an empty one the
  // new handle. 0 or -1.
  virtual int GetPICTData(KLHandle* out);
  // The image as DIB file data ("BM" file header, 40-byte header, colour table, bits).
  // 0 or -1 (*out unchanged).
  virtual int GetDIBData(KLHandle* out);
  virtual int LoadOther();
  // A new CDIBitmap of the image, or null.
  virtual CDIBitmap* ToDIBitmap();

  // The bits of DIB data (with or without the file header), top-down or bottom-up. 0 or -1.
  int LoadFromDIB(KLHandle dib);
  // Makes a memory DC holding the bitmap the current drawing port; EndDraw restores.
  HDC BeginDraw();
  void EndDraw();
  // Copies the image (offset by the frame's origin) into the part of `dest` inside the
  // frame (null: the bounds); with erase_outside the rest of `dest` is erased.
  void Draw(HDC dc, const RECT& dest, bool erase_outside, const RECT* frame = nullptr);
  void DrawViaDIB(HDC dc, const RECT& rect);
  void DrawScaled(HDC dc, const RECT& clip, const RECT& dest, bool highlight);
  // Fills `rect` with copies of the image aligned on `tile`.
  void TileRect(HDC dc, const RECT& rect, const RECT& tile);

  const RECT& bounds() const { return bounds_; }
  HBITMAP bitmap() const { return bitmap_; }
  // Gives the bitmap up to the caller (who deletes it); the object is then empty.
  HBITMAP DetachBitmap();

 protected:
  void Reset();
  RECT bounds_{};
  HBITMAP bitmap_ = nullptr;
  HDC saved_port_ = nullptr;
  HDC draw_dc_ = nullptr;
  HGDIOBJ draw_old_ = nullptr;
};

// The variant whose loaders render 'PICT' resources.
class COffscreenPictBitmap : public COffscreenBitmap {
 public:
  int LoadPictResource(int32_t id) override;
  int LoadNamedPictResource(const unsigned char* name) override;
  // Renders a picture handle. 0 or -1.
  int LoadPictHandle(KLHandle picture);
};

// The size in pixels a metafile record asks for on a device with that resolution and size
// in millimetres.
SIZE MetafileSize(const MetafilePict& picture, int horz_res, int vert_res, int horz_mm, int vert_mm);

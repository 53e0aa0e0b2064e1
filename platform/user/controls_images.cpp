// Bitmaps, icons and cursors from resources (LoadBitmapA, LoadImageA) and the system's
// bitmaps. Every resource is read through a bounds-checked cursor; the DIB handed to the
// raster is built field by field, never cast from the resource bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/dialog_reader.h"

namespace vell::user {

// Finds a resource and hands back a pointer into the loaded module, so callers neither free nor
// change the bytes. A null instance means the program's own module. When the resource is not
// found, the last error is whatever FindResourceA left.
bool ResourceBytes(HINSTANCE instance, LPCSTR name, LPCSTR type, const uint8_t** data, size_t* size) {
  HMODULE module = instance ? instance : GetModuleHandleA(nullptr);
  HRSRC res = FindResourceA(module, name, type);
  if (!res) return false;
  *data = static_cast<const uint8_t*>(LockResource(LoadResource(module, res)));
  *size = SizeofResource(module, res);
  if (*data) return true;
  SetLastError(ERROR_INVALID_DATA);
  return false;
}

namespace {

// The header is followed directly by the colours, the layout of a BITMAPINFO with a full palette.
// That is what lets a Dib be passed to GDI by a cast, so no field may be put between them.
struct Dib {
  BITMAPINFOHEADER header{};
  RGBQUAD colors[256]{};
};

// Reads a packed DIB: the header, its colour table and where the pixels start. `rows` is the
// number of pixel rows that must follow (the height, or twice it for icon images).
bool ReadDib(const uint8_t* data, size_t size, Dib* dib, size_t* bits_offset, bool icon_image) {
  LeReader r(data, size);
  uint32_t hsize, compression, size_image, xpels, ypels, used, important;
  uint32_t w, h;
  uint16_t planes, bpp;
  // Headers longer than 40 bytes are accepted. Only the first 40 are read, but hsize still decides
  // where the colour table starts.
  if (!r.U32(&hsize) || hsize < 40 || hsize > size) return false;
  if (!r.U32(&w) || !r.U32(&h) || !r.U16(&planes) || !r.U16(&bpp) || !r.U32(&compression) || !r.U32(&size_image) ||
      !r.U32(&xpels) || !r.U32(&ypels) || !r.U32(&used) || !r.U32(&important)) {
    return false;
  }
  auto width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
  if (width <= 0 || width > 16384 || height == 0 || std::abs(height) > 32768 || planes != 1) return false;
  if (compression != BI_RGB) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
  // A count of 0 means the full palette: 2, 16 or 256 colours for 1, 4 or 8 bits. Deeper images
  // get no table, whatever the header says.
  uint32_t colors = bpp <= 8 ? (used ? used : (1u << bpp)) : 0;
  if (colors > 256) return false;
  size_t table = hsize + static_cast<size_t>(colors) * 4;
  if (table > size) return false;
  // Rows are padded to 4 bytes: 13 pixels at 24 bits are 312 bits, (312 + 31) / 32 is 10, so 40
  // bytes.
  size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
  size_t rows = static_cast<size_t>(std::abs(height));
  // An icon's height counts the colour rows and the mask rows together. A 32 wide, 64 high image
  // at 4 bits needs 32 rows of 16 bytes and then 32 mask rows of 4, which is 640 bytes.
  size_t need = stride * (icon_image ? rows / 2 : rows);
  if (icon_image) need += ((static_cast<size_t>(width) + 31) / 32) * 4 * (rows / 2);
  // The table was found to end within the data, so this subtraction cannot wrap.
  if (size - table < need) return false;
  dib->header.biSize = sizeof(BITMAPINFOHEADER);
  dib->header.biWidth = width;
  // From here on the header describes the colour image alone, so IconFromImage must not halve the
  // height again.
  dib->header.biHeight = icon_image ? height / 2 : height;
  dib->header.biPlanes = 1;
  dib->header.biBitCount = bpp;
  dib->header.biCompression = BI_RGB;
  dib->header.biClrUsed = colors;
  for (uint32_t i = 0; i < colors; ++i) {
    const uint8_t* c = data + hsize + i * 4;
    // The table stores blue, green, red, the same order as the fields of RGBQUAD.
    dib->colors[i] = RGBQUAD{c[0], c[1], c[2], 0};
  }
  *bits_offset = table;
  return true;
}

// Makes a screen-compatible bitmap that the caller owns. GDI reads the pixels by the header alone,
// so the bits must already have passed ReadDib's size check.
HBITMAP BitmapFromDib(const Dib& dib, const uint8_t* bits) {
  HDC screen = GetDC(nullptr);
  HBITMAP bm = CreateDIBitmap(screen, &dib.header, CBM_INIT, bits, reinterpret_cast<const BITMAPINFO*>(&dib),
                              DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  return bm;
}

HBITMAP SystemBitmap(int id) {
  if (id != OBM_CHECK && id != OBM_MNARROW) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // A 13x13 monochrome mark: white ground, black strokes.
  HBITMAP bm = CreateBitmap(13, 13, 1, 1, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bm);
  RECT all{0, 0, 13, 13};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  for (int i = 0; i < 7; ++i) {
    RECT s;
    if (id == OBM_CHECK) {
      // The check falls and then rises: for i from 0 to 6, y is 5, 6, 7, 8, 7, 6, 5. Each column
      // is three pixels high.
      int y = i < 3 ? 5 + i : 7 - (i - 2) + 2;
      s = RECT{3 + i, y - 1, 4 + i, y + 2};
    } else {
      // The arrow is a triangle pointing right, in columns 4 to 7 with heights 7, 5, 3 and 1.
      // Halving i paints the first three columns twice, which changes nothing.
      s = RECT{4 + i / 2, 3 + i / 2, 5 + i / 2, 10 - i / 2};
    }
    FillRect(dc, &s, black);
  }
  // The bitmap has to be out of the DC before it is returned, since a bitmap can be selected into
  // only one DC at a time.
  SelectObject(dc, old);
  DeleteDC(dc);
  return bm;
}

// Chooses the image of a group (RT_GROUP_ICON / RT_GROUP_CURSOR) closest to the wanted size.
bool ChooseGroupEntry(const uint8_t* data, size_t size, bool cursor, int cx, int cy, uint16_t* id) {
  LeReader r(data, size);
  uint16_t reserved, type, count;
  // The caller may use *id only after a true result: it is written during the scan, and a
  // directory that ends early still returns false.
  if (!r.U16(&reserved) || !r.U16(&type) || !r.U16(&count) || count == 0) return false;
  if (type != (cursor ? 2 : 1)) return false;
  int best = -1;
  long best_score = 0;
  for (uint16_t i = 0; i < count; ++i) {
    int w, h;
    uint16_t planes, bpp, res_id;
    uint32_t bytes;
    if (cursor) {
      uint16_t cw, ch;
      if (!r.U16(&cw) || !r.U16(&ch)) return false;
      w = cw;
      // Cursor entries give the height of colour and mask rows together, so 64 stands for a 32
      // pixel cursor.
      h = ch / 2;
    } else {
      uint8_t bw, bh, colors, res;
      if (!r.U8(&bw) || !r.U8(&bh) || !r.U8(&colors) || !r.U8(&res)) return false;
      // The size is one byte in an icon entry, and 0 stands for 256.
      w = bw ? bw : 256;
      h = bh ? bh : 256;
    }
    if (!r.U16(&planes) || !r.U16(&bpp) || !r.U32(&bytes) || !r.U16(&res_id)) return false;
    // The score is the distance in width plus the distance in height. For a wanted 32x32, a 16x16
    // and a 48x48 entry both score 32, and the earlier one wins the tie. Colour depth plays no
    // part.
    long score = std::labs(static_cast<long>(w) - cx) + std::labs(static_cast<long>(h) - cy);
    if (best < 0 || score < best_score) {
      best = i;
      best_score = score;
      *id = res_id;
    }
  }
  return best >= 0;
}

HICON IconFromImage(const uint8_t* data, size_t size, bool cursor) {
  DWORD hot_x = 0, hot_y = 0;
  // A cursor image starts with its hot spot, two 16-bit values, before the DIB. Both reads
  // succeeded, so at least 4 bytes are there to skip.
  if (cursor) {
    LeReader r(data, size);
    uint16_t hx, hy;
    if (!r.U16(&hx) || !r.U16(&hy)) return nullptr;
    hot_x = hx;
    hot_y = hy;
    data += 4;
    size -= 4;
  }
  Dib dib;
  size_t offset;
  if (!ReadDib(data, size, &dib, &offset, true)) return nullptr;
  int w = dib.header.biWidth, h = std::abs(dib.header.biHeight);
  // This must be the same row size that ReadDib used, because the mask is found by stepping over h
  // rows of it.
  size_t stride = ((static_cast<size_t>(w) * dib.header.biBitCount + 31) / 32) * 4;
  HBITMAP color = BitmapFromDib(dib, data + offset);
  // The mask follows the colour rows: a 1-bit DIB of the same size, black and white.
  Dib mask_dib;
  // Copying the header keeps the size and the row order of the colour image; only the depth and
  // the palette differ.
  mask_dib.header = dib.header;
  mask_dib.header.biBitCount = 1;
  mask_dib.header.biClrUsed = 2;
  mask_dib.colors[0] = RGBQUAD{0, 0, 0, 0};
  mask_dib.colors[1] = RGBQUAD{255, 255, 255, 0};
  HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
  if (mask) {
    HDC screen = GetDC(nullptr);
    SetDIBits(screen, mask, 0, static_cast<UINT>(h), data + offset + stride * static_cast<size_t>(h),
              reinterpret_cast<const BITMAPINFO*>(&mask_dib), DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
  }
  HICON icon = nullptr;
  if (color && mask) {
    ICONINFO info{cursor ? FALSE : TRUE, hot_x, hot_y, mask, color};
    icon = CreateIconIndirect(&info);
  }
  // CreateIconIndirect copies both bitmaps, so they are deleted whether or not an icon was made.
  if (color) DeleteObject(color);
  if (mask) DeleteObject(mask);
  return icon;
}

// Works in two steps: the group resource under the given name lists the sizes, and the id of the
// closest entry names the resource that holds the image. The wanted size only selects an entry;
// the image is not scaled.
HICON LoadIconResource(HINSTANCE instance, LPCSTR name, bool cursor, int cx, int cy) {
  const uint8_t* group;
  size_t group_size;
  if (!ResourceBytes(instance, name, cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON, &group, &group_size)) return nullptr;
  uint16_t id = 0;
  if (!ChooseGroupEntry(group, group_size, cursor, cx, cy, &id)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  const uint8_t* image;
  size_t image_size;
  if (!ResourceBytes(instance, MAKEINTRESOURCEA(id), cursor ? RT_CURSOR : RT_ICON, &image, &image_size)) return nullptr;
  HICON icon = IconFromImage(image, image_size, cursor);
  if (!icon) SetLastError(ERROR_INVALID_DATA);
  return icon;
}

}  // namespace
}  // namespace vell::user

using namespace vell::user;

HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // An integer name without an instance means a system bitmap. A string name without one is still
  // looked up in the program's own module.
  if (!instance && IS_INTRESOURCE(name)) return SystemBitmap(static_cast<int>(reinterpret_cast<uintptr_t>(name)));
  const uint8_t* data;
  size_t size;
  if (!ResourceBytes(instance, name, RT_BITMAP, &data, &size)) return nullptr;
  // A bitmap file's 14-byte file header is accepted in front of the DIB.
  if (size >= 14 && data[0] == 'B' && data[1] == 'M') {
    // The file header is only skipped; the pixels are taken from right behind the colour table.
    data += 14;
    size -= 14;
  }
  Dib dib;
  size_t offset;
  if (!ReadDib(data, size, &dib, &offset, false)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  HBITMAP bm = BitmapFromDib(dib, data + offset);
  if (!bm) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return bm;
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
  if (flags & LR_LOADFROMFILE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  switch (type) {
    case IMAGE_BITMAP:
      return LoadBitmapA(instance, name);
    case IMAGE_ICON:
    case IMAGE_CURSOR: {
      bool cursor = type == IMAGE_CURSOR;
      if (!instance && IS_INTRESOURCE(name)) {
        return cursor ? static_cast<HANDLE>(LoadCursorA(nullptr, name)) : static_cast<HANDLE>(LoadIconA(nullptr, name));
      }
      // The system size is used only when both sizes are 0.
      if (cx == 0 && cy == 0) {
        cx = GetSystemMetrics(cursor ? SM_CXCURSOR : SM_CXICON);
        cy = GetSystemMetrics(cursor ? SM_CYCURSOR : SM_CYICON);
      }
      return LoadIconResource(instance, name, cursor, cx, cy);
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

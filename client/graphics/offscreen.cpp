/*
 * Keeps one GDI bitmap that can be drawn into, shown on a DC and exported as PICT or DIB data.
 * Loaders that succeed go through Create or AttachBitmap, which set bitmap_ and bounds_ together.
 * BeginDraw selects the bitmap into a memory DC and makes that DC the image port; EndDraw undoes
 * both. GDI lets a bitmap be selected into only one DC at a time, so EndDraw has to come before
 * the bitmap is shown or exported. When printing, Draw and DrawScaled send the pixels as a DIB
 * instead of blitting.
 */
#include "client/graphics/offscreen.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "client/graphics/bmpformat.h"
#include "client/graphics/drawhooks.h"
#include "client/graphics/pictrender.h"
#include "client/graphics/pictwriter.h"
#include "platform/win32/user.h"
#include "runtime/klbytes.h"
#include "runtime/klres.h"
#include "runtime/klrestypes.h"

namespace {

int32_t Width(const RECT& r) { return r.right - r.left; }
int32_t Height(const RECT& r) { return r.bottom - r.top; }

// Right and bottom edges are exclusive, so rectangles that only touch do not intersect: 0..10 and
// 10..20 give left 10, right 10 and false. *out is written even then.
bool Intersect(const RECT& a, const RECT& b, RECT* out) {
  out->left = std::max(a.left, b.left);
  out->top = std::max(a.top, b.top);
  out->right = std::min(a.right, b.right);
  out->bottom = std::min(a.bottom, b.bottom);
  return out->left < out->right && out->top < out->bottom;
}

// A DC to make compatible bitmaps with: the port's, else one on the screen.
// The DC a new offscreen bitmap is made like: the current port, unless that is a memory DC
// (a bitmap made like one takes the depth of whatever bitmap it holds, one bit when it holds
// none, and every colour drawn into it would come back black or white); else the desktop's.
HDC PortForBitmaps() {
  HDC port = ImagePortDC();
  return port != nullptr && GetObjectType(port) != OBJ_MEMDC ? port : nullptr;
}

// Only a desktop DC acquired here is passed to the release call; a borrowed port is left alone.
// port_ must stay declared before own_, whose initialiser reads it.
class CompatibleDC {
 public:
  CompatibleDC() : port_(PortForBitmaps()), own_(port_ == nullptr ? AcquireDesktopDC() : nullptr) {}
  ~CompatibleDC() { ReleaseDesktopDC(own_); }
  HDC get() const { return port_ != nullptr ? port_ : own_; }

 private:
  HDC port_;
  HDC own_;
};

}  // namespace

SIZE MetafileSize(const MetafilePict& p, int horz_res, int vert_res, int horz_mm, int vert_mm) {
  const bool scaled = (p.mapping_mode == MM_ISOTROPIC || p.mapping_mode == MM_ANISOTROPIC) && p.x_extent != 0;
  if (!scaled || horz_mm <= 0 || vert_mm <= 0) return SIZE{p.x_extent, p.y_extent};
  // Extents in these two modes are in hundredths of a millimetre. With 1920 pixels over 508 mm, an
  // extent of 2540 (one inch) gives 2540 * 1920 / 508 / 100 = 96 pixels.
  auto pixels = [](int64_t extent, int res, int mm) { return int32_t(extent * res / mm / 100); };
  if (p.x_extent > 0 && p.y_extent > 0)
    return SIZE{pixels(p.x_extent, horz_res, horz_mm), pixels(p.y_extent, vert_res, vert_mm)};
  // Negative extents give only an aspect ratio: an inch on the longer side, keeping it.
  const int64_t ax = p.x_extent < 0 ? -int64_t(p.x_extent) : p.x_extent;
  const int64_t ay = p.y_extent < 0 ? -int64_t(p.y_extent) : p.y_extent;
  if (ax == 0 || ay == 0) return SIZE{0, 0};
  // An inch is 25.4 mm, hence 254 and the division by 10: 1920 pixels over 508 mm give 96. Extents
  // of -200 by -100 then become 96 by 48.
  const int32_t inch_x = int32_t(int64_t(horz_res) * 254 / horz_mm / 10);
  return ax >= ay ? SIZE{inch_x, int32_t(inch_x * ay / ax)} : SIZE{int32_t(inch_x * ax / ay), inch_x};
}

COffscreenBitmap::~COffscreenBitmap() {
  // GDI does not delete a bitmap that is still selected into a DC, so drawing has to end before
  // Reset.
  EndDraw();
  Reset();
}

void COffscreenBitmap::Reset() {
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
  bitmap_ = nullptr;
  bounds_ = RECT{};
}

int COffscreenBitmap::LoadFromMetafile(const MetafilePict&) {
  Reset();
  return -1;
}

// Takes ownership on success. The checks run before Reset, so after a failure the old bitmap is
// still in place and the new one still belongs to the caller.
int COffscreenBitmap::AttachBitmap(HBITMAP bitmap) {
  BITMAP info{};
  if (bitmap == nullptr || GetObjectA(bitmap, sizeof info, &info) == 0) return -1;
  Reset();
  bitmap_ = bitmap;
  bounds_ = RECT{0, 0, info.bmWidth, info.bmHeight};
  return 0;
}

// The pixels start at 0,0 whatever the origin of rect; bounds_ keeps that origin as the default
// frame for Draw. A failure leaves the object empty, as Reset has already run.
int COffscreenBitmap::Create(const RECT& rect) {
  Reset();
  CompatibleDC like;
  if (like.get() == nullptr || Width(rect) <= 0 || Height(rect) <= 0) return -1;
  bitmap_ = CreateCompatibleBitmap(like.get(), Width(rect), Height(rect));
  if (bitmap_ == nullptr) return -1;
  bounds_ = rect;
  return 0;
}

int COffscreenBitmap::LoadPictResource(int32_t) { return -1; }
int COffscreenBitmap::LoadNamedPictResource(const unsigned char*) { return -1; }
int COffscreenBitmap::LoadOther() { return -1; }

int COffscreenBitmap::LoadFromDIB(KLHandle dib) {
  KLHandleLock lock(dib);
  BMPInfo info;
  if (!lock || ParseBMPHeader(&info, lock.bytes(), lock.size()) != 0) return -1;
  const uint8_t* base = lock.bytes() + info.header;
  if (Create(RECT{0, 0, info.width, info.height}) != 0) return -1;
  // The header and table as they stand, then the bits; a top-down DIB keeps its sign.
  std::vector<uint8_t> header(base, base + sizeof(BITMAPINFOHEADER));
  if (info.has_colour_table) {
    const bool masks = info.compression == kBMPCompressionMasks;
    // With the masks compression the colour masks sit between header and table, where GDI looks
    // for them, so they count towards the bytes copied.
    const size_t table = size_t(info.colour_count) * info.entry_size + (masks ? kBMPMasksSize : 0);
    const uint8_t* at = lock.bytes() + info.colour_table;
    header.insert(header.end(), at, at + table);  // inside the data: checked by ParseBMPHeader
  }
  // Padded with zeros to room for 256 four-byte entries, so that GDI stays inside the vector when
  // the file's table is shorter than the bit depth allows.
  header.resize(std::max<size_t>(header.size(), sizeof(BITMAPINFOHEADER) + 1024), 0);
  if (reinterpret_cast<const BITMAPINFOHEADER*>(header.data())->biSize != sizeof(BITMAPINFOHEADER)) {
    Reset();
    return -1;  // core headers are not drawn by GDI here
  }
  HDC dc = BeginDraw();
  int rows = 0;
  if (dc != nullptr)
    rows = SetDIBitsToDevice(dc, 0, 0, DWORD(info.width), DWORD(info.height), 0, 0, 0, UINT(info.height),
                             lock.bytes() + info.bits, reinterpret_cast<const BITMAPINFO*>(header.data()),
                             DIB_RGB_COLORS);
  EndDraw();
  // Zero rows covers both a missing DC and a failed copy; the blank bitmap made by Create is
  // dropped in either case.
  if (rows == 0) {
    Reset();
    return -1;
  }
  return 0;
}

HDC COffscreenBitmap::BeginDraw() {
  // A second call while drawing returns the same DC. No count is kept, so a single EndDraw ends
  // both.
  if (bitmap_ == nullptr || draw_dc_ != nullptr) return draw_dc_;
  CompatibleDC like;
  draw_dc_ = CreateCompatibleDC(like.get());
  if (draw_dc_ == nullptr) return nullptr;
  draw_old_ = SelectObject(draw_dc_, bitmap_);
  if (HPALETTE pal = ImageApplicationPalette(); pal != nullptr) {
    SelectPalette(draw_dc_, pal, FALSE);
    RealizePalette(draw_dc_);
  }
  // The previous port is remembered here and put back by EndDraw, so drawing code that asks for
  // the port reaches this bitmap in between.
  saved_port_ = ImageSetPortDC(draw_dc_);
  return draw_dc_;
}

void COffscreenBitmap::EndDraw() {
  if (draw_dc_ == nullptr) return;
  ImageSetPortDC(saved_port_);
  // The DC's first bitmap goes back in before the DC is deleted, which frees bitmap_ to be
  // selected elsewhere.
  SelectObject(draw_dc_, draw_old_);
  DeleteDC(draw_dc_);
  draw_dc_ = nullptr;
  saved_port_ = nullptr;
}

void COffscreenBitmap::Draw(HDC dc, const RECT& dest, bool erase_outside, const RECT* frame_in) {
  const RECT frame = frame_in != nullptr ? *frame_in : bounds_;
  RECT part;
  // With no bitmap or no overlap, dest is erased even when erase_outside is false.
  if (bitmap_ == nullptr || !Intersect(dest, frame, &part)) {
    ImageEraseRect(dc, dest);
    return;
  }
  // A printer DC need not accept a bitmap made for the screen, so its pixels travel in
  // device-independent form.
  if (ImagePrinting()) {
    DrawViaDIB(dc, frame);
  } else {
    HDC mem = CreateCompatibleDC(dc);
    if (mem == nullptr) return;
    HGDIOBJ old = SelectObject(mem, bitmap_);
    // The source offset follows the clipping: a frame starting at -30 in a dest starting at 0 is
    // read from column 30.
    BitBlt(dc, part.left, part.top, Width(part), Height(part), mem, part.left - frame.left, part.top - frame.top,
           SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  if (!erase_outside) return;
  // Top and bottom bands span the full width, and the side bands only the height of part, so
  // nothing is erased twice. For dest 0,0,100,100 and part 20,30,60,80 they measure 100x30,
  // 100x20, 20x50 and 40x50.
  const RECT bands[4] = {{dest.left, dest.top, dest.right, part.top},
                         {dest.left, part.bottom, dest.right, dest.bottom},
                         {dest.left, part.top, part.left, part.bottom},
                         {part.right, part.top, dest.right, part.bottom}};
  for (const RECT& band : bands)
    if (Width(band) > 0 && Height(band) > 0) ImageEraseRect(dc, band);
}

void COffscreenBitmap::DrawViaDIB(HDC dc, const RECT& rect) {
  KLHandle dib = 0;
  if (GetDIBData(&dib) != 0) return;
  {
    // The inner scope ends this lock before the handle is disposed of.
    KLHandleLock lock(dib);
    BMPInfo info;
    if (lock && ParseBMPHeader(&info, lock.bytes(), lock.size()) == 0) {
      std::vector<uint8_t> header(lock.bytes() + info.header, lock.bytes() + info.header + sizeof(BITMAPINFOHEADER));
      if (info.has_colour_table) {
        const uint8_t* at = lock.bytes() + info.colour_table;
        header.insert(header.end(), at, at + size_t(info.colour_count) * info.entry_size);
      }
      header.resize(std::max<size_t>(header.size(), sizeof(BITMAPINFOHEADER) + 1024), 0);
      StretchDIBits(dc, rect.left, rect.top, Width(rect), Height(rect), 0, 0, info.width, info.height,
                    lock.bytes() + info.bits, reinterpret_cast<const BITMAPINFO*>(header.data()), DIB_RGB_COLORS,
                    SRCCOPY);
    }
  }
  KLDispose(&dib);
}

// clip only decides whether to draw at all; the blit covers the whole of dest.
void COffscreenBitmap::DrawScaled(HDC dc, const RECT& clip, const RECT& dest, bool highlight) {
  RECT part;
  if (bitmap_ == nullptr || !Intersect(clip, dest, &part)) return;
  if (ImagePrinting()) {
    DrawViaDIB(dc, dest);
    return;
  }
  HDC mem = CreateCompatibleDC(dc);
  if (mem == nullptr) return;
  HGDIOBJ old = SelectObject(mem, bitmap_);
  // COLORONCOLOR drops surplus rows and columns when shrinking, where the default mode would
  // combine them and darken the picture.
  const int old_mode = SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, dest.left, dest.top, Width(dest), Height(dest), mem, 0, 0, Width(bounds_), Height(bounds_), SRCCOPY);
  SetStretchBltMode(dc, old_mode);
  SelectObject(mem, old);
  if (highlight) {
    const int32_t w = Width(dest), h = Height(dest);
    // CreateBitmap wants rows padded to 16 bits: a width of 20 takes 4 bytes.
    const size_t rb = ((size_t(w) + 15) / 16) * 2;
    std::vector<uint8_t> bits(rb * size_t(std::max(0, h)));
    for (int32_t y = 0; y < h; ++y)
      for (size_t k = 0; k < rb; ++k) bits[size_t(y) * rb + k] = y % 2 ? 0x55 : 0xAA;
    HBITMAP checker = CreateBitmap(w, h, 1, 1, bits.data());
    if (checker != nullptr) {
      old = SelectObject(mem, checker);
      // Blitting a one-bit source turns 0 bits into the text colour and 1 bits into the background
      // colour. Under SRCAND white changes nothing, so every other pixel is tinted with the
      // highlight colour in a checkerboard.
      const COLORREF text = SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
      const COLORREF bk = SetBkColor(dc, RGB(255, 255, 255));
      BitBlt(dc, dest.left, dest.top, w, h, mem, 0, 0, SRCAND);
      SetTextColor(dc, text);
      SetBkColor(dc, bk);
      SelectObject(mem, old);
      DeleteObject(checker);
    }
  }
  DeleteDC(mem);
}

// Only the left and top of tile matter: they anchor the pattern, and the step is the bitmap's own
// size.
void COffscreenBitmap::TileRect(HDC dc, const RECT& rect, const RECT& tile) {
  if (bitmap_ == nullptr) return;
  const int32_t w = Width(bounds_), h = Height(bounds_);
  if (w <= 0 || h <= 0) {
    ImageEraseRect(dc, rect);
    return;
  }
  // Plain division rounds towards zero, which would start too far right. For rect.left 0,
  // tile.left 10 and width 32, -10 / 32 must give -1, so that the first tile starts at -22.
  auto floor_div = [](int32_t a, int32_t b) { return a / b - (a < 0 && a % b != 0 ? 1 : 0); };
  const int32_t kx = floor_div(rect.left - tile.left, w), ky = floor_div(rect.top - tile.top, h);
  HDC mem = CreateCompatibleDC(dc);
  if (mem == nullptr) return;
  HGDIOBJ old = SelectObject(mem, bitmap_);
  for (int64_t y = int64_t(tile.top) + int64_t(ky) * h; y < rect.bottom; y += h)
    for (int64_t x = int64_t(tile.left) + int64_t(kx) * w; x < rect.right; x += w) {
      const RECT one{int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h)};
      RECT part;
      // Tiles are cut at the edges of rect; the one at -22 is drawn from its column 22.
      if (Intersect(one, rect, &part))
        BitBlt(dc, part.left, part.top, Width(part), Height(part), mem, part.left - one.left, part.top - one.top,
               SRCCOPY);
    }
  SelectObject(mem, old);
  DeleteDC(mem);
}

int COffscreenBitmap::GetPICTData(KLHandle* out) {
  if (bitmap_ == nullptr) return -1;
  KLHandle pict = HBITMAPToPict(bitmap_, nullptr);
  if (pict == 0) return -1;
  // *out is read as well as written, so the caller must set it: 0 takes over the new handle,
  // otherwise the data is copied into the handle given and the temporary one disposed of.
  if (*out == 0) {
    *out = pict;
    return 0;
  }
  KLHandleLock lock(pict);
  const int rc = lock ? int(KLPtrToXHand(lock.bytes(), *out, lock.size())) : -1;
  KLDispose(&pict);
  return rc == 0 ? 0 : -1;
}

// Builds a complete BMP file in a new handle that the caller must dispose of. *out is set only on
// success.
int COffscreenBitmap::GetDIBData(KLHandle* out) {
  if (bitmap_ == nullptr) return -1;
  BITMAP bm{};
  if (GetObjectA(bitmap_, sizeof bm, &bm) == 0) return -1;
  struct Info {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  };
  auto info = std::make_unique<Info>();
  std::memset(info.get(), 0, sizeof *info);
  info->header.biSize = sizeof(BITMAPINFOHEADER);
  HDC mem = CreateCompatibleDC(nullptr);
  if (mem == nullptr) return -1;
  HPALETTE pal = ImageApplicationPalette();
  if (pal != nullptr) SelectPalette(mem, pal, FALSE);
  // Without a pixel buffer and with a zero bit count, GetDIBits only fills in the header with the
  // bitmap's own format. The sizes below rest on that; the second call fetches the pixels.
  int ok = GetDIBits(mem, bitmap_, 0, UINT(bm.bmHeight), nullptr, reinterpret_cast<BITMAPINFO*>(info.get()),
                     DIB_RGB_COLORS);
  const int bits = info->header.biBitCount;
  // Bytes between header and pixels: 2, 16 or 256 four-byte colours, three four-byte masks for bit
  // fields, otherwise nothing.
  const uint32_t table = bits == 1 ? 8 : bits == 4 ? 64 : bits == 8 ? 1024
                         : ((bits == 16 || bits == 32) && info->header.biCompression == BI_BITFIELDS) ? 12 : 0;
  // The size may be left at 0 for uncompressed data. Rows are padded to 32 bits: 10 pixels of 24
  // bits make 240 bits, so 32 bytes a row.
  if (info->header.biSizeImage == 0)
    info->header.biSizeImage = uint32_t(bm.bmHeight) * uint32_t(((int64_t(bm.bmWidth) * bits + 31) / 32) * 4);
  std::vector<uint8_t> pixels(info->header.biSizeImage);
  if (ok) ok = GetDIBits(mem, bitmap_, 0, UINT(bm.bmHeight), pixels.data(),
                         reinterpret_cast<BITMAPINFO*>(info.get()), DIB_RGB_COLORS);
  DeleteDC(mem);
  if (!ok) return -1;
  std::vector<uint8_t> file;
  KLByteWriter w(&file, KLByteOrder::kLittle);
  const uint32_t offset = uint32_t(kBMPMinimumData) + table;
  // The file header comes to 14 bytes: signature, file size, two reserved words and the position
  // of the first pixel byte.
  w.U16(kBMPSignature);
  w.U32(offset + uint32_t(pixels.size()));
  w.U16(0);
  w.U16(0);
  w.U32(offset);
  w.Bytes(&info->header, sizeof(BITMAPINFOHEADER));
  w.Bytes(info->colours, table);
  w.Bytes(pixels.data(), pixels.size());
  KLHandle h = 0;
  if (KLPtrToHand(file.data(), &h, uint32_t(file.size())) != 0) return -1;
  *out = h;
  return 0;
}

// The caller owns the returned object; a failed conversion frees it here and gives null.
CDIBitmap* COffscreenBitmap::ToDIBitmap() {
  if (bitmap_ == nullptr) return nullptr;
  auto bm = std::make_unique<CDIBitmap>();
  if (!bm->FromHBITMAP(bitmap_, ImageApplicationPalette())) return nullptr;
  return bm.release();
}

// The old bitmap goes before decoding starts, so a picture that cannot be decoded leaves the
// object empty. The picture handle is not disposed of here.
int COffscreenPictBitmap::LoadPictHandle(KLHandle picture) {
  Reset();
  HBITMAP bm = PictToHBITMAP(picture);
  return bm != nullptr ? AttachBitmap(bm) : -1;
}

int COffscreenPictBitmap::LoadPictResource(int32_t id) {
  KLHandle h = KLGetResource(KLFourCC("PICT"), id);
  return h != 0 ? LoadPictHandle(h) : -1;
}

int COffscreenPictBitmap::LoadNamedPictResource(const unsigned char* name) {
  KLHandle h = KLGetNamedResource(KLFourCC("PICT"), name);
  return h != 0 ? LoadPictHandle(h) : -1;
}

// Ownership passes to the caller, who must delete the bitmap; clearing bitmap_ keeps the
// destructor from doing so.
HBITMAP COffscreenBitmap::DetachBitmap() {
  HBITMAP b = bitmap_;
  bitmap_ = nullptr;
  bounds_ = RECT{};
  return b;
}

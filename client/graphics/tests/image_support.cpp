/*
 * Moves images between the forms the tests compare: raw bytes and memory handles, GIF and PNG
 * streams, CDIBitmap pixels, and a DIB section to draw on. The GIF and PNG decoders start from a
 * result whose ok flag is false and set it only after a complete read, so check ok before using
 * the pixels. Colours come out as red, green, blue triplets, top row first, which lets results
 * from different sources be compared directly.
 */
#include "client/graphics/tests/image_support.h"

#include <gif_lib.h>
#include <png.h>

#include <cstring>

namespace imgtest {

KLHandle ToHandle(const imgfix::Bytes& bytes) {
  KLHandle h = 0;
  if (KLPtrToHand(bytes.data(), &h, uint32_t(bytes.size())) != 0) return 0;
  return h;
}

// Copies the block while it is locked and leaves the handle with the caller, who still has to
// dispose of it. A handle that can't be locked gives an empty vector, the same result as an empty
// block.
imgfix::Bytes FromHandle(KLHandle h) {
  KLHandleLock lock(h);
  if (!lock) return {};
  return imgfix::Bytes(lock.bytes(), lock.bytes() + lock.size());
}

namespace {
struct GifSource {
  const imgfix::Bytes* data;
  size_t pos;
};
// Read callback for giflib. The count is clamped to what is left, so asking for 255 bytes with 10
// remaining returns 10, and the short count tells giflib that the data ended.
int GifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const size_t left = src->data->size() - src->pos;
  const size_t take = size_t(n) < left ? size_t(n) : left;
  std::memcpy(out, src->data->data() + src->pos, take);
  src->pos += take;
  return int(take);
}
}  // namespace

RgbImage DecodeGif(const imgfix::Bytes& bytes) {
  RgbImage img;
  GifSource src{&bytes, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&src, GifRead, &err);
  if (gif == nullptr) return img;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1) {
    const SavedImage& si = gif->SavedImages[0];
    // An image's own colour map takes precedence over the screen's global one.
    const ColorMapObject* map = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap : gif->SColorMap;
    img.width = si.ImageDesc.Width;
    img.height = si.ImageDesc.Height;
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK) img.transparent = gcb.TransparentColor;
    img.indices.assign(si.RasterBits, si.RasterBits + size_t(img.width) * size_t(img.height));
    for (uint8_t i : img.indices) {
      const GifColorType c = i < map->ColorCount ? map->Colors[i] : GifColorType{0, 0, 0};
      img.rgb.insert(img.rgb.end(), {c.Red, c.Green, c.Blue});
    }
    img.ok = true;
  }
  // Closing frees the saved images, so the indices and colours have to be copied out before this.
  DGifCloseFile(gif, &err);
  return img;
}

RgbImage DecodePng(const imgfix::Bytes& bytes) {
  RgbImage img;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return img;
  // Set after the header is read, because that call fills in the file's own format; PNG_IMAGE_SIZE
  // then counts 3 bytes per pixel.
  image.format = PNG_FORMAT_RGB;
  img.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, img.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return img;
  }
  img.width = int(image.width);
  img.height = int(image.height);
  img.ok = true;
  return img;
}

imgfix::Bytes EncodePngRgb(int width, int height, const std::vector<uint8_t>& rgb) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With a null buffer this only reports the size needed; the second call does the writing.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
  imgfix::Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

RgbImage Colours(const CDIBitmap& bm) {
  RgbImage img;
  img.width = bm.width;
  img.height = bm.height;
  for (int32_t y = 0; y < bm.height; ++y) {
    const uint8_t* row = bm.GetRow(y);
    for (int32_t x = 0; x < bm.width; ++x) {
      if (bm.pixel_format == kDIBIndexed) {
        img.indices.push_back(row[x]);
        img.rgb.insert(img.rgb.end(), {bm.palette[row[x]][0], bm.palette[row[x]][1], bm.palette[row[x]][2]});
      } else {
        // 32-bit pixels are stored blue, green, red, so the offsets run backwards.
        img.rgb.insert(img.rgb.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x]});
      }
    }
  }
  img.transparent = bm.transparent_index;
  img.ok = bm.pixels != nullptr;
  return img;
}

Canvas::Canvas(int w, int h, uint32_t fill) : width(w), height(h) {
  BITMAPINFO info{};
  // The negative height puts the top row first, and 32-bit rows need no padding, so pixel (x, y)
  // is at y * width + x.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  pixels_ = static_cast<uint32_t*>(bits);
  dc = CreateCompatibleDC(nullptr);
  old_ = SelectObject(dc, bitmap_);
  for (int i = 0; i < w * h; ++i) pixels_[i] = fill;
}

Canvas::~Canvas() {
  // GDI won't delete a bitmap that is still selected into a DC, so the old one goes back first.
  SelectObject(dc, old_);
  DeleteDC(dc);
  DeleteObject(bitmap_);
}

std::vector<uint8_t> Canvas::Rgb() const {
  std::vector<uint8_t> out;
  for (int i = 0; i < width * height; ++i)
    out.insert(out.end(), {uint8_t(pixels_[i] >> 16), uint8_t(pixels_[i] >> 8), uint8_t(pixels_[i])});
  return out;
}

}  // namespace imgtest

// A small memory DC for raster tests: a bitmap selected into a DC, pixels read back as
// COLORREFs or as rows of characters ('#' for black, '.' for white, '?' for anything else).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gdi/screen.h"
#include "platform/win32/gdi.h"

namespace vell::testing {

class GdiCanvas {
 public:
  // A white canvas of the given depth (a monochrome bitmap for 1 bit).
  GdiCanvas(int width, int height, int bits = 32) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateBitmap(width, height, 1, static_cast<UINT>(bits), nullptr);
    old_ = SelectObject(dc_, bitmap_);
    Clear(RGB(255, 255, 255));
  }
  ~GdiCanvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  GdiCanvas(const GdiCanvas&) = delete;
  GdiCanvas& operator=(const GdiCanvas&) = delete;

  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  int width() const { return width_; }
  int height() const { return height_; }

  void Clear(COLORREF color) {
    HBRUSH b = CreateSolidBrush(color);
    RECT r{0, 0, width_, height_};
    FillRect(dc_, &r, b);
    DeleteObject(b);
  }
  COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }
  int Count(COLORREF color) const {
    int n = 0;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) n += At(x, y) == color;
    return n;
  }
  std::string Row(int y) const {
    std::string s;
    for (int x = 0; x < width_; ++x) {
      const COLORREF c = At(x, y);
      s += c == RGB(0, 0, 0) ? '#' : c == RGB(255, 255, 255) ? '.' : '?';
    }
    return s;
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int y = 0; y < height_; ++y) rows.push_back(Row(y));
    return rows;
  }
  // Bounding box of the pixels that are not `background`; empty when there are none.
  RECT InkBox(COLORREF background = RGB(255, 255, 255)) const {
    RECT box{width_, height_, 0, 0};
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if (At(x, y) != background) {
          box.left = std::min<LONG>(box.left, x);
          box.top = std::min<LONG>(box.top, y);
          box.right = std::max<LONG>(box.right, x + 1);
          box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    if (box.right <= box.left) box = RECT{0, 0, 0, 0};
    return box;
  }
  // Copies every pixel (for before/after comparisons).
  std::vector<COLORREF> Snapshot() const {
    std::vector<COLORREF> all;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) all.push_back(At(x, y));
    return all;
  }

 private:
  int width_, height_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

}  // namespace vell::testing

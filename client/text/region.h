// CRegion: one drawing-layer region behind QuickDraw-like calls, for drag feedback and
// invalidation. The drawing operations draw into the device context they are given (the
// current port's), first making the region its clipping region; on an empty region they
// draw nothing and answer false.
#pragma once

#include "platform/win32/gdi.h"
#include "platform/win32/user.h"

class CRegion {
 public:
  CRegion() = default;
  explicit CRegion(const RECT& rect);
  CRegion(const CRegion& other);
  CRegion& operator=(const CRegion& other);
  ~CRegion();

  bool empty() const { return region_ == nullptr; }
  HRGN handle() const { return region_; }

  void Clear();
  // The union with the rectangle (the rectangle alone when empty); true on success.
  bool UnionRect(const RECT& rect);
  bool UnionRegion(const CRegion& other);
  bool RectIn(const RECT& rect) const;
  bool PointIn(int x, int y) const;

  bool Frame(HDC dc) const;   // a one-pixel black border
  bool Invert(HDC dc) const;
  bool Paint(HDC dc) const;   // the DC's current brush
  bool Erase(HDC dc) const;   // white, the DC's brush left as it was
  bool Invalidate(HWND window) const;
  bool SelectClip(HDC dc) const;

 private:
  HRGN region_ = nullptr;
};

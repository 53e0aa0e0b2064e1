// Regions over the drawing layer's region handles.
#include "client/text/region.h"

namespace {

// Gives the caller a handle of its own to delete, or null when the source is null or the copy
// fails.
HRGN Copy(HRGN source) {
  if (source == nullptr) return nullptr;
  // CombineRgn needs an existing destination region, so an empty one is made first for RGN_COPY to
  // overwrite.
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  if (copy != nullptr && CombineRgn(copy, source, nullptr, RGN_COPY) == ERROR) {
    DeleteObject(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace

CRegion::CRegion(const RECT& rect) : region_(CreateRectRgnIndirect(&rect)) {}

CRegion::CRegion(const CRegion& other) : region_(Copy(other.region_)) {}

CRegion& CRegion::operator=(const CRegion& other) {
  // Without this test, self-assignment would delete the handle before Copy could read it.
  if (this != &other) {
    Clear();
    region_ = Copy(other.region_);
  }
  return *this;
}

CRegion::~CRegion() { Clear(); }

void CRegion::Clear() {
  if (region_ != nullptr) DeleteObject(region_);
  region_ = nullptr;
}

bool CRegion::UnionRect(const RECT& rect) {
  HRGN add = CreateRectRgnIndirect(&rect);
  if (add == nullptr) return false;
  if (region_ == nullptr) {
    // The first rectangle's handle is adopted, so it must not be deleted here; on the later path
    // it is only an operand and is freed.
    region_ = add;
    return true;
  }
  // An empty result is NULLREGION, not ERROR, so it still counts as success.
  const bool ok = CombineRgn(region_, region_, add, RGN_OR) != ERROR;
  DeleteObject(add);
  return ok;
}

bool CRegion::UnionRegion(const CRegion& other) {
  if (other.region_ == nullptr) return true;
  if (region_ == nullptr) {
    // Copied rather than shared, because each object deletes its own handle.
    region_ = Copy(other.region_);
    return region_ != nullptr;
  }
  return CombineRgn(region_, region_, other.region_, RGN_OR) != ERROR;
}

// True for any overlap, not only when the whole rectangle lies inside.
bool CRegion::RectIn(const RECT& rect) const { return region_ != nullptr && RectInRegion(region_, &rect); }

bool CRegion::PointIn(int x, int y) const { return region_ != nullptr && PtInRegion(region_, x, y); }

bool CRegion::SelectClip(HDC dc) const {
  // GDI clips with a copy, so region_ stays owned by this object.
  return region_ != nullptr && dc != nullptr && SelectClipRgn(dc, region_) != ERROR;
}

bool CRegion::Frame(HDC dc) const {
  return SelectClip(dc) && FrameRgn(dc, region_, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), 1, 1);
}

bool CRegion::Invert(HDC dc) const { return SelectClip(dc) && InvertRgn(dc, region_); }

bool CRegion::Paint(HDC dc) const { return SelectClip(dc) && PaintRgn(dc, region_); }

bool CRegion::Erase(HDC dc) const {
  if (!SelectClip(dc)) return false;
  HGDIOBJ old = SelectObject(dc, GetStockObject(WHITE_BRUSH));
  const bool ok = PaintRgn(dc, region_);
  // The stock brush needs no deletion, only swapping back out.
  SelectObject(dc, old);
  return ok;
}

bool CRegion::Invalidate(HWND window) const { return region_ != nullptr && InvalidateRgn(window, region_, TRUE); }

// GDI objects behind the handles of platform/win32/gdi.h, and the handle table.
//
// Every facade call takes GdiMutex() first. A handle names a slot of the table together
// with the object's kind and the slot's generation, so a stale or foreign value is refused
// (ERROR_INVALID_HANDLE) instead of reaching freed memory. Objects are shared: a pen deleted
// while selected into a DC lives on in that DC until it is deselected.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gdi/region.h"
#include "platform/gdi/surface.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"

namespace vell::gdi {

std::recursive_mutex& GdiMutex();

enum class Kind : uint8_t { kPen = 1, kBrush = 2, kDC = 3, kPalette = 5, kFont = 6, kBitmap = 7, kRegion = 8 };

struct DeviceContext;

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
  uintptr_t handle = 0;  // 0 once removed from the table
};

struct PenObject : Object {
  PenObject() : Object(Kind::kPen) {}
  int style = 0;  // PS_*
  int32_t width = 0;
  COLORREF color = 0;
  bool dc_pen = false;  // DC_PEN: the colour comes from the DC
};

struct BrushObject : Object {
  BrushObject() : Object(Kind::kBrush) {}
  int style = 0;  // BS_SOLID, BS_NULL, BS_HATCHED, BS_PATTERN
  COLORREF color = 0;
  int hatch = 0;
  std::shared_ptr<Surface> pattern;  // 8x8 copy for BS_PATTERN
  bool dc_brush = false;
};

struct FontObject : Object {
  FontObject() : Object(Kind::kFont) {}
  LOGFONTA lf{};
};

struct BitmapObject : Object {
  BitmapObject() : Object(Kind::kBitmap) {}
  std::shared_ptr<Surface> surface;
  bool dib_section = false;
  BITMAPINFOHEADER dib_header{};
  DWORD masks[3] = {};
  DeviceContext* selected_in = nullptr;  // the memory DC it is selected into
};

struct RegionObject : Object {
  RegionObject() : Object(Kind::kRegion) {}
  Region region;
};

struct PaletteObject : Object {
  PaletteObject() : Object(Kind::kPalette) {}
  std::vector<PALETTEENTRY> entries;
  std::vector<uint32_t> Rgb() const;
};

// Adds an object; returns its handle (0 when the table is full, with ERROR_NOT_ENOUGH_MEMORY).
uintptr_t AddObject(std::shared_ptr<Object> object);
// The object of that handle and kind, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<Object> FindObject(const void* handle);
template <class T>
std::shared_ptr<T> Find(const void* handle, Kind kind);
// The object of that handle, or null, without taking a reference: only for a caller that
// holds GdiMutex() for as long as it uses the object (nothing can delete it meanwhile).
Object* PeekObject(const void* handle);
template <class T>
T* Peek(const void* handle, Kind kind) {
  Object* o = PeekObject(handle);
  if (!o || o->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<T*>(o);
}
// Takes the object out of the table (its handle stops working).
void RemoveObject(const void* handle);
// Number of live handles (tests check that nothing leaks).
size_t LiveObjectCount();

// Stock objects (created on first use, never deleted). index as GetStockObject takes it.
std::shared_ptr<Object> StockObject(int index);
std::shared_ptr<BitmapObject> DefaultBitmap();  // the 1x1 monochrome bitmap of new memory DCs

template <class H>
H HandleOf(const std::shared_ptr<Object>& o) {
  return o ? reinterpret_cast<H>(o->handle) : nullptr;
}

// ---------------------------------------------------------------------------------------

template <class T>
std::shared_ptr<T> Find(const void* handle, Kind kind) {
  std::shared_ptr<Object> o = FindObject(handle);
  if (!o || o->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(std::move(o));
}

}  // namespace vell::gdi

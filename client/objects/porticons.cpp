// Colour icons by resource id: choosing the variant and reading an icon's bounds here; the
// pixels are the image layer's (installed as the drawer).
#include <cstdlib>

#include "client/objects/drawport.h"
#include "runtime/klbytes.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"

namespace {

constexpr KLOSType kTypeColourIcon = 0x6369636E;  // 'cicn'
constexpr int32_t kSmallVariantSize = 24;
// The pixel map's bounds: top, left, bottom, right at bytes 6-13 of the resource.
constexpr size_t kIconBoundsAt = 6;
constexpr int32_t kDefaultIconSize = 32;

PortColourIconDrawer gIconDrawer = nullptr;
PortColourIconBitmapsMaker gIconBitmapsMaker = nullptr;

int32_t DrawResource(const RECT* rect, int32_t id, int32_t flags) {
  const KLHandle icon = KLGetResource(kTypeColourIcon, id);
  // 0 for a missing icon as well as for a missing drawer; PortPlotIconID relies on it to fall back
  // to the other variant.
  if (icon == 0 || gIconDrawer == nullptr) return 0;
  return gIconDrawer(PortGetDC(), rect, icon, flags);
}

}  // namespace

void PortSetColourIconDrawer(PortColourIconDrawer drawer) { gIconDrawer = drawer; }

void PortSetColourIconBitmapsMaker(PortColourIconBitmapsMaker maker) { gIconBitmapsMaker = maker; }

int32_t PortMakeColourIconBitmaps(HDC dc, int32_t id, HBITMAP* colour, HBITMAP* mask) {
  *colour = nullptr;
  *mask = nullptr;
  const KLHandle icon = KLGetResource(kTypeColourIcon, std::abs(id));
  if (icon == 0 || gIconBitmapsMaker == nullptr) return 0;
  // Success needs both bitmaps. If one is missing, whichever was made is deleted and both are
  // nulled, so the caller gets a pair or nothing.
  if (gIconBitmapsMaker(dc, icon, colour, mask) != 0 && *colour != nullptr && *mask != nullptr) return 1;
  if (*colour != nullptr) DeleteObject(*colour);
  if (*mask != nullptr) DeleteObject(*mask);
  *colour = nullptr;
  *mask = nullptr;
  return 0;
}

int32_t PortPlotIconID(const RECT* rect, int32_t id, int32_t flags) {
  id = std::abs(id);
  // The small variant is stored under the negative id. Both sides must exceed 24 for the large
  // one: a 32 by 24 rectangle tries -id first and takes id when that does not draw.
  const bool large = rect->right - rect->left > kSmallVariantSize && rect->bottom - rect->top > kSmallVariantSize;
  if (!large && DrawResource(rect, -id, flags)) return 1;
  return DrawResource(rect, id, flags);
}

int32_t GetIconBounds(RECT* out, int32_t id) {
  *out = RECT{0, 0, kDefaultIconSize, kDefaultIconSize};
  const KLHandle icon = KLGetResource(kTypeColourIcon, std::abs(id));
  if (icon == 0) return 0;
  KLHandleLock lock(icon);
  if (!lock) return 0;
  KLByteReader r(lock.bytes(), lock.size(), KLByteOrder::kBig);
  r.Skip(kIconBoundsAt);
  // Each read moves the reader on, so the names must keep the stored order. The result keeps the
  // size alone: bounds 2, 4, 34, 36 give 0, 0, 32, 32.
  const int16_t top = r.I16(), left = r.I16(), bottom = r.I16(), right = r.I16();
  if (!r.ok()) return 0;
  *out = RECT{0, 0, right - left, bottom - top};
  return 1;
}

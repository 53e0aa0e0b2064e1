// Mac colour icons ('cicn') as GDI bitmaps, and drawing them transparently.
#pragma once

#include <cstdint>

#include "platform/win32/gdi.h"
#include "runtime/klmemory.h"

// Transform codes of the drawing layer.
inline constexpr uint32_t kIconTransformDisabled = 3;  // low two bits
inline constexpr uint32_t kIconTransformMaskOnly = 4;  // the whole value
inline constexpr uint32_t kIconTransformSelected = 0x80;
inline constexpr uint32_t kIconTransformStretch = 0x100;  // the drawing layer's own; ignored here
inline constexpr uint32_t kIconTransformRedTint = 0x400;

// Wanted parts.
inline constexpr uint32_t kIconPartColour = 1;
inline constexpr uint32_t kIconPartMask = 2;
inline constexpr uint32_t kIconPartMono = 4;

struct ColourIconBitmaps {
  HBITMAP mask = nullptr;
  HBITMAP colour = nullptr;
  HBITMAP mono = nullptr;
};

// The wanted bitmaps of the icon; all null when the icon cannot be converted (pixel size
// other than 1, 2, 4, 8 and 24, data outside the handle, a colour entry naming a place
// beyond the table, or a bitmap that cannot be made). The icon data is not changed.
ColourIconBitmaps MakeColourIconBitmaps(KLHandle icon, HDC dc, uint32_t transform, uint32_t parts);
// Deletes the bitmaps and clears them.
void DeleteColourIconBitmaps(ColourIconBitmaps* bitmaps);
// Draws the icon transparently into the rectangle: centred at its own size where the
// rectangle is larger, squeezed where it is smaller. Non-zero when drawn.
int PlotColourIcon(const RECT& rect, KLHandle icon, HDC dc, uint32_t transform);
// Draws the mask's shape in the disabled style at the rectangle's top-left corner.
int PlotColourIconMask(const RECT& rect, KLHandle icon, HDC dc);
int IsPowerOfTwo(uint32_t n);

// PNG files of surfaces (libpng).
#pragma once

#include <memory>
#include <string>

#include "platform/gdi/geometry.h"
#include "platform/gdi/surface.h"

namespace vell::gdi {

// Writes the surface (or the part of it in `area`, clipped to it) as an 8-bit RGB PNG file.
// False when the area is empty or the file cannot be written (nothing is left behind).
bool WritePng(const Surface& surface, const std::string& host_path, const RECT* area = nullptr);
// Reads a PNG file of any colour type into a 32-bit surface (alpha is dropped). Null when
// the file is missing, not a PNG, damaged or larger than 16384 pixels in either direction.
std::unique_ptr<Surface> ReadPng(const std::string& host_path);

}  // namespace vell::gdi

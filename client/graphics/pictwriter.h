// Writing a GDI bitmap as a version 2 QuickDraw picture with one bitmap opcode.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/gdi.h"
#include "runtime/klmemory.h"

// The bitmap's pixels as a DIB (bottom row first) of 1, 4 or 8 bits: more than 8 bits are
// read as 8, a one-bit bitmap with several planes as one bit per plane. `header` receives
// the 40-byte header and the colour table, `stride` the bytes per row. False when the
// bitmap cannot be read (outputs then hold nothing useful).
bool GetBitmapDIB(HBITMAP bitmap, HPALETTE palette, std::vector<uint8_t>* header, uint32_t* stride,
                  std::vector<uint8_t>* pixels);

// Renumbers the colours in use: one bit swaps 0 and 1; four and eight bits number the used
// indices from the highest old index down, starting at 0. Fills map (old to new) and list
// (new to old); returns the number of colours.
int BuildColourIndexMap(uint8_t map[256], uint8_t list[256], int32_t width, int32_t height,
                        const uint8_t* pixels, uint32_t stride, int pixel_size);

// A new picture handle holding the bitmap, or 0 when the bitmap cannot be read or memory
// runs out. palette 0: the application palette (drawhooks.h), or the bitmap's own colours without one.
KLHandle HBITMAPToPict(HBITMAP bitmap, HPALETTE palette);

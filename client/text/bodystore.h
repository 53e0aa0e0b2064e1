// The forms a message body's styling is stored in beside its plain text: the compact style
// block (fonts, runs and character styles; every server) and the full flat form (the
// native layout, big-endian with order mark 1; newer servers).
//
// Style block layout (big-endian): u16 version 0, u16 total length or 0, u8 extra font
// count, u8 0, u16 run count, u16 style count; the extra font names (length-prefixed,
// numbers 16 and up); runs of 3 bytes (u16 start, u8 style number); styles of 3 or 6
// bytes (u8 font, u8 face, u8 size, then r, g, b when face bit 0x80 is set).
//
// Run starts are 16-bit. Texts of 64 KB and more store each start modulo 65536 and no run
// entry spans 65536 bytes or more (longer runs are written as several entries), so a
// reader adds 65536 whenever a start is smaller than the one before. Texts under 64 KB
// never wrap: there a smaller start is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/klerr.h"

class CDocImage;
class StyledDoc;

namespace styleblock {
inline constexpr size_t kHeaderSize = 10;
inline constexpr size_t kVersion = 0, kTotalLength = 2, kExtraFonts = 4, kRunCount = 6, kStyleCount = 8;
static_assert(kStyleCount + 2 == kHeaderSize);
inline constexpr size_t kRunEntry = 3;
inline constexpr int32_t kStandardFonts = 16;
inline constexpr int32_t kMaxStyles = 255;
}  // namespace styleblock

// The style block is malformed (version, counts, font or style numbers, run starts).
inline constexpr int32_t kStyleBlockErrBadData = 6006;

// The name of standard font 0-15, or null.
const char* StdFontName(int32_t number);

// The block for the document's runs. 0, or 6001 for a document without runs.
KLErr SaveStyleBlock(const StyledDoc& doc, bool storeLength, std::vector<uint8_t>* out);
// Restyles the document's text from a block; a refused block (6006) leaves the document's
// styling as it was.
KLErr LoadStyleBlock(const uint8_t* block, size_t size, StyledDoc* doc);

// The full flat form of the document's parts and runs, without the text. The texts put
// into the bin are converted from one code page to the other (20000 in either: none).
// Pictures of the images in `byName` are written by name only (their data travels apart).
KLErr SaveFlatBody(const StyledDoc& doc, std::vector<uint8_t>* out, uint16_t fromCodePage = 20000,
                   uint16_t toCodePage = 20000, const std::vector<const CDocImage*>* byName = nullptr);
// Restyles the document's text from a flat form, its bin's texts converted between the two
// code pages; order mark 0 and anything malformed are refused (the codes of ImportNative)
// with the document's styling unchanged.
KLErr LoadFlatBody(const uint8_t* data, size_t size, StyledDoc* doc, uint16_t fromCodePage = 20000,
                   uint16_t toCodePage = 20000);

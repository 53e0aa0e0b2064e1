// Small routines on the raw text of a styled document: the scanner that cuts a run into
// text, tab and line-end tokens, the word-break search for an overflowing line, the
// cleaning of imported plain text, CR/LF conversion for export, byte edits of handles and
// rectangle comparisons. Text is 8-bit in the client's code page; two-byte code pages are
// stepped by whole characters, never reading past the bytes given.
#pragma once

#include <cstdint>

#include "runtime/klmemory.h"

// NextBreakToken results.
enum : int32_t { kTokenLineEnd = 0, kTokenTab = 1, kTokenTextToEnd = 2, kTokenTextBeforeBreak = 3 };

// Classifies the first token of the `*length` bytes at text; *length becomes the token's
// length (unchanged for kTokenTextToEnd). A form feed writes "Unconverted Form Feed
// encountered.\n" to the console and counts as text.
int32_t NextBreakToken(const uint8_t* text, int32_t* length);

// FindWordBreak results.
enum : int32_t {
  kBreakAfterSpace = 0,  // or at an allowed position in a two-byte code page
  kBreakForced = 1,
  kBreakBeyondText = 3,
  kBreakNone = 4,  // *position becomes 0: the whole word moves to the next line
  kBreakBadArguments = 5,
};
// Where a line that overflows at *position should break.
int32_t FindWordBreak(const uint8_t* text, int32_t textLength, int32_t* position, bool forceBreak, uint16_t codePage);

// Copies plain text into the engine's conventions: bytes from 31 up, tab and CR are kept;
// an LF without a CR next to it becomes a CR; every other byte (an LF of a CR LF or LF CR
// pair, form feeds, other controls) is dropped. `destination` holds `length` bytes.
// Returns the bytes written.
int32_t CleanImportedText(const uint8_t* source, int32_t length, uint8_t* destination);

// A new handle holding the text with an LF after every CR; 0 when memory fails.
KLHandle AddLineFeeds(KLHandle text);
// Grows the handle by count and copies the bytes in at offset. 1, or 0 (handle unchanged)
// when it cannot grow or offset lies beyond its end.
int32_t InsertBytes(KLHandle h, uint32_t offset, const void* bytes, uint32_t count);
// Removes count bytes at offset. 1, or 0 (handle unchanged) when they do not all lie in it.
int32_t DeleteBytes(KLHandle h, uint32_t offset, uint32_t count);

// A rectangle of the drawing layer, QuickDraw order.
struct TextRect {
  int32_t top;
  int32_t left;
  int32_t bottom;
  int32_t right;
};
// 1 when both exist and all four coordinates are equal.
int32_t RectsEqual(const TextRect* a, const TextRect* b);
// 1 when the rectangles overlap (writing the intersection to out when given), else 0.
int32_t IntersectRects(const TextRect* a, const TextRect* b, TextRect* out);

// East Asian text converters: between the Windows and Macintosh multi-byte code pages, the
// EUC forms and the 7-bit escape-sequence forms used in mail, by the published arithmetic
// of the encodings (no tables), applying the line-end modes of klcodepage.h on the way.
//
//   family              Shift-JIS form   EUC form                   7-bit form
//   Japanese            932, 10001       20001 (EUC-JP)             20002 (ISO-2022-JP style)
//   Simplified Chinese  -                936, 10025 (GB 2312)       20004
//   Korean              -                949, 10003 (KS C 5601)     20003
//
// Escape sequences read: ESC $ @, ESC $ A, ESC $ B and ESC $ ( A/B/C/@ select the double-byte
// set; ESC ( B, H, J, T the single-byte set; ESC ( I half-width katakana; any other ESC and
// the one or two characters after it are ignored, as is an escape sequence cut off by the end
// of the text. Written: ESC $ B (Japanese), ESC $ ( A (Chinese), ESC $ ( C (Korean) for the
// double-byte set; ESC ( J, ESC ( T, ESC ( B for the single-byte set; ESC ( I for katakana.
#pragma once

#include <cstdint>

#include "runtime/klcodepage.h"

class CEastAsianConverter : public CCodeConverter {
 public:
  // Accepts only multi-byte code pages for both: 0, else -1 (the converter is then not used).
  int32_t SetCodePages(uint16_t source, uint16_t dest);

  // Dispatches by the pair of code pages (see the steps below). Mode 6 stays 6 only between
  // Shift-JIS forms and is 5 otherwise. Returns the source bytes consumed; 0 for a pair it
  // does not convert (949 and 10003, 936 and 10025), when a pointer is missing or a length 0.
  uint16_t Convert(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen, int32_t mode) override;

  bool NeverLengthens(int32_t /*mode*/) const override { return false; }
};

// The steps. Each converts `srcLen` bytes of `src` into `dst` (room `*dstLen`) in the line-end
// kind `kind` (modes 0 and 1 already resolved; 5 and 6 pass CR and LF as bytes), returns the
// bytes consumed and sets `*dstLen` to the bytes written. They stop when the source is used
// up or the free room falls to their reserve: 5 bytes for the steps into EUC and Shift-JIS,
// 10 for the steps into 7-bit text (which always end the text in the single-byte set).
// `srcCodePage` and `dstCodePage` choose the escape sequences of the family.
uint16_t KLSevenBitToEUC(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen, int32_t kind,
                         uint16_t srcCodePage, uint16_t dstCodePage);
uint16_t KLEUCToSevenBit(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen, int32_t kind,
                         uint16_t srcCodePage, uint16_t dstCodePage);
uint16_t KLShiftJISToSevenBit(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen, int32_t kind,
                              uint16_t srcCodePage, uint16_t dstCodePage);
uint16_t KLSevenBitToShiftJIS(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen, int32_t kind,
                              uint16_t srcCodePage, uint16_t dstCodePage);
// Between 932 and 10001: pairs copied whole, single bytes singly, line ends by the kind
// (mode 6: CR and LF copied as bytes); mode 5 copies the bytes as they are.
uint16_t KLShiftJISCopy(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen, int32_t kind,
                        uint16_t srcCodePage, uint16_t dstCodePage);

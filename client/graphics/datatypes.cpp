/*
 * Maps data type numbers to four-character codes and back through one table, and fetches display
 * names from a string list. The number is the index into the table and also the item number in the
 * list.
 */
#include "client/graphics/datatypes.h"

#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kDataTypeNameList = 621;

// Order matters: each code stands at the position of its number in the header's enum.
constexpr KLOSType kCodes[kDataTypeTableSize] = {
    KLFourCC("NULL"), KLFourCC("hfs "), KLFourCC("QVdr"), KLFourCC("QVcf"), KLFourCC("QVms"), KLFourCC("TEXT"),
    KLFourCC("txt "), KLFourCC("PICT"), KLFourCC("cicn"), KLFourCC("snd "), KLFourCC("BMPf"), KLFourCC("WAVE"),
    KLFourCC("RTF "), KLFourCC("KLST"), KLFourCC("styl"), KLFourCC("URLp"), KLFourCC("QVpt"), KLFourCC("QVfl"),
    KLFourCC("QVfo"), KLFourCC("URLn"), KLFourCC("QVfc"), KLFourCC("QVbf"), KLFourCC("QVtp"), KLFourCC("GIFf"),
    KLFourCC("PNGf"), KLFourCC("QVs2"), KLFourCC("QVs3"), KLFourCC("QVs4")};

}  // namespace

int32_t DataTypeToOSType(int32_t type, KLOSType* out) {
  if (type < 0 || type >= kDataTypeTableSize) return 0;
  if (out != nullptr) *out = kCodes[type];
  return 1;
}

int32_t OSTypeToDataType(KLOSType code, int32_t* out) {
  // A linear search from 0, so the lowest number wins if a code occurs twice.
  for (int32_t t = 0; t < kDataTypeTableSize; ++t) {
    if (kCodes[t] != code) continue;
    if (out != nullptr) *out = t;
    return 1;
  }
  return 0;
}

int32_t GetDataTypeName(int32_t type, unsigned char* out, int32_t maximum) {
  if (out == nullptr) return 0;
  out[0] = 0;
  if (type <= 0 || type >= kDataTypeTableSize) return 0;
  // A length-prefixed string has a one-byte length, hence the cap of 255. An empty item counts as
  // missing.
  return KLGetIndStringMax(out, kDataTypeNameList, type, maximum > 255 ? 255 : maximum) != 0 && out[0] != 0 ? 1 : 0;
}

bool IsImageType(int32_t type) { return type == dtMacPICT || type == dtMSWDIB || type == dtQVGif || type == dtPNG; }

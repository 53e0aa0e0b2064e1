/*
 * Converts encoded image data in one handle to another format by way of a CDIBitmap.
 * ConvertImageHandle runs import, colour reduction and export in that order and returns the first
 * non-zero code. The import and export codes pick the format functions.
 */
#include "client/graphics/imageconvert.h"

int32_t ImportBitmap(KLHandle data, int32_t import_code, CDIBitmap* bitmap) {
  KLHandleLock lock(data);
  if (!lock) return kImageNoMemory;
  const uint8_t* bytes = lock.bytes();
  const size_t size = lock.size();
  switch (import_code) {
    case kImportPNG: return ImportPNG(bytes, size, bitmap);
    case kImportBMP: return ImportBMP(bytes, size, bitmap);
    case kImportPICT: return ImportPICT(bytes, size, bitmap);
    case kImportColourIcon: return ImportColourIcon(bytes, size, bitmap);
    case kImportMonoIcon: return ImportMonoIcon(bytes, size, bitmap);
    default: return kImageUnknownImport;
  }
}

int32_t ExportBitmap(CDIBitmap* bitmap, KLHandle* out, int32_t export_code) {
  switch (export_code) {
    case kExportGIFRunLength: *out = ExportGIFRunLength(bitmap); return 0;
    case kExportGIF89a: *out = ExportGIF89a(bitmap); return 0;
    case kExportPNG: *out = ExportPNG(bitmap); return 0;
    default: *out = 0; return kImageUnknownExport;
  }
}

int32_t ConvertImageHandle(KLHandle source, int32_t import_code, KLHandle* out, int32_t export_code,
                           uint32_t info[3]) {
  CDIBitmap bitmap;
  if (int32_t rc = ImportBitmap(source, import_code, &bitmap); rc != 0) return rc;
  if (bitmap.pixel_format == kDIBRGB32) {
    if (!bitmap.QuantiseTo8Bit()) return kImageNoMemory;
  } else {
    bitmap.CompactPalette();
  }
  // The result is kept in a local, so *out stays as the caller left it on every failure.
  KLHandle encoded = 0;
  if (int32_t rc = ExportBitmap(&bitmap, &encoded, export_code); rc != 0) return rc;
  // ExportBitmap returns 0 for a known code even when the exporter gave no handle, so the handle
  // itself must be tested.
  if (encoded == 0) return kImageNoMemory;
  *out = encoded;
  if (info != nullptr) {
    info[0] = uint32_t(bitmap.width);
    info[1] = uint32_t(bitmap.height);
    info[2] = uint32_t(bitmap.colour_count);
  }
  return 0;
}

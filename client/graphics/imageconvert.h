// Conversion entry points between encoded image data in handles and CDIBitmap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/graphics/dibitmap.h"
#include "runtime/klmemory.h"

// Import codes.
inline constexpr int32_t kImportPNG = 3;
inline constexpr int32_t kImportBMP = 4;  // with or without the 14-byte file header
inline constexpr int32_t kImportPICT = 5;
inline constexpr int32_t kImportColourIcon = 7;  // 'cicn'
inline constexpr int32_t kImportMonoIcon = 8;    // 16x16 one-bit image with mask

// Export codes.
inline constexpr int32_t kExportGIFRunLength = 1;  // GIF87a, or GIF89a with a transparent index
inline constexpr int32_t kExportGIF89a = 2;        // LZW-compressed GIF89a
inline constexpr int32_t kExportPNG = 3;

// Result codes.
inline constexpr int32_t kImageUnknownExport = 4200;
inline constexpr int32_t kImageUnknownImport = 4201;
inline constexpr int32_t kImageNoMemory = 4202;
inline constexpr int32_t kImageBadData = 4203;
inline constexpr int32_t kImagePNGLibraryError = -1;

// Fills `bitmap` from the handle's bytes. 0, 4201 (unknown code), 4202 (no memory, or the
// handle cannot be locked), 4203 (bad data) or -1 (the PNG library failed). After a failure
// the bitmap may hold partial data.
int32_t ImportBitmap(KLHandle data, int32_t import_code, CDIBitmap* bitmap);
// Encodes a format 0 bitmap into a new handle stored in *out (0 when the exporter failed,
// for example for a format 1 bitmap). 0, or 4200 for an unknown code (*out = 0).
int32_t ExportBitmap(CDIBitmap* bitmap, KLHandle* out, int32_t export_code);
// Import, reduce (format 1) or compact (format 0), export. On success *out holds the new
// handle and `info`, when given, width, height and colour count. Import codes as above;
// 4202 when the exporter gave no handle.
int32_t ConvertImageHandle(KLHandle source, int32_t import_code, KLHandle* out, int32_t export_code,
                           uint32_t info[3] = nullptr);

// The importers, on plain memory (the entry points above lock the handle for them).
int32_t ImportBMP(const uint8_t* data, size_t size, CDIBitmap* bitmap);
int32_t ImportPNG(const uint8_t* data, size_t size, CDIBitmap* bitmap);
int32_t ImportColourIcon(const uint8_t* data, size_t size, CDIBitmap* bitmap);
int32_t ImportMonoIcon(const uint8_t* data, size_t size, CDIBitmap* bitmap);
int32_t ImportPICT(const uint8_t* data, size_t size, CDIBitmap* bitmap);

// The exporters: a new handle, or 0.
KLHandle ExportPNG(CDIBitmap* bitmap);
KLHandle ExportGIFRunLength(CDIBitmap* bitmap);
KLHandle ExportGIF89a(CDIBitmap* bitmap);

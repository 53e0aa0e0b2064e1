// The data of blob fields: the blob header that may begin a blob ("QVBlob Hdr", its length,
// then the 58-byte file information record, all big-endian), how much of given bytes a whole
// blob keeps, and the blob a pasted device-independent bitmap becomes. Every length read
// from a header or a bitmap is checked against the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/klerr.h"
#include "runtime/klrestypes.h"

inline constexpr size_t kBlobHeaderSize = 74;
inline constexpr size_t kBitmapFileHeaderSize = 14;
// A header, or a bitmap, that does not fit the bytes it came with.

struct BlobHeader {
  uint16_t headerLength = kBlobHeaderSize;
  KLOSType type = 0;
  KLOSType creator = 0;
  uint16_t flags = 0;
  unsigned char name[32] = {};  // length-prefixed, at most 31 characters
  uint32_t dataLength = 0;
  uint32_t resourceLength = 0;
  uint32_t created = 0;
  uint32_t modified = 0;
};

// True when the bytes begin with "QVBlob Hdr".
bool HasBlobHeader(const uint8_t* bytes, size_t length);
// Reads the header: 0; 4118 when it is shorter than 74 bytes, says a header length below 74
// or beyond the bytes given, or a name longer than 31 characters.
KLErr ReadBlobHeader(const uint8_t* bytes, size_t length, BlobHeader* header);
// How many of the given bytes a whole blob keeps: all of them without a header, else the
// header length plus the data length, never more than given. -1 (4118) for a header that
// ReadBlobHeader refuses.
int64_t WholeBlobLength(const uint8_t* bytes, size_t length);
// The 74-byte header of the record.
std::vector<uint8_t> WriteBlobHeader(const BlobHeader& header);
// The 14-byte bitmap file header before device-independent bitmap data: 0, or 4118 when the
// info header or its colour table does not lie inside the data.
KLErr MakeBitmapFileHeader(const uint8_t* dib, size_t length, uint8_t out[kBitmapFileHeaderSize]);
// The blob a pasted bitmap becomes: header ('BMPp', "Image.bmp"), file header (unless the
// data has one), data. 0 or 4118.
KLErr MakePastedBitmapBlob(const uint8_t* dib, size_t length, std::vector<uint8_t>* blob);
// The blob a dropped picture becomes: header ('PICT', no name), a 512-byte picture-file
// header area of zeros, the picture. 0, or 4118 for a picture of more than 2 GB.
KLErr MakePictureBlob(const uint8_t* picture, size_t length, std::vector<uint8_t>* blob);

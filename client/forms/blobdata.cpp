/*
 * Reads and writes the bytes that surround a blob's content: the 74-byte blob header, and the
 * little-endian file header that a bare device-independent bitmap lacks. Lengths found in incoming
 * data are checked before they are used as offsets, so WholeBlobLength relies on ReadBlobHeader to
 * refuse bad headers. The two blob builders start from WriteBlobHeader's output and append their
 * content behind it. No state is shared between calls.
 */
#include "client/forms/blobdata.h"

#include <algorithm>
#include <cstring>

#include "runtime/klbytes.h"
#include "runtime/klfile/klfile.h"

namespace {

constexpr char kBlobMark[] = "QVBlob Hdr";
constexpr size_t kBlobMarkSize = 10;
constexpr size_t kInfoHeaderWindows = 40;
constexpr size_t kInfoHeaderCore = 12;
constexpr uint32_t kCompressionBitFields = 3;
constexpr uint32_t kBitFieldsOffset = 66;

}  // namespace

bool HasBlobHeader(const uint8_t* bytes, size_t length) {
  return bytes != nullptr && length >= kBlobMarkSize && memcmp(bytes, kBlobMark, kBlobMarkSize) == 0;
}

KLErr ReadBlobHeader(const uint8_t* bytes, size_t length, BlobHeader* header) {
  // The fixed fields add up to 10+2+4+4+4+2+32+4+4+4+4 = 74 bytes, so this length check covers
  // every read below.
  if (!HasBlobHeader(bytes, length) || length < kBlobHeaderSize) return kKLErrInvalidData;
  KLByteReader r(bytes, length);
  BlobHeader h;
  (void)r.Skip(kBlobMarkSize);
  h.headerLength = r.U16();
  (void)r.Skip(4);  // reserved
  h.type = r.U32();
  h.creator = r.U32();
  h.flags = r.U16();
  if (!r.Bytes(h.name, sizeof h.name)) return kKLErrInvalidData;
  h.dataLength = r.U32();
  h.resourceLength = r.U32();
  h.created = r.U32();
  h.modified = r.U32();
  // The stored header length may exceed 74, in which case the content starts further on. The
  // caller's record is written only after these checks, so a refusal leaves it unchanged.
  if (!r.ok() || h.headerLength < kBlobHeaderSize || h.headerLength > length || h.name[0] > 31) return kKLErrInvalidData;
  *header = h;
  return 0;
}

int64_t WholeBlobLength(const uint8_t* bytes, size_t length) {
  if (!HasBlobHeader(bytes, length)) return int64_t(length);
  BlobHeader h;
  if (!ReadBlobHeader(bytes, length, &h).ok()) return -1;
  // The sum is taken in 64 bits because a data length near 4 GB plus the header would wrap in 32.
  // With 200 bytes given, a header of 74 and data of 100, the answer is 174 and the last 26 bytes
  // are dropped.
  return std::min<int64_t>(int64_t(length), int64_t(h.headerLength) + int64_t(h.dataLength));
}

std::vector<uint8_t> WriteBlobHeader(const BlobHeader& h) {
  std::vector<uint8_t> out;
  KLByteWriter w(&out);
  (void)w.Bytes(kBlobMark, kBlobMarkSize);
  (void)w.U16(uint16_t(kBlobHeaderSize));
  (void)w.U32(0);
  (void)w.U32(h.type);
  (void)w.U32(h.creator);
  (void)w.U16(h.flags);
  unsigned char name[32] = {};
  // The length byte is cut to 31 so the copy fits behind it; the rest of the zeroed array pads the
  // name.
  name[0] = std::min<unsigned char>(h.name[0], 31);
  memcpy(name + 1, h.name + 1, name[0]);
  (void)w.Bytes(name, sizeof name);
  (void)w.U32(h.dataLength);
  (void)w.U32(h.resourceLength);
  (void)w.U32(h.created);
  (void)w.U32(h.modified);
  return out;
}

KLErr MakeBitmapFileHeader(const uint8_t* dib, size_t length, uint8_t out[kBitmapFileHeaderSize]) {
  KLByteReader r(dib, length, KLByteOrder::kLittle);
  const uint32_t infoSize = r.U32();
  if (!r.ok() || infoSize < kInfoHeaderCore || infoSize > length) return kKLErrInvalidData;
  uint32_t bitCount = 0, compression = 0, used = 0;
  if (infoSize == kInfoHeaderCore) {
    bitCount = r.U16At(10);
  } else {
    bitCount = r.U16At(14);
    // Optional fields are read only when the header's own size reaches past them: compression ends
    // at byte 20, the colour count at 36.
    compression = infoSize >= 20 ? r.U32At(16) : 0;
    used = infoSize >= 36 ? r.U32At(32) : 0;
  }
  if (!r.ok()) return kKLErrInvalidData;
  uint64_t offset = kBitmapFileHeaderSize + infoSize;
  // An explicit colour count wins over the full table. A 40-byte header with 8 bits and 16 colours
  // gives 14+40+64 = 118; with a count of 0 it gives 14+40+1024 = 1078.
  if (infoSize == kInfoHeaderWindows && used != 0) {
    offset += 4ull * used;
  } else if (bitCount == 1) {
    offset += 8;
  } else if (bitCount == 4) {
    offset += 64;
  } else if (bitCount == 8) {
    offset += 1024;
  } else if ((bitCount == 16 || bitCount == 32) && infoSize == kInfoHeaderWindows && compression == kCompressionBitFields) {
    // Three 4-byte masks follow the info header: 14+40+12 = 66.
    offset = kBitFieldsOffset;
  }
  // The colour table (and bit-field masks) must lie inside the data.
  if (offset > kBitmapFileHeaderSize + length || length > 0xFFFFFFFFull - kBitmapFileHeaderSize) return kKLErrInvalidData;
  KLByteWriter w(out, kBitmapFileHeaderSize, KLByteOrder::kLittle);
  (void)w.U8('B');
  (void)w.U8('M');
  (void)w.U32(uint32_t(length + kBitmapFileHeaderSize));
  (void)w.U16(0);
  (void)w.U16(0);
  (void)w.U32(uint32_t(offset));
  return w.ok() ? KLErr(0) : KLErr(kKLErrInvalidData);
}

KLErr MakePastedBitmapBlob(const uint8_t* dib, size_t length, std::vector<uint8_t>* blob) {
  uint8_t fileHeader[kBitmapFileHeaderSize] = {};
  // Bare bitmap data begins with its info header size, such as 40, so the letters BM mark data
  // that already has a file header.
  const bool hasFileHeader = length >= 2 && dib[0] == 'B' && dib[1] == 'M';
  if (!hasFileHeader) KL_TRY(MakeBitmapFileHeader(dib, length, fileHeader));
  BlobHeader h;
  h.type = KLFourCC("BMPp");
  h.name[0] = 9;
  memcpy(h.name + 1, "Image.bmp", 9);
  // The data length counts the added file header too: 1000 bare bytes give 1014.
  h.dataLength = uint32_t(length + (hasFileHeader ? 0 : kBitmapFileHeaderSize));
  *blob = WriteBlobHeader(h);
  if (!hasFileHeader) blob->insert(blob->end(), fileHeader, fileHeader + kBitmapFileHeaderSize);
  blob->insert(blob->end(), dib, dib + length);
  return 0;
}

KLErr MakePictureBlob(const uint8_t* picture, size_t length, std::vector<uint8_t>* blob) {
  constexpr size_t kPictFileHeader = 512;
  // The limit keeps the whole blob, 586 bytes more than the picture, within a signed 32-bit
  // length.
  if (length > 0x7FFFFFFFu - kBlobHeaderSize - kPictFileHeader) return kKLErrInvalidData;
  BlobHeader h;
  h.type = KLFourCC("PICT");
  h.dataLength = uint32_t(kPictFileHeader + length);
  *blob = WriteBlobHeader(h);
  // Growing the 74-byte header to 586 bytes produces the zeroed picture-file area.
  blob->resize(kBlobHeaderSize + kPictFileHeader, 0);
  if (length > 0) blob->insert(blob->end(), picture, picture + length);
  return 0;
}

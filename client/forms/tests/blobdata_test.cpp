// Blob data: a whole blob keeps header plus data but never more than given, headers whose
// length does not fit are refused, and a pasted bitmap gets a file header whose pixel offset
// covers its colour table, refused when the table lies outside the data.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/forms/blobdata.h"
#include "runtime/klfile/klfile.h"

namespace {

std::vector<uint8_t> Blob(uint16_t headerLength, uint32_t dataLength, size_t total) {
  BlobHeader h;
  h.type = KLFourCC("BMPp");
  h.dataLength = dataLength;
  std::vector<uint8_t> bytes = WriteBlobHeader(h);
  bytes[10] = uint8_t(headerLength >> 8);
  bytes[11] = uint8_t(headerLength);
  bytes.resize(total, 0xAB);
  return bytes;
}

TEST(BlobData, AWholeBlobKeepsHeaderAndDataButNeverMoreThanGiven) {
  struct Case {
    uint16_t headerLength;
    uint32_t dataLength;
    size_t given;
    int64_t kept;
  } cases[] = {
      {74, 100, 300, 174},     // the header's data length decides
      {74, 500, 300, 300},     // a data length past the bytes given: what was given
      {80, 10, 100, 90},       // a longer header moves the data
      {73, 10, 100, -1},       // shorter than a header
      {301, 10, 300, -1},      // a header beyond the bytes
      {74, 0xFFFFFFFF, 80, 80},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = Blob(c.headerLength, c.dataLength, c.given);
    EXPECT_EQ(WholeBlobLength(bytes.data(), bytes.size()), c.kept) << c.headerLength << "/" << c.dataLength;
  }
  const uint8_t plain[] = "just bytes";
  EXPECT_EQ(WholeBlobLength(plain, sizeof plain), int64_t(sizeof plain));
  const std::vector<uint8_t> cut = Blob(74, 10, 50);  // the mark, but not a whole header
  EXPECT_EQ(WholeBlobLength(cut.data(), cut.size()), -1);
}

TEST(BlobData, TheHeaderReadsBackAsWritten) {
  BlobHeader h;
  h.type = KLFourCC("JPEG");
  h.creator = KLFourCC("QVcl");
  h.flags = 0x100;
  h.name[0] = 9;
  memcpy(h.name + 1, "Image.bmp", 9);
  h.dataLength = 1234;
  h.created = 3000000000u;
  const std::vector<uint8_t> bytes = WriteBlobHeader(h);
  ASSERT_EQ(bytes.size(), kBlobHeaderSize);
  BlobHeader back;
  ASSERT_EQ(ReadBlobHeader(bytes.data(), bytes.size(), &back).code(), 0);
  EXPECT_EQ(back.type, h.type);
  EXPECT_EQ(back.creator, h.creator);
  EXPECT_EQ(back.flags, h.flags);
  EXPECT_EQ(back.dataLength, 1234u);
  EXPECT_EQ(back.created, 3000000000u);
  EXPECT_EQ(memcmp(back.name, h.name, 10), 0);
}

// A device-independent bitmap: info header of the size, bit count, compression and used
// colours, then `rest` bytes.
std::vector<uint8_t> Dib(uint32_t infoSize, uint16_t bits, uint32_t compression, uint32_t used, size_t rest) {
  std::vector<uint8_t> d(infoSize + rest, 0);
  auto put32 = [&d](size_t at, uint32_t v) {
    for (int i = 0; i < 4 && at + i < d.size(); ++i) d[at + i] = uint8_t(v >> (8 * i));
  };
  put32(0, infoSize);
  if (d.size() > 15) {
    d[14] = uint8_t(bits);
    d[15] = uint8_t(bits >> 8);
  }
  put32(16, compression);
  put32(32, used);
  return d;
}

uint32_t PixelOffset(const uint8_t header[14]) {
  return uint32_t(header[10]) | uint32_t(header[11]) << 8 | uint32_t(header[12]) << 16 | uint32_t(header[13]) << 24;
}

TEST(BlobData, APastedBitmapsPixelsStartAfterItsColourTable) {
  struct Case {
    uint32_t infoSize;
    uint16_t bits;
    uint32_t compression, used;
    size_t rest;
    uint32_t offset;  // 0: refused
  } cases[] = {
      {40, 8, 0, 256, 1024 + 64, 14 + 40 + 1024},
      {40, 8, 0, 16, 64 + 64, 14 + 40 + 64},
      {40, 4, 0, 0, 64 + 8, 14 + 40 + 64},
      {40, 1, 0, 0, 8 + 8, 14 + 40 + 8},
      {40, 32, 3, 0, 12 + 16, 66},
      {40, 24, 0, 0, 12, 14 + 40},
      {40, 8, 0, 256, 100, 0},        // the colour table runs past the data
      {40, 8, 0, 0x40000000, 64, 0},  // a used-colour count far past the data
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> dib = Dib(c.infoSize, c.bits, c.compression, c.used, c.rest);
    uint8_t header[14] = {};
    const KLErr err = MakeBitmapFileHeader(dib.data(), dib.size(), header);
    if (c.offset == 0) {
      EXPECT_EQ(err.code(), kKLErrInvalidData) << c.bits << "/" << c.used;
      continue;
    }
    ASSERT_EQ(err.code(), 0) << c.bits << "/" << c.used;
    EXPECT_EQ(header[0], 'B');
    EXPECT_EQ(PixelOffset(header), c.offset) << c.bits << "/" << c.used;
  }
  // An info header that says it is longer than the data, or data too short for one.
  std::vector<uint8_t> liar = Dib(40, 8, 0, 0, 0);
  liar[0] = 200;
  uint8_t header[14] = {};
  EXPECT_EQ(MakeBitmapFileHeader(liar.data(), liar.size(), header).code(), kKLErrInvalidData);
  const uint8_t tiny[3] = {40, 0, 0};
  EXPECT_EQ(MakeBitmapFileHeader(tiny, sizeof tiny, header).code(), kKLErrInvalidData);

  std::vector<uint8_t> blob;
  const std::vector<uint8_t> dib = Dib(40, 8, 0, 256, 1024 + 64);
  ASSERT_EQ(MakePastedBitmapBlob(dib.data(), dib.size(), &blob).code(), 0);
  BlobHeader h;
  ASSERT_EQ(ReadBlobHeader(blob.data(), blob.size(), &h).code(), 0);
  EXPECT_EQ(h.type, KLFourCC("BMPp"));
  EXPECT_EQ(h.dataLength, 14 + dib.size());
  EXPECT_EQ(WholeBlobLength(blob.data(), blob.size()), int64_t(blob.size()));
  EXPECT_EQ(blob[kBlobHeaderSize], 'B');
}

}  // namespace

// MIRROR.FID: which volume is mirrored where. A little-endian file of fixed-size records in
// the post-office folder at the root of the program's drive (beside MASTER.FID with multiple
// volumes on): a 32-byte header, then one 16-byte record per mirror; exactly
// 32 + 16 x count bytes.
//
//   header  0 "RHdr" | 4 u32 0 | 8 u16 0 | 10 u16 version 0 | 12 u16 header size 32 |
//           14 u16 record size 16 | 16 u32 0 | 20 u32 record count | 24 8 zero bytes
//   "RVol"  0 "RVol" (not checked when reading) | 4 u16 volume | 6 u16 mirror volume |
//           8 u32 1 when the mirror was active (only bit 0 is read) | 12 u32 0
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kMirrorFileName = "MIRROR.FID";
inline constexpr const char* kMirrorTempName = "MIRROR.NEW";  // written first, then put in place
inline constexpr uint32_t kMirrorHeaderSize = 32;
inline constexpr uint32_t kMirrorRecordSize = 16;
inline constexpr uint16_t kMirrorVersion = 0;

struct MirrorFileHeader {
  bool tagOk;  // "RHdr"
  uint32_t zero;
  uint16_t version;
  uint16_t headerSize;
  uint16_t recordSize;
  uint32_t count;
};

struct MirrorFileRecord {
  uint16_t volume;
  uint16_t mirrorVolume;
  bool active;
};

// Decodes a header from `size` bytes; false when fewer than 32 are given.
bool DecodeMirrorHeader(const uint8_t* bytes, size_t size, MirrorFileHeader* out);
// Decodes a record from `size` bytes; false when fewer than 16 are given.
bool DecodeMirrorRecord(const uint8_t* bytes, size_t size, MirrorFileRecord* out);

// Encodes into exactly 32 / 16 bytes.
void EncodeMirrorHeader(uint32_t count, uint8_t* out);
void EncodeMirrorRecord(const MirrorFileRecord& record, uint8_t* out);

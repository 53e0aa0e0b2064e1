// The FID files on disk: MASTER.FID (the volumes) and each volume's FID file (VOLUME.FID or
// VOL-%04X.FID: the folders). Every number is little-endian; four-character tags are stored
// as their characters in order ("MHdr" is 'M', 'H', 'd', 'r'); names are zero-terminated
// single-byte text in fixed fields.
//
// MASTER.FID: a 32-byte header, then one 256-byte record per volume.
//   header   0 "MHdr" | 4 u32 0 | 8 u16 1 | 10 u16 version (0 or 1; 1 written) |
//            12 u16 header size 32 | 14 u16 record size 256 | 16 i16 last volume id | 18 zeros
//   "MVol"   0 "MVol" | 4 i16 volume id | 6 i16 drive | 8 u32 reference id | 12 u32 serial |
//            16 u32 flags (bit 0: skip when loading) | 20 label[32] | 52 mapping[172] | 224 zeros
//
// Volume FID file: a 32-byte header, then 64-byte records.
//   "VHd2"   0 "VHd2" | 4 u32 0 | 8 u16 header size (>= 32) | 10 u16 record size (>= 64; 64 to
//            load) | 12 i16 volume id | 14 u16 flags (bit 0 sorted) | 16 u32 reference id |
//            20 u32 last FID | 24 u32 0 | 28 u32 live records
//   "VHdr"   (older, read only) 0 "VHdr" | 4 u32 0 | 8 u16 header size | 10 u16 record size |
//            12 i16 volume id | 16 u32 reference id | 20 u32 last FID | 24 u16 record count
//   "VDir"   0 "VDir" | 4 u32 FID | 8 u32 parent FID (0 or 0xD000: the root) | 12 u32 0 |
//            16 name[32] | 48 u32 flags (0x01 deleted, 0x20 post-office folder) | 52 zeros
//
// Records are never moved by ordinary saving: a changed record is rewritten at its own
// offset, a new one appended, a deleted one rewritten with flag 0x01. Only the optimisation
// rewrites the file (sorted, without dead records).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kMasterFileName = "MASTER.FID";
inline constexpr const char* kVolumeFileName = "VOLUME.FID";
inline constexpr const char* kVolumeFilePattern = "VOL-%04X.FID";
// Whole FID files are written under these names first, then put in place.
inline constexpr const char* kMasterTempName = "MASTER.NEW";
inline constexpr const char* kVolumeTempName = "VOLUME.NEW";

inline constexpr uint32_t kMasterHeaderSize = 32;
inline constexpr uint32_t kMasterRecordSize = 256;
inline constexpr uint32_t kVolumeHeaderSize = 32;
inline constexpr uint32_t kVolumeRecordSize = 64;
inline constexpr uint16_t kMasterVersion = 1;

inline constexpr uint32_t kMasterSkipFlag = 0x01;        // "MVol" flags
inline constexpr uint16_t kVolumeSortedFlag = 0x0001;    // header flags
inline constexpr uint32_t kDirDeletedFlag = 0x01;        // "VDir" flags
inline constexpr uint32_t kDirPostOfficeFlag = 0x20;

inline constexpr size_t kLabelField = 32;
inline constexpr size_t kMappingField = 172;
inline constexpr size_t kNameField = 32;

struct FIDMasterHeader {
  bool tagOk;  // "MHdr"
  uint32_t zero;
  uint16_t one;
  uint16_t version;
  uint16_t headerSize;
  uint16_t recordSize;
  uint16_t lastVolId;
};

struct FIDMasterRecord {
  bool tagOk;  // "MVol"
  uint16_t volId;
  int16_t drive;
  uint32_t refId;
  uint32_t serial;
  uint32_t flags;
  char label[kLabelField];      // always terminated after decoding
  char mapping[kMappingField];  // always terminated after decoding
};

enum class FIDHeaderKind { kInvalid, kCurrent, kOld };

struct FIDVolumeHeader {
  FIDHeaderKind kind;
  uint32_t zero;
  uint16_t headerSize;
  uint16_t recordSize;
  uint16_t volId;
  uint16_t flags;
  uint32_t refId;
  uint32_t lastFID;
  uint32_t count;  // widened from 16 bits in an old header
};

struct FIDDirRecord {
  bool tagOk;  // "VDir"
  uint32_t fid;
  uint32_t parent;
  uint32_t flags;
  size_t nameLength;          // characters before the first zero; 32 when the field has none
  char name[kNameField + 1];  // always terminated after decoding
};

// Decoding reads exactly the record's size from `bytes`; the caller has read that many.
void DecodeMasterHeader(const uint8_t bytes[kMasterHeaderSize], FIDMasterHeader* out);
void DecodeMasterRecord(const uint8_t bytes[kMasterRecordSize], FIDMasterRecord* out);
void DecodeVolumeHeader(const uint8_t bytes[kVolumeHeaderSize], FIDVolumeHeader* out);
void DecodeDirRecord(const uint8_t bytes[kVolumeRecordSize], FIDDirRecord* out);

// Encoding fills the whole record, zeros included. Texts longer than their field are cut.
void EncodeMasterHeader(uint16_t lastVolId, uint8_t out[kMasterHeaderSize]);
void EncodeMasterRecord(uint16_t volId, int16_t drive, uint32_t refId, uint32_t serial, const char* label,
                        const char* mapping, uint8_t out[kMasterRecordSize]);
// Always a "VHd2" header with header size 32 and record size 64.
void EncodeVolumeHeader(uint16_t volId, bool sorted, uint32_t refId, uint32_t lastFID, uint32_t count,
                        uint8_t out[kVolumeHeaderSize]);
void EncodeDirRecord(uint32_t fid, uint32_t parent, const char* name, uint32_t flags, uint8_t out[kVolumeRecordSize]);

// Offsets of fields that the optimisation and tests touch.
inline constexpr size_t kVolumeHeaderFlagsOffset = 14;
inline constexpr size_t kVolumeHeaderCountOffset = 28;
inline constexpr size_t kDirFIDOffset = 4;
inline constexpr size_t kDirFlagsOffset = 48;

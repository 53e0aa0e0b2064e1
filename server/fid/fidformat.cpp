#include "server/fid/fidformat.h"

#include <cstring>

#include "server/fid/lebytes.h"

using lebytes::LeReader;
using lebytes::LeWriter;

void DecodeMasterHeader(const uint8_t bytes[kMasterHeaderSize], FIDMasterHeader* out) {
  const LeReader r(bytes, kMasterHeaderSize);
  out->tagOk = r.Tag(0, "MHdr");
  out->zero = r.U32(4);
  out->one = r.U16(8);
  out->version = r.U16(10);
  out->headerSize = r.U16(12);
  out->recordSize = r.U16(14);
  out->lastVolId = r.U16(16);
}

void DecodeMasterRecord(const uint8_t bytes[kMasterRecordSize], FIDMasterRecord* out) {
  const LeReader r(bytes, kMasterRecordSize);
  out->tagOk = r.Tag(0, "MVol");
  out->volId = r.U16(4);
  out->drive = static_cast<int16_t>(r.U16(6));
  out->refId = r.U32(8);
  out->serial = r.U32(12);
  out->flags = r.U32(16);
  char label[kLabelField + 1];
  char mapping[kMappingField + 1];
  // A field without its zero keeps all but its last character.
  r.Text(20, kLabelField, label);
  r.Text(52, kMappingField, mapping);
  std::memcpy(out->label, label, kLabelField - 1);
  out->label[kLabelField - 1] = 0;
  std::memcpy(out->mapping, mapping, kMappingField - 1);
  out->mapping[kMappingField - 1] = 0;
}

void DecodeVolumeHeader(const uint8_t bytes[kVolumeHeaderSize], FIDVolumeHeader* out) {
  const LeReader r(bytes, kVolumeHeaderSize);
  *out = {};
  out->zero = r.U32(4);
  out->headerSize = r.U16(8);
  out->recordSize = r.U16(10);
  out->volId = r.U16(12);
  out->refId = r.U32(16);
  out->lastFID = r.U32(20);
  if (r.Tag(0, "VHd2")) {
    out->kind = FIDHeaderKind::kCurrent;
    out->flags = r.U16(14);
    out->count = r.U32(28);
  } else if (r.Tag(0, "VHdr")) {
    out->kind = FIDHeaderKind::kOld;
    out->flags = 0;
    out->count = r.U16(24);
  } else {
    out->kind = FIDHeaderKind::kInvalid;
  }
}

void DecodeDirRecord(const uint8_t bytes[kVolumeRecordSize], FIDDirRecord* out) {
  const LeReader r(bytes, kVolumeRecordSize);
  out->tagOk = r.Tag(0, "VDir");
  out->fid = r.U32(kDirFIDOffset);
  out->parent = r.U32(8);
  out->nameLength = r.Text(16, kNameField, out->name);
  out->flags = r.U32(kDirFlagsOffset);
}

void EncodeMasterHeader(uint16_t lastVolId, uint8_t out[kMasterHeaderSize]) {
  LeWriter w(out, kMasterHeaderSize);
  w.Tag(0, "MHdr");
  w.U16(8, 1);
  w.U16(10, kMasterVersion);
  w.U16(12, kMasterHeaderSize);
  w.U16(14, kMasterRecordSize);
  w.U16(16, lastVolId);
}

void EncodeMasterRecord(uint16_t volId, int16_t drive, uint32_t refId, uint32_t serial, const char* label,
                        const char* mapping, uint8_t out[kMasterRecordSize]) {
  LeWriter w(out, kMasterRecordSize);
  w.Tag(0, "MVol");
  w.U16(4, volId);
  w.U16(6, static_cast<uint16_t>(drive));
  w.U32(8, refId);
  w.U32(12, serial);
  w.Text(20, kLabelField, label);
  w.Text(52, kMappingField, mapping);
}

void EncodeVolumeHeader(uint16_t volId, bool sorted, uint32_t refId, uint32_t lastFID, uint32_t count,
                        uint8_t out[kVolumeHeaderSize]) {
  LeWriter w(out, kVolumeHeaderSize);
  w.Tag(0, "VHd2");
  w.U16(8, kVolumeHeaderSize);
  w.U16(10, kVolumeRecordSize);
  w.U16(12, volId);
  w.U16(kVolumeHeaderFlagsOffset, sorted ? kVolumeSortedFlag : 0);
  w.U32(16, refId);
  w.U32(20, lastFID);
  w.U32(kVolumeHeaderCountOffset, count);
}

void EncodeDirRecord(uint32_t fid, uint32_t parent, const char* name, uint32_t flags, uint8_t out[kVolumeRecordSize]) {
  LeWriter w(out, kVolumeRecordSize);
  w.Tag(0, "VDir");
  w.U32(kDirFIDOffset, fid);
  w.U32(8, parent);
  w.Text(16, kNameField, name);
  w.U32(kDirFlagsOffset, flags);
}

/*
 * Converts between the bytes of the FID files and plain structs, at fixed little-endian offsets.
 * The decoders do not fail: a wrong tag shows in tagOk or kind, and the caller checks that and the
 * sizes before using the rest. The encoders zero the whole record first, so gaps and text tails
 * are written as zeros.
 */
#include "server/fid/fidformat.h"

#include <cstring>

#include "runtime/klbytes.h"

namespace {

// A zero-terminated text in a field of `field` bytes at `at`, into out (field + 1 bytes,
// always terminated): the count of characters before the first zero (field when none).
size_t FieldText(KLByteReader& r, size_t at, size_t field, char* out) {
  if (!r.Seek(at) || !r.CText(out, field)) {
    out[0] = 0;
    return 0;
  }
  return std::strlen(out);
}

// At most field - 1 characters into a zeroed field, so it always holds a terminating zero.
void PutFieldText(KLByteWriter& w, size_t at, size_t field, const char* text) {
  // Stopping at field - 1 cuts a 40-character label to 31 in its 32-byte field, and the last byte
  // keeps the zero the encoder wrote beforehand. A null text counts as empty.
  const size_t n = text != nullptr ? strnlen(text, field - 1) : 0;
  w.BytesAt(at, text, n);
}

}  // namespace

void DecodeMasterHeader(const uint8_t bytes[kMasterHeaderSize], FIDMasterHeader* out) {
  KLByteReader r(bytes, kMasterHeaderSize, KLByteOrder::kLittle);
  out->tagOk = r.EqualAt(0, "MHdr", 4);
  out->zero = r.U32At(4);
  out->one = r.U16At(8);
  out->version = r.U16At(10);
  out->headerSize = r.U16At(12);
  out->recordSize = r.U16At(14);
  out->lastVolId = r.U16At(16);
}

void DecodeMasterRecord(const uint8_t bytes[kMasterRecordSize], FIDMasterRecord* out) {
  KLByteReader r(bytes, kMasterRecordSize, KLByteOrder::kLittle);
  out->tagOk = r.EqualAt(0, "MVol", 4);
  out->volId = r.U16At(4);
  // The cast restores the sign: 0xFFFF in the file becomes drive -1, and EncodeMasterRecord casts
  // the other way.
  out->drive = static_cast<int16_t>(r.U16At(6));
  out->refId = r.U32At(8);
  out->serial = r.U32At(12);
  out->flags = r.U32At(16);
  // One byte longer than the field in the file, because FieldText adds a terminator even after a
  // field that is full.
  char label[kLabelField + 1];
  char mapping[kMappingField + 1];
  // A field without its zero keeps all but its last character.
  FieldText(r, 20, kLabelField, label);
  FieldText(r, 52, kMappingField, mapping);
  std::memcpy(out->label, label, kLabelField - 1);
  out->label[kLabelField - 1] = 0;
  std::memcpy(out->mapping, mapping, kMappingField - 1);
  out->mapping[kMappingField - 1] = 0;
}

void DecodeVolumeHeader(const uint8_t bytes[kVolumeHeaderSize], FIDVolumeHeader* out) {
  KLByteReader r(bytes, kVolumeHeaderSize, KLByteOrder::kLittle);
  *out = {};
  // These fields lie at the same offsets in both header kinds, so they are read before the tag is
  // known. Flags and count differ and stay 0 for an invalid tag.
  out->zero = r.U32At(4);
  out->headerSize = r.U16At(8);
  out->recordSize = r.U16At(10);
  out->volId = r.U16At(12);
  out->refId = r.U32At(16);
  out->lastFID = r.U32At(20);
  if (r.EqualAt(0, "VHd2", 4)) {
    out->kind = FIDHeaderKind::kCurrent;
    out->flags = r.U16At(14);
    out->count = r.U32At(28);
  } else if (r.EqualAt(0, "VHdr", 4)) {
    out->kind = FIDHeaderKind::kOld;
    // An old header has no sorted bit. With 0 here the volume counts as unsorted, so
    // OptimizeLocked rewrites the file with a current header.
    out->flags = 0;
    out->count = r.U16At(24);
  } else {
    out->kind = FIDHeaderKind::kInvalid;
  }
}

void DecodeDirRecord(const uint8_t bytes[kVolumeRecordSize], FIDDirRecord* out) {
  KLByteReader r(bytes, kVolumeRecordSize, KLByteOrder::kLittle);
  out->tagOk = r.EqualAt(0, "VDir", 4);
  out->fid = r.U32At(kDirFIDOffset);
  out->parent = r.U32At(8);
  // A length of 32 means the field had no zero; ReadRecords recognises an unterminated name by it.
  out->nameLength = FieldText(r, 16, kNameField, out->name);
  out->flags = r.U32At(kDirFlagsOffset);
}

void EncodeMasterHeader(uint16_t lastVolId, uint8_t out[kMasterHeaderSize]) {
  KLByteWriter w(out, kMasterHeaderSize, KLByteOrder::kLittle);
  w.Zeros(kMasterHeaderSize);
  w.BytesAt(0, "MHdr", 4);
  w.U16At(8, 1);
  w.U16At(10, kMasterVersion);
  w.U16At(12, kMasterHeaderSize);
  w.U16At(14, kMasterRecordSize);
  w.U16At(16, lastVolId);
}

void EncodeMasterRecord(uint16_t volId, int16_t drive, uint32_t refId, uint32_t serial, const char* label,
                        const char* mapping, uint8_t out[kMasterRecordSize]) {
  KLByteWriter w(out, kMasterRecordSize, KLByteOrder::kLittle);
  w.Zeros(kMasterRecordSize);
  w.BytesAt(0, "MVol", 4);
  w.U16At(4, volId);
  w.U16At(6, static_cast<uint16_t>(drive));
  w.U32At(8, refId);
  w.U32At(12, serial);
  PutFieldText(w, 20, kLabelField, label);
  PutFieldText(w, 52, kMappingField, mapping);
}

void EncodeVolumeHeader(uint16_t volId, bool sorted, uint32_t refId, uint32_t lastFID, uint32_t count,
                        uint8_t out[kVolumeHeaderSize]) {
  KLByteWriter w(out, kVolumeHeaderSize, KLByteOrder::kLittle);
  w.Zeros(kVolumeHeaderSize);
  w.BytesAt(0, "VHd2", 4);
  w.U16At(8, kVolumeHeaderSize);
  w.U16At(10, kVolumeRecordSize);
  w.U16At(12, volId);
  w.U16At(kVolumeHeaderFlagsOffset, sorted ? kVolumeSortedFlag : 0);
  w.U32At(16, refId);
  w.U32At(20, lastFID);
  w.U32At(kVolumeHeaderCountOffset, count);
}

void EncodeDirRecord(uint32_t fid, uint32_t parent, const char* name, uint32_t flags, uint8_t out[kVolumeRecordSize]) {
  KLByteWriter w(out, kVolumeRecordSize, KLByteOrder::kLittle);
  w.Zeros(kVolumeRecordSize);
  w.BytesAt(0, "VDir", 4);
  w.U32At(kDirFIDOffset, fid);
  w.U32At(8, parent);
  PutFieldText(w, 16, kNameField, name);
  w.U32At(kDirFlagsOffset, flags);
}

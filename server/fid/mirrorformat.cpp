// MIRROR.FID records, field by field inside records that know their size.

#include "server/fid/mirrorformat.h"

#include "runtime/klbytes.h"

// A true result means only that 32 bytes were there. The tag comparison, version, sizes and count
// are handed back unjudged, so the caller must check them before relying on the count. On false,
// out is left untouched.
bool DecodeMirrorHeader(const uint8_t* bytes, size_t size, MirrorFileHeader* out) {
  if (size < kMirrorHeaderSize) return false;
  KLByteReader r(bytes, kMirrorHeaderSize, KLByteOrder::kLittle);
  out->tagOk = r.EqualAt(0, "RHdr", 4);
  out->zero = r.U32At(4);
  out->version = r.U16At(10);
  out->headerSize = r.U16At(12);
  out->recordSize = r.U16At(14);
  out->count = r.U32At(20);
  return true;
}

bool DecodeMirrorRecord(const uint8_t* bytes, size_t size, MirrorFileRecord* out) {
  if (size < kMirrorRecordSize) return false;
  KLByteReader r(bytes, kMirrorRecordSize, KLByteOrder::kLittle);
  out->volume = r.U16At(4);
  out->mirrorVolume = r.U16At(6);
  // Only bit 0 decides: a stored 3 reads as active, a stored 2 as not active.
  out->active = (r.U32At(8) & 1) != 0;
  return true;
}

void EncodeMirrorHeader(uint32_t count, uint8_t* out) {
  KLByteWriter w(out, kMirrorHeaderSize, KLByteOrder::kLittle);
  // Clears the whole record first, because the fields not written below (offsets 4, 8, 16 and 24)
  // must be zero whatever the caller's buffer held.
  w.Zeros(kMirrorHeaderSize);
  w.BytesAt(0, "RHdr", 4);
  w.U16At(10, kMirrorVersion);
  w.U16At(12, kMirrorHeaderSize);
  w.U16At(14, kMirrorRecordSize);
  w.U32At(20, count);
}

void EncodeMirrorRecord(const MirrorFileRecord& record, uint8_t* out) {
  KLByteWriter w(out, kMirrorRecordSize, KLByteOrder::kLittle);
  w.Zeros(kMirrorRecordSize);
  w.BytesAt(0, "RVol", 4);
  w.U16At(4, record.volume);
  w.U16At(6, record.mirrorVolume);
  w.U32At(8, record.active ? 1 : 0);
}

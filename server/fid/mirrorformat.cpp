// MIRROR.FID records, field by field inside records that know their size.

#include "server/fid/mirrorformat.h"

#include "server/fid/lebytes.h"

using lebytes::LeReader;
using lebytes::LeWriter;

bool DecodeMirrorHeader(const uint8_t* bytes, size_t size, MirrorFileHeader* out) {
  if (size < kMirrorHeaderSize) return false;
  const LeReader r(bytes, kMirrorHeaderSize);
  out->tagOk = r.Tag(0, "RHdr");
  out->zero = r.U32(4);
  out->version = r.U16(10);
  out->headerSize = r.U16(12);
  out->recordSize = r.U16(14);
  out->count = r.U32(20);
  return true;
}

bool DecodeMirrorRecord(const uint8_t* bytes, size_t size, MirrorFileRecord* out) {
  if (size < kMirrorRecordSize) return false;
  const LeReader r(bytes, kMirrorRecordSize);
  out->volume = r.U16(4);
  out->mirrorVolume = r.U16(6);
  out->active = (r.U32(8) & 1) != 0;
  return true;
}

void EncodeMirrorHeader(uint32_t count, uint8_t* out) {
  LeWriter w(out, kMirrorHeaderSize);
  w.Tag(0, "RHdr");
  w.U16(10, kMirrorVersion);
  w.U16(12, kMirrorHeaderSize);
  w.U16(14, kMirrorRecordSize);
  w.U32(20, count);
}

void EncodeMirrorRecord(const MirrorFileRecord& record, uint8_t* out) {
  LeWriter w(out, kMirrorRecordSize);
  w.Tag(0, "RVol");
  w.U16(4, record.volume);
  w.U16(6, record.mirrorVolume);
  w.U32(8, record.active ? 1 : 0);
}

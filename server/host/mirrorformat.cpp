// MIRROR.FID records, field by field through a cursor that knows its end.

#include "server/host/mirrorformat.h"

#include <cstring>

namespace {

// Reads little-endian fields from a byte range; a read past the end fails and leaves the
// cursor failed.
class Cursor {
 public:
  Cursor(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  bool ok() const { return ok_; }
  // Steps over the four bytes whether they match or not. A mismatch does not fail the cursor, so
  // the fields behind it can still be read.
  bool Tag(const char* tag) {
    if (!Need(4)) return false;
    const bool same = std::memcmp(bytes_ + at_, tag, 4) == 0;
    at_ += 4;
    return same;
  }
  uint16_t U16() {
    if (!Need(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
    return v;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    // The bytes are widened before the shift, because a top byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    const uint32_t v = static_cast<uint32_t>(bytes_[at_]) | static_cast<uint32_t>(bytes_[at_ + 1]) << 8 |
                       static_cast<uint32_t>(bytes_[at_ + 2]) << 16 | static_cast<uint32_t>(bytes_[at_ + 3]) << 24;
    at_ += 4;
    return v;
  }

 private:
  // Once failed, it stays failed, so callers can read all fields and ask ok() once at the end. at_
  // never passes size_, so the subtraction cannot wrap, as at_ + n could for a large n.
  bool Need(size_t n) {
    if (!ok_ || size_ - at_ < n) ok_ = false;
    return ok_;
  }

  const uint8_t* bytes_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Writes little-endian fields into a buffer of a known fixed size (the callers' records).
class Writer {
 public:
  // Nothing here checks the room left: the buffer must hold the whole record before the first
  // write.
  explicit Writer(uint8_t* out) : out_(out) {}
  void Tag(const char* tag) {
    std::memcpy(out_ + at_, tag, 4);
    at_ += 4;
  }
  void U16(uint16_t v) {
    out_[at_++] = static_cast<uint8_t>(v);
    out_[at_++] = static_cast<uint8_t>(v >> 8);
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at_++] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Zeros(size_t n) {
    std::memset(out_ + at_, 0, n);
    at_ += n;
  }

 private:
  uint8_t* out_;
  size_t at_ = 0;
};

}  // namespace

// True means only that the bytes were long enough. A wrong tag comes back as tagOk false, and
// version and sizes are handed over unjudged, so the caller has to check them. Input that is too
// short leaves *out untouched.
bool DecodeMirrorHeader(const uint8_t* bytes, size_t size, MirrorFileHeader* out) {
  if (size < kMirrorHeaderSize) return false;
  Cursor c(bytes, size);
  out->tagOk = c.Tag("RHdr");
  out->zero = c.U32();
  (void)c.U16();
  out->version = c.U16();
  out->headerSize = c.U16();
  out->recordSize = c.U16();
  (void)c.U32();
  out->count = c.U32();
  return c.ok();
}

bool DecodeMirrorRecord(const uint8_t* bytes, size_t size, MirrorFileRecord* out) {
  if (size < kMirrorRecordSize) return false;
  Cursor c(bytes, size);
  (void)c.Tag("RVol");
  out->volume = c.U16();
  out->mirrorVolume = c.U16();
  // Only bit 0 counts: 3 reads as active, 2 as not active.
  out->active = (c.U32() & 1) != 0;
  return c.ok();
}

void EncodeMirrorHeader(uint32_t count, uint8_t* out) {
  Writer w(out);
  w.Tag("RHdr");
  w.U32(0);
  w.U16(0);
  w.U16(kMirrorVersion);
  w.U16(kMirrorHeaderSize);
  w.U16(kMirrorRecordSize);
  w.U32(0);
  w.U32(count);
  // The fields above take 24 bytes, so the header written is 32 bytes long.
  w.Zeros(8);
}

// Writes 16 bytes, the last four zero; DecodeMirrorRecord does not read those.
void EncodeMirrorRecord(const MirrorFileRecord& record, uint8_t* out) {
  Writer w(out);
  w.Tag("RVol");
  w.U16(record.volume);
  w.U16(record.mirrorVolume);
  w.U32(record.active ? 1 : 0);
  w.U32(0);
}

/*
 * Moves form values between a plain record, whose numbers are little-endian, and a run of
 * big-endian tagged fields. On the way out, PackFormFields walks a field map, lets FTO turn each
 * record field into a typed value and puts a header before it. On the way in, ReadTaggedFields
 * splits the buffer with NextFormField and hands each value to FTI, which picks the map entry and
 * stores through ConvertIn. A first word of 0 marks the long header, and the header helpers near
 * the end rely on that same test. Nothing is kept between calls; buffers, records and maps belong
 * to the caller.
 */
#include "server/session/formfields.h"

#include <cstring>

#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "server/store/format/srverrors.h"

namespace {

// The record's field of an entry lies inside the record.
bool Inside(size_t recordSize, int32_t offset, size_t bytes) {
  // The sign test must come first: a negative offset cast to size_t would become huge, and adding
  // to it could wrap back into range.
  return offset >= 0 && static_cast<size_t>(offset) + bytes <= recordSize;
}

// Converts one value by one entry: true when done.
bool ConvertIn(uint8_t* record, size_t recordSize, const FieldMapEntry& e, const uint8_t* value, size_t length) {
  // The value needs at least its wire type; n below counts only the data after it, and each kind
  // checks n before reading data.
  if (length < 2) return false;
  // The record's fields are little-endian.
  KLByteReader in(record, recordSize, KLByteOrder::kLittle);
  // Both views lie over the same record bytes, so the bit kinds can read a word, change one bit
  // and write it back without disturbing its neighbours.
  KLByteWriter out = KLByteWriter::Over(record, recordSize, KLByteOrder::kLittle);
  KLByteReader r(value, length, KLByteOrder::kBig);
  const uint16_t wire = r.U16();
  const uint8_t* data = value + 2;
  const size_t n = length - 2;
  bool error = false;
  switch (e.kind) {
    case 1: {
      // Room for the longest text the entry allows is required, even when the text sent is
      // shorter.
      if (wire != kWireText || n < 1 || e.length < 0 || !Inside(recordSize, e.offset, e.length + 1u)) return false;
      size_t t = data[0];
      // The length byte is cut to the bytes really present and then to the entry's maximum. With
      // length 31 and data 05 'H' 'i', n is 3, so t goes from 5 to 2 and the record gets 02 'H'
      // 'i'. Record bytes after the text keep their old content.
      if (t > n - 1) t = n - 1;
      if (t > static_cast<size_t>(e.length)) t = static_cast<size_t>(e.length);
      record[e.offset] = static_cast<uint8_t>(t);
      std::memcpy(record + e.offset + 1, data + 1, t);
      return true;
    }
    case 2:
      if (!Inside(recordSize, e.offset, 2)) return false;
      // A counted value is accepted but not stored: the record stays as it was, and FTI tries no
      // further entry.
      if (wire == kWireCounted) return true;
      if ((wire == kWireShort || wire == kWireShort7) && n >= 2) {
        out.U16At(e.offset, static_cast<uint16_t>((data[0] << 8) | data[1]));
        return true;
      }
      if (wire == kWireLong && n >= 4) {
        // Only the low half of a 32-bit number is kept: 0x00012345 is stored as 0x2345.
        out.U16At(e.offset, static_cast<uint16_t>((data[2] << 8) | data[3]));
        return true;
      }
      return false;
    case 3: {
      if (!Inside(recordSize, e.offset, 4) || wire == kWireText) return false;
      // The full range is allowed, so only a wrong wire type or missing bytes fail here. A 16-bit
      // value is sign-extended: FFFF is stored as 0xFFFFFFFF.
      const int32_t v = FieldToLong(value, length, INT32_MIN, INT32_MAX, &error);
      if (error) return false;
      out.U32At(e.offset, static_cast<uint32_t>(v));
      return true;
    }
    case 4: {
      if (!Inside(recordSize, e.offset, 2) || e.length < 0 || e.length > 15) return false;
      // Only 0 and 1 are taken; a 2 fails, which lets FTI go on to the next entry with the same
      // field id.
      const int32_t v = FieldToLong(value, length, 0, 1, &error);
      if (error) return false;
      uint16_t w = in.U16At(e.offset);
      // For this kind the entry's length is a bit number: with length 3 and value 1, a word of
      // 0x0010 becomes 0x0018.
      w = v ? static_cast<uint16_t>(w | (1u << e.length)) : static_cast<uint16_t>(w & ~(1u << e.length));
      out.U16At(e.offset, w);
      return true;
    }
    case 5:
      if (!Inside(recordSize, e.offset, 1)) return false;
      if ((wire == kWireShort || wire == kWireShort7) && n >= 2) {
        record[e.offset] = data[1];
        return true;
      }
      if (wire == kWireLong && n >= 4) {
        record[e.offset] = data[3];
        return true;
      }
      return false;
    case 6: {
      if (wire != kWireShort || n < 2 || !Inside(recordSize, e.offset, 4) || e.length < 0 || e.length > 31)
        return false;
      uint32_t w = in.U32At(e.offset);
      // Unlike kind 4, any nonzero number switches the bit on, and the bit lies in a 32-bit word.
      const bool on = ((data[0] << 8) | data[1]) != 0;
      w = on ? (w | (1u << e.length)) : (w & ~(1u << e.length));
      out.U32At(e.offset, w);
      return true;
    }
    case 8: {
      if (e.length < 0 || !Inside(recordSize, e.offset, static_cast<size_t>(e.length))) return false;
      // Raw bytes are copied whatever the wire type. A value shorter than the field leaves the
      // field's tail unchanged; a longer one is cut.
      const size_t take = n < static_cast<size_t>(e.length) ? n : static_cast<size_t>(e.length);
      std::memcpy(record + e.offset, data, take);
      return true;
    }
    case 9: {
      // The entry's length packs two numbers: 0x0203 means bit 3, with the second word 2 bytes
      // after the first.
      const int bit = e.length & 0xFF;
      const int distance = (e.length >> 8) & 0xFF;
      // A tri-state comes as a check box's state, or as the number a choice box sends.
      const bool shortValue = (wire == kWireShort || wire == kWireShort7) && n >= 2;
      const bool longValue = wire == kWireLong && n >= 4;
      if ((!shortValue && !longValue) || bit > 15 || !Inside(recordSize, e.offset, 2) ||
          !Inside(recordSize, e.offset + distance, 2))
        return false;
      uint16_t a = in.U16At(e.offset);
      uint16_t b = in.U16At(e.offset + distance);
      const uint16_t mask = static_cast<uint16_t>(1u << bit);
      const int v = shortValue ? static_cast<int16_t>((data[0] << 8) | data[1])
                               : static_cast<int32_t>((uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) |
                                                      (uint32_t{data[2]} << 8) | data[3]);
      // Both bits are cleared before one is set, so an earlier state can't linger. 0 sets the bit
      // in the second word, 1 sets it in the first, and any other number leaves both clear, which
      // FTO reports as 2.
      a = static_cast<uint16_t>(a & ~mask);
      b = static_cast<uint16_t>(b & ~mask);
      if (v == 0) b |= mask;
      if (v == 1) a |= mask;
      out.U16At(e.offset, a);
      out.U16At(e.offset + distance, b);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

size_t MakeFieldHeader(uint16_t fieldId, uint32_t extra, uint32_t length, uint8_t* out) {
  // Field id 0 has to take the long form, because a short header starting with 0 would be read as
  // a long one. Id 5 with length 10 gives 00 05 00 0A.
  if (extra == 0 && length < 65536 && fieldId != 0) {
    KLByteWriter w(out, kShortFieldHeader, KLByteOrder::kBig);
    (void)w.U16(fieldId);
    (void)w.U16(static_cast<uint16_t>(length));
    return kShortFieldHeader;
  }
  KLByteWriter w(out, kLongFieldHeader, KLByteOrder::kBig);
  (void)w.U16(0);
  (void)w.U16(fieldId);
  (void)w.U32(extra);
  (void)w.U32(length);
  return kLongFieldHeader;
}

KLErr NextFormField(const uint8_t* buffer, size_t size, size_t at, uint16_t* fieldId, uint32_t* extra,
                      const uint8_t** value, uint32_t* valueLength, size_t* next) {
  KLByteReader r(buffer, size, KLByteOrder::kBig);
  // An offset equal to size fails too, so callers stop at the end of the buffer themselves before
  // asking for another field.
  if (!r.Seek(at) || r.remaining() < kShortFieldHeader) return kSrvErrDirectoryInconsistent;
  const uint16_t first = r.U16();
  if (first != 0) {
    *fieldId = first;
    *extra = 0;
    *valueLength = r.U16();
  } else {
    // The zero word has already been read, so 10 of the long header's 12 bytes must still follow.
    if (r.remaining() < kLongFieldHeader - 2) return kSrvErrDirectoryInconsistent;
    *fieldId = r.U16();
    *extra = r.U32();
    *valueLength = r.U32();
  }
  // Comparing with the bytes left, rather than adding the length to the position, keeps a huge
  // length from overflowing. *value and *next are set only after this test, and *next is at least
  // 4 past `at`, so loops over fields come to an end.
  if (!r.ok() || *valueLength > r.remaining()) return kSrvErrDirectoryInconsistent;
  *value = buffer + r.pos();
  *next = r.pos() + *valueLength;
  return 0;
}

bool TypedValueSize(const uint8_t* value, size_t available, uint32_t* size) {
  *size = 0;
  KLByteReader r(value, available, KLByteOrder::kBig);
  const uint16_t wire = r.U16();
  if (!r.ok()) return false;
  size_t n = 0;
  switch (wire) {
    case kWireText:
      // Wire type, length byte and characters: 00 00 05 takes 3 + 5 = 8 bytes.
      n = 3u + r.U8();
      if (!r.ok()) return false;
      break;
    case kWireShort:
    case kWireShort7: n = 4; break;
    case kWireLong:
    case kWireLong114: n = 6; break;
    default: n = available; break;
  }
  if (n > available || n > 0xFFFFFFFFu) return false;
  *size = static_cast<uint32_t>(n);
  return true;
}

int32_t FieldToLong(const uint8_t* value, size_t length, int32_t minimum, int32_t maximum, bool* error) {
  *error = true;
  KLByteReader r(value, length, KLByteOrder::kBig);
  const uint16_t wire = r.U16();
  int32_t v = 0;
  if ((wire == kWireShort || wire == kWireShort7) && r.Has(2)) {
    v = r.I16();
  } else if ((wire == kWireLong || wire == kWireLong114) && r.Has(4)) {
    v = r.I32();
  } else {
    return 0;
  }
  // A number out of range is still returned, with *error left set, so callers must look at the
  // flag and not at the result.
  if (!r.ok() || v < minimum || v > maximum) return v;
  *error = false;
  return v;
}

int FTO(const uint8_t* record, size_t recordSize, const FieldMapEntry& e, uint8_t* out, size_t* length) {
  *length = 0;
  KLByteWriter w(out, kFieldValueMax + 2, KLByteOrder::kBig);
  KLByteReader in(record, recordSize, KLByteOrder::kLittle);  // the record's fields are little-endian
  const uint16_t wire = static_cast<uint16_t>(e.wireType);
  bool ok = false;
  switch (e.kind) {
    case 1:
      if (wire != kWireText || e.length < 0 || !Inside(recordSize, e.offset, 1)) break;
      {
        size_t n = record[e.offset];
        // A length byte above the entry's maximum is cut first; only then is the text it covers
        // checked against the record and the value room.
        if (n > static_cast<size_t>(e.length)) n = static_cast<size_t>(e.length);
        if (!Inside(recordSize, e.offset, n + 1) || n + 1 > kFieldValueMax) break;
        ok = w.U16(wire) && w.U8(static_cast<uint8_t>(n)) && w.Bytes(record + e.offset + 1, n);
      }
      break;
    case 2:
      if (!Inside(recordSize, e.offset, 2)) break;
      if (wire == kWireShort || wire == kWireShort7) ok = w.U16(wire) && w.U16(in.U16At(e.offset));
      // The 16-bit field is sign-extended, so 0xFFFF goes out as FFFFFFFF; ConvertIn keeps the low
      // half and gets 0xFFFF back.
      if (wire == kWireLong)
        ok = w.U16(wire) && w.I32(static_cast<int16_t>(in.U16At(e.offset)));
      break;
    case 3:
      if (!Inside(recordSize, e.offset, 4)) break;
      // The record is little-endian, so the word at the field's offset is the low half of the
      // 32-bit number; the high half is not sent.
      if (wire == kWireShort || wire == kWireShort7) ok = w.U16(wire) && w.U16(in.U16At(e.offset));
      if (wire == kWireLong || wire == kWireLong114) ok = w.U16(wire) && w.U32(in.U32At(e.offset));
      break;
    case 4:
      if (wire != kWireShort || !Inside(recordSize, e.offset, 2) || e.length < 0 || e.length > 15) break;
      ok = w.U16(wire) && w.U16((in.U16At(e.offset) >> e.length) & 1u);
      break;
    case 5:
      if (!Inside(recordSize, e.offset, 1)) break;
      // The byte is taken as unsigned: 0xFF goes out as 255.
      if (wire == kWireShort || wire == kWireShort7) ok = w.U16(wire) && w.U16(record[e.offset]);
      if (wire == kWireLong) ok = w.U16(wire) && w.U32(record[e.offset]);
      break;
    case 6:
      if (wire != kWireShort || !Inside(recordSize, e.offset, 4) || e.length < 0 || e.length > 31) break;
      ok = w.U16(wire) && w.U16((in.U32At(e.offset) >> e.length) & 1u);
      break;
    case 7: {
      if (wire != kWireCounted || !Inside(recordSize, e.offset, 2)) break;
      // The record holds a signed 16-bit count followed by that many bytes. The count itself is
      // not sent; a negative one, or one reaching past the record, fails. This kind goes outward
      // only, as FTI refuses it.
      const int16_t n = static_cast<int16_t>(in.U16At(e.offset));
      if (n < 0 || !Inside(recordSize, e.offset + 2, static_cast<size_t>(n))) break;
      ok = w.U16(wire) && w.Bytes(record + e.offset + 2, static_cast<size_t>(n));
      break;
    }
    case 8:
      if (e.length < 0 || !Inside(recordSize, e.offset, static_cast<size_t>(e.length))) break;
      ok = w.U16(wire) && w.Bytes(record + e.offset, static_cast<size_t>(e.length));
      break;
    case 9: {
      const int bit = e.length & 0xFF;
      const int distance = (e.length >> 8) & 0xFF;
      if (wire != kWireShort || bit > 15 || !Inside(recordSize, e.offset, 2) ||
          !Inside(recordSize, e.offset + distance, 2))
        break;
      const uint16_t mask = static_cast<uint16_t>(1u << bit);
      // The second word's bit is looked at first, so 0 wins should both bits be set; neither set
      // gives 2.
      const uint16_t v = (in.U16At(e.offset + distance) & mask) ? 0 : (in.U16At(e.offset) & mask) ? 1 : 2;
      ok = w.U16(wire) && w.U16(v);
      break;
    }
    default:
      break;
  }
  if (!ok) {
    // An unknown kind fails silently; only kinds 1 to 9 report the mismatch.
    if (e.kind >= 1 && e.kind <= 9) KLConsolePrintf("FTO: Type mismatch [%d]\n", e.fieldId);
    return 0;
  }
  *length = w.pos();
  return 1;
}

int FTI(uint8_t* record, size_t recordSize, const FieldMapEntry* map, const uint8_t* value, size_t length,
        uint16_t fieldId) {
  // The cut counts the wire type as well, so at most 400 data bytes reach the conversion.
  if (length > kFieldValueMax) length = kFieldValueMax;
  const FieldMapEntry* e = map;
  while (e->kind != 0 && static_cast<uint16_t>(e->fieldId) != fieldId) ++e;
  // Entries sharing a field id must stand next to each other in the map, since the search ends at
  // the first different id. They act as alternatives, tried in order until one accepts the value.
  while (e->kind != 0 && static_cast<uint16_t>(e->fieldId) == fieldId) {
    // Such an entry ends the search at once, even if a later alternative could take the value.
    if (e->kind == 7 || e->kind > 9 || e->kind < 0) return 0;
    if (ConvertIn(record, recordSize, *e, value, length)) return 1;
    const FieldMapEntry* following = e + 1;
    // The mismatch is reported only when the last alternative has failed; a wire type of -1 in the
    // message means the value had fewer than 2 bytes.
    if (following->kind == 0 || static_cast<uint16_t>(following->fieldId) != fieldId) {
      const int wire = length >= 2 ? (value[0] << 8) | value[1] : -1;
      KLConsolePrintf("FTI: Field [%d] Type/value mismatch (%d,%d)\n", e->fieldId, e->kind, wire);
      return 0;
    }
    e = following;
  }
  return 0;
}

size_t PackFormFields(uint8_t* buffer, size_t capacity, const uint8_t* record, size_t recordSize,
                      const FieldMapEntry* map, size_t* count) {
  uint8_t value[kFieldValueMax + 2];
  for (const FieldMapEntry* e = map; e->kind != 0; ++e) {
    size_t length = 0;
    // A field that can't be converted is left out, and packing goes on with the next entry.
    if (!FTO(record, recordSize, *e, value, &length)) continue;
    // `capacity` is measured from the start of the buffer, bytes already used included: with
    // capacity 100 and *count 90, a 6-byte value still fits and a 7-byte one doesn't. The first
    // field without room ends the packing, even if a later one is smaller.
    if (*count + kShortFieldHeader + length > capacity) break;
    (void)MakeFieldHeader(static_cast<uint16_t>(e->fieldId), 0, static_cast<uint32_t>(length), buffer + *count);
    // The value is placed right after a short header, so the map's field ids must not be 0; the
    // lengths FTO gives are far below 65536.
    std::memcpy(buffer + *count + kShortFieldHeader, value, length);
    *count += kShortFieldHeader + length;
  }
  return *count;
}

KLErr ReadTaggedFields(const uint8_t* buffer, size_t size, uint8_t* record, size_t recordSize,
                         const FieldMapEntry* map) {
  size_t at = 0;
  while (at < size) {
    uint16_t id = 0;
    uint32_t extra = 0, length = 0;
    const uint8_t* value = nullptr;
    size_t next = 0;
    const int32_t e = NextFormField(buffer, size, at, &id, &extra, &value, &length, &next);
    if (e != 0) return e;
    (void)FTI(record, recordSize, map, value, length, id);
    at = next;
  }
  return 0;
}

bool CopyFieldHeader(const uint8_t* memory, size_t available, uint8_t* header, size_t* headerSize) {
  *headerSize = 0;
  if (available < kShortFieldHeader) return false;
  const size_t n = (memory[0] == 0 && memory[1] == 0) ? kLongFieldHeader : kShortFieldHeader;
  if (available < n) return false;
  std::memcpy(header, memory, n);
  *headerSize = n;
  return true;
}

namespace {
// Reads two bytes, so the header must already have been filled in; the accessors below read up to
// 12 when it is long.
bool IsLongHeader(const uint8_t* header) { return header[0] == 0 && header[1] == 0; }
}  // namespace

bool SetFieldHeaderLength(uint8_t* header, uint32_t length) {
  if (IsLongHeader(header)) {
    // The length sits at byte 8 of a long header and at byte 2 of a short one. The form never
    // changes here, so the value's position in its buffer stays the same.
    return KLByteWriter::Over(header, kLongFieldHeader, KLByteOrder::kBig).U32At(8, length);
  }
  if (length >= 65536) return false;
  return KLByteWriter::Over(header, kShortFieldHeader, KLByteOrder::kBig).U16At(2, static_cast<uint16_t>(length));
}

uint32_t FormFieldLength(const uint8_t* header) {
  if (IsLongHeader(header)) return KLByteReader(header, kLongFieldHeader, KLByteOrder::kBig).U32At(8);
  return KLByteReader(header, kShortFieldHeader, KLByteOrder::kBig).U16At(2);
}

uint16_t FormFieldID(const uint8_t* header) {
  KLByteReader r(header, IsLongHeader(header) ? kLongFieldHeader : kShortFieldHeader, KLByteOrder::kBig);
  return IsLongHeader(header) ? r.U16At(2) : r.U16At(0);
}

uint32_t FormFieldExtra(const uint8_t* header) {
  if (!IsLongHeader(header)) return 0;
  return KLByteReader(header, kLongFieldHeader, KLByteOrder::kBig).U32At(4);
}

KLErr CheckTaggedFields(const uint8_t* buffer, size_t size) {
  size_t at = 0;
  while (at < size) {
    uint16_t id = 0;
    uint32_t extra = 0, length = 0;
    const uint8_t* value = nullptr;
    // `at` is passed by value and also receives the next offset, which is written only on success.
    // Only the framing is checked: field ids and wire types are not looked at, and an empty buffer
    // passes.
    const int32_t e = NextFormField(buffer, size, at, &id, &extra, &value, &length, &at);
    if (e != 0) return e;
  }
  return 0;
}

bool IsDirectoryFormID(int32_t formId) { return formId == 105 || formId == 106 || formId == 118; }

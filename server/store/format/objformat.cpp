/*
 * Builds and checks container headers, works out where the parts of a document file lie, and swaps
 * typed field values between wire and host order. DocPartSize is the base of the document layout:
 * it multiplies counts by record sizes for the list parts and leaves the parts with a byte length
 * to DataTypeLength. DataTypeOffset and DocDataLength then add up its results in kDocPartOrder, so
 * a change of that order moves the parts for both.
 */
#include "server/store/format/objformat.h"

#include "runtime/klerr.h"
#include "server/log/srvlog.h"
#include "server/store/format/srverrors.h"

// The constructor zeroes the record, so counts, forms area and permission list start empty and the
// items can begin right after the header. The item extra is stored unchecked; above 328 it makes
// CheckDirHeader refuse the header.
DirHeader DirHeader::New(uint16_t type, uint32_t itemExtra) {
  DirHeader h;
  h.SetI16(kRefCount, 1);
  h.SetU32(kItemStart, static_cast<uint32_t>(kDirHeaderSize));
  h.SetU32(kMagic, kObjMagic);
  h.SetU16(kType, type);
  h.SetU16(kDirFlags, 0x0A00);
  h.SetU16(kAccessFlags, 6 << 3);
  h.SetU32(kItemExtra, itemExtra);
  return h;
}

KLErr CheckDirHeader(const DirHeader& h, uint64_t fileLength) {
  if (h.magic() != kObjMagic || h.itemExtra() > kItemExtraLarge) return kSrvErrObjectDamaged;
  if (h.records() >= kMaxItems) return kSrvErrObjectDamaged;
  // Summed in 64 bits so that large stored values cannot wrap round and pass. With 100 bytes of
  // forms area and 3 permission entries the items may start at 966 + 100 + 48 = 1114 or later; a
  // gap is accepted.
  const uint64_t permEnd = kDirHeaderSize + uint64_t{h.preIndexBytes()} + kPermEntrySize * h.indexCount();
  if (h.itemStart() < permEnd) return kSrvErrObjectDamaged;
  const uint64_t end = uint64_t{h.itemStart()} + uint64_t{h.stride()} * h.records();
  if (end > fileLength) return kSrvErrObjectDamaged;
  return kNoErr;
}

uint64_t DocPartSize(const DocHeader& h, int dataType) {
  switch (dataType) {
    case 4: return uint64_t{h.U16(DocHeader::kToCount)} * kNameIDSize;
    case 5: return uint64_t{h.U16(DocHeader::kNames5Count)} * kNameIDSize;
    case 34: return uint64_t{h.U16(DocHeader::kNames34Count)} * kNameIDSize;
    case 14: return uint64_t{h.U16(DocHeader::kNames14Count)} * kNameIDSize;
    case 28: return uint64_t{h.U16(DocHeader::kExtCount)} * kExtndNameSize;
    case 7: return uint64_t{h.U16(DocHeader::kAttachCount)} * kAttachRecSize;
    case 21: return uint64_t{h.U16(DocHeader::kHistoryCount)} * kHistorySize;
    // An unknown type ends up as 0 here, the same answer as for an empty part.
    default: return DataTypeLength(h, dataType);
  }
}

uint32_t DataTypeLength(const DocHeader& h, int dataType) {
  switch (dataType) {
    case 6: return h.U32(DocHeader::kBodyLength);
    case 20: return h.U32(DocHeader::kFormLength);
    case 32: return h.U16(DocHeader::kPart32Length);  // 16 bits: the state word follows
    case 35: return h.U32(DocHeader::kPart35Length);
    case 36: return h.U32(DocHeader::kPart36Length);
    case 42: return h.U32(DocHeader::kPart42Length);
    default: return 0;
  }
}

int64_t DataTypeOffset(const DocHeader& h, int dataType, bool withHeader) {
  uint64_t offset = withHeader ? kDocHeaderSize : 0;
  for (const int part : kDocPartOrder) {
    // Tested before the part's own size is added. With 2 entries in part 4 and 1 in part 5, part
    // 34 starts at 668 + 116 + 58 = 842; an empty part gets the offset of the part after it.
    if (part == dataType) return static_cast<int64_t>(offset);
    offset += DocPartSize(h, part);
  }
  LogError("Bad data type", 0);
  return -1;
}

uint64_t DocDataLength(const DocHeader& h) {
  uint64_t total = 0;
  for (const int part : kDocPartOrder) total += DocPartSize(h, part);
  return total;
}

namespace {

// Swaps the value's words of one record in place: `words` of `width` bytes after the kind.
bool SwapWords(uint8_t* value, size_t size, size_t words, size_t width) {
  // Checked before the first swap, so a value that is too short is left whole.
  if (size < words * width) return false;
  for (size_t w = 0; w < words; ++w) {
    uint8_t* p = value + w * width;
    for (size_t i = 0; i < width / 2; ++i) {
      const uint8_t t = p[i];
      p[i] = p[width - 1 - i];
      p[width - 1 - i] = t;
    }
  }
  return true;
}

bool SwapValue(uint16_t kind, uint8_t* value, size_t size) {
  switch (kind) {
    case 6:
    case 7: return SwapWords(value, size, 1, 2);
    case 14:
    case 113:
    case 114: return SwapWords(value, size, 1, 4);
    case 117: return SwapWords(value, size, 7, 2);
    case 124: return SwapWords(value, size, 2, 4);
    default: return true;
  }
}

}  // namespace

bool SwapFieldToHost(uint8_t* record, size_t size) {
  if (record == nullptr || size < 2) return false;
  const uint16_t kind = static_cast<uint16_t>(record[0] << 8 | record[1]);
  if (!SwapValue(kind, record + 2, size - 2)) return false;
  // The kind is swapped last, once the value has succeeded, so that a failure leaves the record
  // unchanged.
  SwapWords(record, 2, 1, 2);
  return true;
}

bool SwapFieldToWire(uint8_t* record, size_t size) {
  if (record == nullptr || size < 2) return false;
  // Here the kind is still in host order, low byte first, whereas SwapFieldToHost reads it high
  // byte first. Kind 6 is 06 00 here and 00 06 there, so the two functions cannot stand in for
  // each other.
  const uint16_t kind = static_cast<uint16_t>(record[0] | record[1] << 8);
  if (!SwapValue(kind, record + 2, size - 2)) return false;
  SwapWords(record, 2, 1, 2);
  return true;
}

// Building, field access and copying of MLItem records.
#include "client/lists/mlitem.h"

#include <algorithm>
#include <cstring>

#include "client/lists/mlitem_format.h"
#include "runtime/klbytes.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"

namespace {

// Returned for an absent or dataless field, so a caller may read the first byte as a string length
// without a null check and finds an empty string.
const uint8_t kEmptyValue[2] = {0, 0};

// Field bytes may be 2-aligned inside the record: reads go through the cursor, writes here.
void PutBigU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// A negative capacity counts as 0 and a larger one as 400, which keeps walks inside fields. Valid
// only with a field list: in the fixed form these bytes belong to the name.
size_t Capacity(const MLItem* item) {
  return item->capacity < 0 ? 0 : std::min<size_t>(static_cast<size_t>(item->capacity), kMLItemCapacity);
}

void ClearBuildFlags(MLItem* item) { item->clientFlags &= ~(kMLFlagIconTitleSubject | kMLFlagIconResolved); }

// The reads follow the wire order, and their widths add up to the 16 bytes of the block. A short
// read shows only in r->ok(), so the caller tests that or proves the size first.
void ReadInfo(KLByteReader* r, MLItemInfo* info) {
  info->kind = r->U8();
  info->subtype = r->I8();
  info->date = r->U32();
  info->flagsA = r->U8();
  info->flagsB = r->U8();
  info->posV = r->I16();
  info->posH = r->I16();
  info->iconId = r->I16();
  info->sizeWord = r->I16();
}

// A fixed-form slot holding a KLStr255 of at most `size - 1` characters.
uint8_t* FixedSlot(MLItem* item, size_t offset) {
  // Offsets count from info at byte 28. The name slot (16) thus starts at byte 44, on top of used
  // and capacity, and the subject slot (40) at byte 68, which is fields[20]. In the fixed form
  // neither count may be read as a number.
  return reinterpret_cast<uint8_t*>(item) + offsetof(MLItem, info) + offset;
}
const uint8_t* FixedSlot(const MLItem* item, size_t offset) {
  return reinterpret_cast<const uint8_t*>(item) + offsetof(MLItem, info) + offset;
}

}  // namespace

// 3 gives 3072 and -2 gives 2097152. The negation is done in 32 bits, so -32768 can be negated
// too; the product fits 32 bits down to -4095.
uint32_t MLSizeWordToBytes(int16_t sizeWord) {
  if (sizeWord >= 0) return static_cast<uint32_t>(sizeWord) * 1024u;
  return static_cast<uint32_t>(-static_cast<int32_t>(sizeWord)) * 1048576u;
}

void InitMLItem(MLItem* item) {
  item->containerRef = -1;
  item->index = 0;
  item->iconSource = 0;
  item->iconId = 0;
  std::memset(item->reserved, 0, sizeof(item->reserved));
  // The other bits keep their earlier value, so clientFlags must have been set before a record is
  // first initialised.
  item->clientFlags &= ~kMLFlagIconResolved;
  item->sizeBytes = 0;
  item->codePage = kCodePageMacRoman;
  item->hasFieldList = 1;
  // Clears everything from info to the end of the record, used and capacity included, so the
  // capacity has to be set after this.
  std::memset(&item->info, 0, sizeof(MLItem) - offsetof(MLItem, info));
  item->capacity = kMLItemCapacity;
}

bool MakeMLItemFromFormData(MLItem* item, const uint8_t* record, size_t size, uint16_t codePage, int capacity,
                            bool init, bool convert) {
  KLByteReader r(record, size);
  const int16_t containerRef = r.I16();
  (void)r.U16();  // record code
  const int16_t index = r.I16();
  const uint16_t areaLength = r.U16At(mlformat::kRecFieldAreaLength) & mlformat::kRecFieldAreaMask;
  // Only locals are filled so far, so a record without the header words leaves the item as it was.
  // Later failures come after header fields have been written.
  if (!r.ok()) return false;
  if (init) InitMLItem(item);
  item->codePage = codePage;
  ClearBuildFlags(item);
  item->containerRef = containerRef;
  item->index = index;
  item->hasFieldList = 1;
  capacity = std::clamp(capacity, 0, static_cast<int>(kMLItemCapacity));
  item->capacity = static_cast<int16_t>(capacity);

  // The information block must be there whole, and the field area must at least hold it.
  if (areaLength < mlformat::kInfoFieldTotal || !r.Seek(mlformat::kRecFirstField)) return false;
  const uint16_t firstId = r.U16();
  const uint16_t firstLength = r.U16();
  (void)r.U16();  // kind word of the information block
  if (!r.ok() || firstId != mlformat::kInfoFieldId || firstLength != mlformat::kInfoFieldLength) return false;
  MLItemInfo info;
  ReadInfo(&r, &info);
  if (!r.ok()) return false;
  item->info = info;
  item->sizeBytes = MLSizeWordToBytes(info.sizeWord);

  // The area length counts from offset 10, so the 22 bytes of the information field come off
  // first. With an area length of 60, 38 bytes of further fields start at offset 32, and the
  // record must be at least 70 bytes long.
  const size_t more = areaLength - mlformat::kInfoFieldTotal;
  const size_t received = size - mlformat::kRecMoreFields;  // the seek above proved size >= 32
  if (more <= static_cast<size_t>(capacity) && more <= received) {
    std::memcpy(item->fields, record + mlformat::kRecMoreFields, more);
    item->used = static_cast<int16_t>(more);
  } else {
    item->used = 0;
    KLConsolePrintf("MakeMLItemFromFormData::Too much listinfo formsdata %d bytes on item %ld\n",
                    static_cast<int>(more), static_cast<int32_t>(index));
  }
  // Must follow the setting of used, which bounds the walk in ConvertMLItemText.
  if (convert) ConvertMLItemText(item, codePage);
  return true;
}

bool MakeMLItemFromFixedRec(MLItem* item, const uint8_t* fixedRec, size_t size, int16_t index, uint16_t codePage,
                            bool init) {
  if (fixedRec == nullptr || size < mlformat::kFixedSize) return false;
  if (init) InitMLItem(item);
  item->index = index;
  KLByteReader r(fixedRec, mlformat::kFixedSize);
  MLItemInfo info;
  ReadInfo(&r, &info);
  item->info = info;
  uint8_t* name = FixedSlot(item, mlformat::kFixedName);
  uint8_t* subject = FixedSlot(item, mlformat::kFixedSubject);
  // One copy of 54 bytes fills both slots and the trailing word, running over used, capacity and
  // the first 50 bytes of fields.
  std::memcpy(name, fixedRec + mlformat::kFixedName, mlformat::kFixedSize - mlformat::kFixedName);
  name[0] = std::min<uint8_t>(name[0], mlformat::kFixedNameSize - 1);
  subject[0] = std::min<uint8_t>(subject[0], mlformat::kFixedSubjectSize - 1);
  // Has to come after InitMLItem, which sets it to 1. The zero stops MLItemFieldLimit from taking
  // name bytes for counts.
  item->hasFieldList = 0;
  ClearBuildFlags(item);
  item->codePage = codePage;
  return true;
}

size_t MLItemFieldLimit(const MLItem* item) {
  // The form is tested first because used holds name bytes in the fixed form. A negative used
  // counts as empty.
  if (item->hasFieldList == 0 || item->used < 1) return 0;
  return std::min(static_cast<size_t>(item->used), Capacity(item));
}

// A false answer leaves *pos where it was, so a caller can tell a finished walk (*pos equals the
// limit) from one stopped by a damaged field. A step covers at least the 4 header bytes, so a walk
// ends. Example: a field at 0 with length word 6 has 4 data bytes at 6, and the next field starts
// at 10.
bool NextMLItemField(const MLItem* item, size_t* pos, MLFieldView* out) {
  const size_t limit = MLItemFieldLimit(item);
  KLByteReader r(item->fields, limit);
  if (!r.Seek(*pos)) return false;
  const size_t at = *pos;
  const uint16_t id = r.U16();
  const uint16_t length = r.U16();
  if (!r.ok() || !r.Has(length)) return false;
  out->offset = at;
  out->id = id;
  out->length = length;
  out->kind = length >= 2 ? r.U16() : 0;
  // With a length word below 2 this points past the field, so callers check length or dataLength
  // before reading through it.
  out->data = item->fields + at + mlformat::kFieldData;
  out->dataLength = length >= 2 ? length - 2u : 0;
  *pos = at + mlformat::kFieldHeader + length;
  return true;
}

bool FindMLItemField(const MLItem* item, uint16_t id, MLFieldView* out) {
  size_t pos = 0;
  MLFieldView f;
  while (NextMLItemField(item, &pos, &f)) {
    if (f.id == id) {
      *out = f;
      return true;
    }
  }
  return false;
}

// A changed size shifts the fields behind the old one. With 30 bytes in use, a 10-byte field at 10
// and 8 new data bytes, the new field takes 14 bytes, the 10 bytes at 20 move to 24, and used
// becomes 34. The data must not point into this item's fields, since the shift happens before the
// copy.
bool SetMLItemField(MLItem* item, uint16_t id, const void* data, size_t length, uint16_t kind) {
  if (item->hasFieldList == 0 || length > 0xFFFF - 2) return false;
  const size_t limit = MLItemFieldLimit(item);
  const size_t capacity = Capacity(item);
  const size_t newTotal = mlformat::kFieldData + length;
  MLFieldView old;
  size_t start = limit, oldTotal = 0;
  if (FindMLItemField(item, id, &old)) {
    start = old.offset;
    oldTotal = mlformat::kFieldHeader + old.length;
  }
  const size_t result = limit - oldTotal + newTotal;
  // The last way to fail comes before the first write, so a refused call leaves the list intact.
  if (result > capacity) return false;
  const size_t tail = limit - start - oldTotal;
  std::memmove(item->fields + start + newTotal, item->fields + start + oldTotal, tail);
  uint8_t* f = item->fields + start;
  PutBigU16(f + mlformat::kFieldId, id);
  PutBigU16(f + mlformat::kFieldLength, static_cast<uint16_t>(length + 2));
  PutBigU16(f + mlformat::kFieldKind, kind);
  if (length != 0) std::memcpy(f + mlformat::kFieldData, data, length);
  item->used = static_cast<int16_t>(result);
  return true;
}

// The pointer leads into the record itself, so a later SetMLItemField may move or overwrite what
// it shows. Fixed-form data starts with the length byte, as kind 0 data does: a 3-character name
// gives length 4.
const uint8_t* GetMLItemField(const MLItem* item, uint16_t id, size_t* dataLength) {
  if (dataLength != nullptr) *dataLength = 0;
  if (item->hasFieldList == 0) {
    const uint8_t* slot = nullptr;
    size_t slotSize = 0;
    if (id == kMLFieldName) slot = FixedSlot(item, mlformat::kFixedName), slotSize = mlformat::kFixedNameSize;
    if (id == kMLFieldSubject) slot = FixedSlot(item, mlformat::kFixedSubject), slotSize = mlformat::kFixedSubjectSize;
    if (slot == nullptr) return kEmptyValue;
    // A length byte larger than its slot reads as the whole slot, never beyond it.
    if (dataLength != nullptr) *dataLength = std::min<size_t>(1u + slot[0], slotSize);
    return slot;
  }
  MLFieldView f;
  if (!FindMLItemField(item, id, &f) || f.length < 2) return kEmptyValue;
  if (dataLength != nullptr) *dataLength = f.dataLength;
  return f.dataLength == 0 ? kEmptyValue : f.data;
}

bool GetMLItemPString(const MLItem* item, uint16_t id, unsigned char* out) {
  // The string is empty on a false return, so callers may ignore the answer and compare out
  // directly.
  out[0] = 0;
  uint16_t kind = 0;
  if (item->hasFieldList == 0) {
    if (id != kMLFieldName && id != kMLFieldSubject) return false;
  } else if (!GetMLItemFieldKind(item, id, &kind) || (kind != mlformat::kKindPString && kind != mlformat::kKindText)) {
    return false;
  }
  size_t length = 0;
  const uint8_t* data = GetMLItemField(item, id, &length);
  size_t n;
  const uint8_t* text;
  if (kind == mlformat::kKindText) {
    n = std::min<size_t>(length, 255);
    text = data;
  } else {
    // The length byte is limited to the characters present: 5 data bytes with a length byte of 9
    // give 4. Empty data is caught first, as length - 1 would wrap.
    n = length == 0 ? 0 : std::min<size_t>(data[0], length - 1);
    text = data + 1;
  }
  if (n != 0) std::memcpy(out + 1, text, n);
  out[0] = static_cast<unsigned char>(n);
  return true;
}

// 0 also stands for an absent field, data too short for its kind and the fixed form, so it can't
// show whether a field exists; GetMLItemFieldKind can. Kind 6 data FF FE gives -2.
int32_t GetMLItemLong(const MLItem* item, uint16_t id) {
  MLFieldView f;
  if (!FindMLItemField(item, id, &f) || f.length < 2) return 0;
  KLByteReader r(f.data, f.dataLength);
  switch (f.kind) {
    case mlformat::kKindShort6:
    case mlformat::kKindShort7: {
      const int16_t v = r.I16();
      return r.ok() ? v : 0;
    }
    case mlformat::kKindLong: {
      const int32_t v = r.I32();
      return r.ok() ? v : 0;
    }
    default:
      return 0;
  }
}

bool GetMLItemFieldKind(const MLItem* item, uint16_t id, uint16_t* kind) {
  MLFieldView f;
  if (!FindMLItemField(item, id, &f)) return false;
  *kind = f.kind;
  return true;
}

// Data longer than max is cut without a sign in the answer. kind must not be null; it and buffer
// are untouched on false.
bool GetMLItemData(const MLItem* item, uint16_t id, uint16_t* kind, void* buffer, size_t max, size_t* copied) {
  if (copied != nullptr) *copied = 0;
  MLFieldView f;
  if (!FindMLItemField(item, id, &f) || f.length < 2) return false;
  *kind = f.kind;
  const size_t n = std::min(f.dataLength, max);
  if (n != 0) std::memcpy(buffer, f.data, n);
  if (copied != nullptr) *copied = n;
  return true;
}

bool SetMLItemLong(MLItem* item, uint16_t id, int32_t value) {
  uint8_t b[4];
  KLByteWriter w(b, sizeof b);
  (void)w.I32(value);
  return SetMLItemField(item, id, b, sizeof b, mlformat::kKindLong);
}

bool SetMLItemPString(MLItem* item, uint16_t id, const void* bytes, int n) {
  n = std::clamp(n, 0, 255);
  uint8_t s[256];
  s[0] = static_cast<uint8_t>(n);
  if (n != 0) std::memcpy(s + 1, bytes, static_cast<size_t>(n));
  return SetMLItemField(item, id, s, static_cast<size_t>(n) + 1, mlformat::kKindPString);
}

bool SetMLItemFixedString(MLItem* item, uint16_t id, const void* bytes, int n) {
  if (item->hasFieldList != 0 || (id != kMLFieldName && id != kMLFieldSubject)) return false;
  const bool name = id == kMLFieldName;
  uint8_t* slot = FixedSlot(item, name ? mlformat::kFixedName : mlformat::kFixedSubject);
  const size_t room = (name ? mlformat::kFixedNameSize : mlformat::kFixedSubjectSize) - 1;
  const size_t count = std::min(static_cast<size_t>(std::clamp(n, 0, 255)), room);
  // Clearing the whole slot first removes the tail of a longer earlier text.
  std::memset(slot, 0, room + 1);
  slot[0] = static_cast<uint8_t>(count);
  if (count != 0) std::memcpy(slot + 1, bytes, count);
  return true;
}

// With fewer than 8 data bytes the answer is 0 even when the first half is complete. The kind is
// not checked.
uint32_t GetMLItemHalf(const MLItem* item, uint16_t id, int second) {
  MLFieldView f;
  if (!FindMLItemField(item, id, &f)) return 0;
  KLByteReader r(f.data, f.dataLength);
  const uint32_t a = r.U32();
  const uint32_t b = r.U32();
  if (!r.ok()) return 0;
  return second ? b : a;
}

// SetMLItemField replaces a field whole, so both halves are read before the write. An existing
// field keeps its kind, and a new one gets kind 14.
bool SetMLItemHalf(MLItem* item, uint16_t id, int second, uint32_t value) {
  uint32_t a = GetMLItemHalf(item, id, 0);
  uint32_t b = GetMLItemHalf(item, id, 1);
  (second ? b : a) = value;
  uint16_t kind = mlformat::kKindLong;
  (void)GetMLItemFieldKind(item, id, &kind);
  uint8_t bytes[8];
  KLByteWriter w(bytes, sizeof bytes);
  (void)w.U32(a);
  (void)w.U32(b);
  return SetMLItemField(item, id, bytes, sizeof bytes, kind);
}

void ConvertMLItemText(MLItem* item, uint16_t fromCodePage) {
  const uint16_t to = KLGetCodePage();
  if (item->hasFieldList == 0 || fromCodePage == to) return;
  const size_t capacity = Capacity(item);
  uint8_t out[kMLItemCapacity];
  KLByteWriter w(out, capacity);
  size_t pos = 0;
  MLFieldView f;
  while (NextMLItemField(item, &pos, &f)) {
    const uint8_t* whole = item->fields + f.offset;
    const bool isText = f.length >= 2 && (f.kind == mlformat::kKindPString || f.kind == mlformat::kKindText);
    size_t textLength = 0;
    const uint8_t* text = f.data;
    if (isText && f.kind == mlformat::kKindPString) {
      textLength = f.dataLength == 0 ? 0 : std::min<size_t>(f.data[0], f.dataLength - 1);
      text = f.data + 1;
    } else if (isText) {
      textLength = f.dataLength;
    }
    if (textLength == 0) {
      (void)w.Bytes(whole, mlformat::kFieldHeader + f.length);
      continue;
    }
    uint8_t converted[kMLItemCapacity];
    // Goes in as the space allowed and is used afterwards as the converted length. Kind 0 is held
    // to 255 because its length must fit the length byte.
    uint16_t room = static_cast<uint16_t>(f.kind == mlformat::kKindPString ? 255 : sizeof converted);
    const uint16_t consumed = KLConvertText(text, static_cast<uint16_t>(textLength), fromCodePage, converted, &room,
                                            to, kConvertBytes);
    if (consumed == 0) {  // no converter: the text stays as it came
      (void)w.Bytes(whole, mlformat::kFieldHeader + f.length);
      continue;
    }
    // A converted kind 0 text of 5 bytes gets the length word 8: kind word, length byte and text.
    const size_t prefix = f.kind == mlformat::kKindPString ? 1 : 0;
    (void)w.U16(f.id);
    (void)w.U16(static_cast<uint16_t>(2 + prefix + room));
    (void)w.U16(f.kind);
    if (prefix != 0) (void)w.U8(static_cast<uint8_t>(room));
    (void)w.Bytes(converted, room);
  }
  // A walk stopped early leaves pos short of the limit; writing back then would drop the fields
  // behind the stop.
  if (!w.ok() || pos != MLItemFieldLimit(item)) return;  // did not fit, or a damaged list
  std::memcpy(item->fields, out, w.pos());
  item->used = static_cast<int16_t>(w.pos());
}

void CopyMLItem(MLItem* destination, const MLItem* item) {
  if (item->hasFieldList == 0) {
    std::memcpy(destination, item, kMLItemHeaderSize + mlformat::kFixedSize);
    return;
  }
  // Field bytes beyond used are not copied, so the destination keeps its old ones there, while
  // capacity comes over with the header.
  const size_t size = kMLItemHeaderSize + static_cast<size_t>(std::max<int16_t>(item->used, 0));
  if (size < 17 || size > sizeof(MLItem) || item->used > item->capacity) return;
  std::memcpy(destination, item, size);
}

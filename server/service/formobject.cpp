#include "server/service/formobject.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "server/service/retrieval.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"

namespace {

constexpr int kFormsPart = 20;
constexpr uint32_t kPackedFieldsMax = 512;  // bytes of fields SendFieldsToClient sends
constexpr size_t kSendNextWord = 82;        // record word that asks SendFormFieldData for the next field

bool HasDocumentForm(const OCB* b) { return HasDocHeader(b->ofr->type) || b->type == kObjMF; }

// The forms data's new length into the object's header, and the object marked changed.
void SetFormLength(OCB* b, uint32_t length) {
  if (HasDocumentForm(b)) {
    DocHeader h = OFRDocHeader(*b->ofr);
    h.SetU32(DocHeader::kFormLength, length);
    SetOFRDocHeader(*b->ofr, h);
  }
  b->ofr->dataDirty = 1;
}

}  // namespace

KLErr GetObjFormData(OCB* b, SM** block, uint32_t* base, uint32_t* length) {
  *block = nullptr;
  *base = *length = 0;
  if (b == nullptr || b->ofr == nullptr) return kSrvErrNoCurrentObject;
  if (b->type == kObjACL) {
    if (!SMValid(&b->ofr->acl)) return kSrvErrUnknownObjType;
    *block = &b->ofr->acl;
    *length = b->ofr->acl.length;
    return 0;
  }
  const bool container = (TypeFlags(b->type) & tfContainer) != 0;
  if (!container && !HasDocumentForm(b)) return kSrvErrUnknownObjType;
  if (b->type != kObjMF) {
    const int32_t e = smLoad(b);
    if (e != 0) return e;
  }
  SM* sm = &b->ofr->data;
  if (!SMValid(sm)) return kSrvErrObjectDamaged;
  if (container) {
    *block = sm;
    *length = sm->length;
    return 0;
  }
  const DocHeader h = OFRDocHeader(*b->ofr);
  const int64_t at = DataTypeOffset(h, kFormsPart, false);
  const uint32_t n = h.U32(DocHeader::kFormLength);
  if (at < 0 || static_cast<uint64_t>(at) + n > sm->length) return kSrvErrObjectDamaged;
  *block = sm;
  *base = static_cast<uint32_t>(at);
  *length = n;
  return 0;
}

KLErr LoadRecordFromForm(const ObjectId* spec, int32_t formId, OCB* object, uint8_t* record, size_t recordSize,
                         const FieldMapEntry* map, uint32_t formLength) {
  OCB* opened = nullptr;
  if (object == nullptr) {
    if (spec == nullptr) return kSrvErrInvalidObjID;
    const int32_t e = ObjOpen(*spec, &opened, kAccessRead, false, 0);
    if (e != 0) return e;
    object = opened;
    formLength = UINT32_MAX;
  }
  int32_t e = 0;
  SM* sm = nullptr;
  uint32_t base = 0, length = 0;
  e = GetObjFormData(object, &sm, &base, &length);
  const bool ownForm = formId == -1 || !HasDocumentForm(object) ||
                       static_cast<int16_t>(OFRDocHeader(*object->ofr).U16(DocHeader::kFormId)) == formId;
  if (e == 0 && ownForm && length != 0) {
    length = std::min(length, formLength);
    const uint8_t* bytes = smLock(sm);
    // A copy: a map's conversions never call back into the store, but the block may move.
    const std::vector<uint8_t> fields(bytes + base, bytes + base + length);
    smUnlock(sm);
    e = ReadTaggedFields(fields.data(), fields.size(), record, recordSize, map);
  }
  if (opened != nullptr) {
    const int32_t c = ObjClose(opened, kCloseFromNoList);
    if (e == 0) e = c;
  }
  return e;
}

KLErr SaveRecordToForm(OCB* object, const uint8_t* record, size_t recordSize, const FieldMapEntry* map,
                       uint32_t* length, bool replace) {
  SM* sm = nullptr;
  uint32_t base = 0, formLength = 0;
  int32_t e = GetObjFormData(object, &sm, &base, &formLength);
  if (e != 0) return e;
  uint8_t value[kFieldValueMax + 2];
  if (!replace) {
    const uint32_t start = std::min(*length, formLength);
    uint32_t written = 0;
    for (const FieldMapEntry* m = map; m->kind != 0 && e == 0; ++m) {
      size_t n = 0;
      if (!FTO(record, recordSize, *m, value, &n)) continue;
      uint8_t field[kShortFieldHeader + sizeof value];
      (void)MakeFieldHeader(static_cast<uint16_t>(m->fieldId), 0, static_cast<uint32_t>(n), field);
      std::memcpy(field + kShortFieldHeader, value, n);
      const int32_t bytes = static_cast<int32_t>(kShortFieldHeader + n);
      e = smWrite(sm, static_cast<int32_t>(base + start + written), bytes, 0, field);
      if (e == 0) written += static_cast<uint32_t>(bytes);
    }
    SetFormLength(object, formLength + written);
    *length = written;
    return e;
  }
  for (const FieldMapEntry* m = map; m->kind != 0 && e == 0; ++m) {
    size_t n = 0;
    if (!FTO(record, recordSize, *m, value, &n)) continue;
    e = smPutField(sm, base, &formLength, static_cast<uint16_t>(m->fieldId), 0, static_cast<uint32_t>(n), 0,
                   kFieldReplace, value);
  }
  SetFormLength(object, formLength);
  *length = formLength;
  return e;
}

KLErr SaveRecordToFormObj(const ObjectId& id, const uint8_t* record, size_t recordSize, const FieldMapEntry* map) {
  OCB* b = nullptr;
  int32_t e = ObjOpen(id, &b, kAccessReadWrite, false, 0);
  if (e != 0) return e;
  uint32_t length = 0;
  e = SaveRecordToForm(b, record, recordSize, map, &length, true);
  const int32_t c = ObjClose(b, kCloseFromNoList);
  return e != 0 ? e : c;
}

KLErr SendFormFieldData(Session* session, OCB* object, const uint8_t* record, size_t recordSize,
                        const FieldMapEntry* entry) {
  if (session == nullptr || object == nullptr) return 0;
  KLByteReader r(record, recordSize, KLByteOrder::kLittle);
  const bool both = recordSize >= kSendNextWord + 2 && static_cast<int16_t>(r.U16At(kSendNextWord)) >= 0;
  for (int i = 0; i < (both ? 2 : 1) && entry[i].kind != 0; ++i) {
    uint8_t value[kFieldValueMax + 2];
    size_t n = 0;
    if (!FTO(record, recordSize, entry[i], value, &n)) continue;
    const KLErr e = SendObjData(session, static_cast<uint16_t>(object->ref), static_cast<uint16_t>(entry[i].fieldId), 0,
                                value, static_cast<uint32_t>(n), true);
    if (!e.ok()) return e;
  }
  return 0;
}

KLErr SendFieldsToClient(Session* session, int16_t objectNumber, uint32_t offset, const uint8_t* record,
                         size_t recordSize, const FieldMapEntry* map) {
  if (session == nullptr) return 0;
  uint8_t packed[kPackedFieldsMax];
  size_t count = 0;
  (void)PackFormFields(packed, sizeof packed, record, recordSize, map, &count);
  return SendObjData(session, static_cast<uint16_t>(objectNumber), kDataForm, static_cast<uint16_t>(offset),
                     packed, static_cast<uint32_t>(count), true);
}

KLErr ReadFormField(OCB* object, uint16_t fieldId, char* out, size_t maximum) {
  if (maximum > 0) out[0] = 0;
  SM* sm = nullptr;
  uint32_t base = 0, length = 0;
  int32_t e = GetObjFormData(object, &sm, &base, &length);
  if (e != 0) return e;
  uint8_t value[kFieldValueMax + 2] = {};
  uint32_t copied = 0;
  e = smGetField(sm, base, length, fieldId, 0, sizeof value, 0, value, sizeof value, false, &copied);
  if (e != 0) return e;
  if (copied < 3 || value[0] != 0 || value[1] != kWireText) return kSrvErrUnknownObjType;
  if (maximum == 0) return 0;
  const size_t n = std::min<size_t>({value[2], copied - 3, maximum - 1});
  std::memcpy(out, value + 3, n);
  out[n] = 0;
  return 0;
}

KLErr CopyFormFieldTo(uint16_t fieldId, OCB* object, uint8_t* buffer, size_t* position, size_t end,
                      uint32_t switches) {
  if (*position >= end) return kSrvErrOutsideFile;
  SM* sm = nullptr;
  uint32_t base = 0, length = 0;
  int32_t e = GetObjFormData(object, &sm, &base, &length);
  if (e != 0) return e;
  FormField where{};
  e = FindField(sm, base, length, fieldId, 0, &where);
  if (e == kSrvErrNotFound && (switches & kCopyFieldMissingOk) != 0) return 0;
  if (e != 0) return e;
  if ((switches & kCopyFieldSkipEmpty) != 0 && where.valueLength >= 3) {
    uint8_t head[3] = {};
    e = smRead(sm, static_cast<int32_t>(where.at + where.headerSize), 3, head);
    if (e != 0) return e;
    if (head[0] == 0 && head[1] == kWireText && head[2] == 0) return 0;
  }
  const size_t whole = where.headerSize + where.valueLength;
  if (whole > end - *position) return kSrvErrResourceLimit;
  e = smRead(sm, static_cast<int32_t>(where.at), static_cast<int32_t>(whole), buffer + *position);
  if (e != 0) return e;
  *position += whole;
  return 0;
}

KLErr AppendFormData(const uint8_t* bytes, uint32_t length, OCB* object) {
  if (CheckTaggedFields(bytes, length) != 0) return kSrvErrDirectoryInconsistent;
  SM* sm = nullptr;
  uint32_t base = 0, formLength = 0;
  int32_t e = GetObjFormData(object, &sm, &base, &formLength);
  if (e != 0 || length == 0) return e;
  e = smWrite(sm, static_cast<int32_t>(base + formLength), static_cast<int32_t>(length), 0, bytes);
  if (e != 0) return e;
  SetFormLength(object, formLength + length);
  return 0;
}

KLErr ReadFieldHeaderSM(const SM* block, uint32_t offset, uint8_t* header, size_t* headerSize) {
  *headerSize = 0;
  if (!SMValid(block)) return kSrvErrBadSMParameters;
  if (offset >= block->length) return kSrvErrObjectDamaged;
  const uint32_t available = std::min<uint32_t>(block->length - offset, kLongFieldHeader);
  uint8_t bytes[kLongFieldHeader] = {};
  const int32_t e = smRead(block, static_cast<int32_t>(offset), static_cast<int32_t>(available), bytes);
  if (e != 0) return e;
  return CopyFieldHeader(bytes, available, header, headerSize) ? 0 : kSrvErrObjectDamaged;
}

KLErr ReadFieldHeaderAt(OCB* object, uint32_t offset, uint8_t* header, size_t* headerSize) {
  *headerSize = 0;
  SM* sm = nullptr;
  uint32_t base = 0, length = 0;
  const int32_t e = GetObjFormData(object, &sm, &base, &length);
  if (e != 0) return e;
  if (offset >= length) return kSrvErrObjectDamaged;
  const KLErr r = ReadFieldHeaderSM(sm, base + offset, header, headerSize);
  if (r.ok() && offset + *headerSize > length) {
    *headerSize = 0;
    return kSrvErrObjectDamaged;
  }
  return r;
}
